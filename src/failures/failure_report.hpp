// Failure reports: the failed step of an operation and the details text that
// the failure toast and the error dialog show and copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// An external program run. `exit_status` is empty when the program did not
// end normally or never ran. (The field is not called `stderr`: that name is
// a macro of <cstdio>.)
struct FailedCommand {
  std::string executable;
  std::vector<std::string> arguments;
  std::optional<std::int32_t> exit_status;
  std::string standard_error;
};

// A request to drupd, such as "POST /v2/interfaces", with its HTTP status
// when one was received.
struct FailedRequest {
  std::string request;
  std::optional<std::uint16_t> status;
};

// A D-Bus method call, named as "interface.Method" or similar.
struct FailedDBusCall {
  std::string call;
};

// A settings write, named by its key.
struct FailedSetting {
  std::string setting;
};

// The step that failed; a failure without a particular step has none.
using FailedOperation = std::variant<FailedCommand, FailedRequest, FailedDBusCall, FailedSetting>;

// What the user is shown of one failed operation: `heading` titles the toast
// and the dialog, `summary` is the dialog's body, `details` the full text
// (from format_failure_details, possibly with sections the caller adds).
struct FailureReport {
  std::string heading;
  std::string summary;
  std::string details;

  bool operator==(const FailureReport&) const = default;
};

// The details text of a failed step and its message: labelled lines for the
// step, then "Message:". Every text of the step and the message passes
// through the report redaction (a request's query or a D-Bus call's
// arguments can hold a secret as well as a command's). The labels are translated. Takes valid
// UTF-8; cannot fail; any thread once translation is set up.
std::string format_failure_details(const std::optional<FailedOperation>& step,
                                   std::string_view message);

// Every "\n" followed by four spaces, so that a multi-line entry of a list
// stays indented under its first line.
std::string indent_continuation_lines(std::string_view text);

} // namespace vesk
