// The failure helpers and the three mappings to ApplyError.
#include "failures/operation_failures.hpp"

#include "platform-core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vesk {
namespace {

OperationFailure command_step(std::string executable, std::vector<std::string> arguments,
                              std::optional<std::int32_t> exit_status, std::string standard_error,
                              std::string message) {
  return OperationFailure{
      .operation = FailedCommand{std::move(executable), std::move(arguments), exit_status,
                                 std::move(standard_error)},
      .message = std::move(message),
  };
}

OperationFailure request_step(std::string request, std::optional<std::uint16_t> status,
                              std::string message) {
  return OperationFailure{
      .operation = FailedRequest{std::move(request), status},
      .message = std::move(message),
  };
}

// drup writes its own failures, drupd's refusals it passes on among them
// ("error: configuration is locked by another change"), as lines that begin
// "error: ".
bool holds_drup_failure(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (line.starts_with("error: "))
      return true;
    start = end + 1;
  }
  return false;
}

// Whether a failed "run {app} set" was the model's answer to the values: its
// control command ended with a status of its own, and the failure is not
// drup's or drupd's (which could not run it, or refused while another
// change held the package) nor a signal's.
bool model_answered(const PlanResult& result) {
  return result.exit_status.has_value() && !holds_drup_failure(result.stderr) &&
         !holds_drup_failure(result.stdout);
}

std::string_view phase_name(DrupdPhase phase) {
  return phase == DrupdPhase::Request ? "drupd request" : "drupd change polling";
}

} // namespace

std::string privileged_failure_text(std::string_view standard_error,
                                    std::string_view standard_output) {
  if (const std::string_view error = trim_white_space(standard_error); !error.empty())
    return std::string(error);
  if (const std::string_view output = trim_white_space(standard_output); !output.empty())
    return std::string(output);
  return "privileged command failed";
}

ApplyError new_command_failure(std::string executable, std::vector<std::string> arguments,
                               std::optional<std::int32_t> exit_status, std::string standard_error,
                               std::string message) {
  return ApplyError::failed(command_step(std::move(executable), std::move(arguments), exit_status,
                                         std::move(standard_error), std::move(message)));
}

OperationFailure command_failure_from_output(std::string executable,
                                             std::vector<std::string> arguments,
                                             std::optional<std::int32_t> exit_status,
                                             std::string standard_error,
                                             std::string_view fallback) {
  const std::string_view trimmed = trim_white_space(standard_error);
  std::string message(trimmed.empty() ? fallback : trimmed);
  return command_step(std::move(executable), std::move(arguments), exit_status,
                      std::move(standard_error), std::move(message));
}

ApplyError request_failure(std::string request, std::optional<std::uint16_t> status,
                           std::string message) {
  return ApplyError::failed(request_step(std::move(request), status, std::move(message)));
}

ApplyError apply_error_from_drupd(std::string request, const DrupdError& error) {
  using Kind = DrupdError::Kind;
  switch (error.kind) {
  case Kind::Cancelled:
    return ApplyError::cancelled();
  case Kind::TimedOut:
    return request_failure(std::move(request), std::nullopt,
                           fmt::format("{} timed out after {}", phase_name(error.phase),
                                       duration_text(error.elapsed)));
  case Kind::Transport:
    return request_failure(std::move(request), std::nullopt,
                           "drupd transport error: " + error.text);
  case Kind::Protocol:
    return request_failure(std::move(request), std::nullopt, "drupd protocol error: " + error.text);
  case Kind::SizeLimit:
    // Deliberately not the error's own text ("... exceeded size limit").
    return request_failure(std::move(request), std::nullopt,
                           "drupd response exceeded the client size limit");
  case Kind::Rejected:
    return request_failure(std::move(request), error.status, error.text);
  case Kind::AuthorizationDenied:
    return ApplyError::authorization_denied(
        request_step(std::move(request), error.status, error.text));
  }
  return request_failure(std::move(request), std::nullopt, error.message());
}

ApplyError apply_error_from_command(std::string executable, std::vector<std::string> arguments,
                                    const CommandError& error) {
  using Kind = CommandError::Kind;
  const auto without_run = [&](std::string message) {
    return new_command_failure(std::move(executable), std::move(arguments), std::nullopt, {},
                               std::move(message));
  };
  switch (error.kind()) {
  case Kind::NotFound:
    return without_run("command not found: " + executable);
  case Kind::Spawn:
    return without_run(error.spawn_message());
  case Kind::TimedOut:
    return without_run("timed out after " + duration_text(error.timeout()));
  case Kind::Cancelled:
    return ApplyError::cancelled();
  case Kind::NonZero:
    // pkexec's own statuses: 126 the authentication was dismissed, 127 it
    // was refused.
    if (executable == "pkexec" && (error.code() == 126 || error.code() == 127))
      return ApplyError::authorization_denied(
          command_failure_from_output(std::move(executable), std::move(arguments), error.code(),
                                      error.stderr(), "authorization denied"));
    return new_command_failure(std::move(executable), std::move(arguments), error.code(),
                               error.stderr(),
                               privileged_failure_text(error.stderr(), error.stdout()));
  case Kind::InvalidUtf8:
    return without_run(error.utf8_error());
  case Kind::FakeExhausted:
    return without_run("fake command runner has no scripted outcome");
  }
  return without_run(error.message());
}

ApplyError apply_error_from_plan_result(const PlanResult& result) {
  OperationFailure failure =
      command_step(result.executable, result.arguments, result.exit_status, result.stderr,
                   privileged_failure_text(result.stderr, result.stdout));
  const auto& args = result.arguments;
  if (args.size() >= 3 && args[0] == "run" && args[2] == "set" && model_answered(result))
    return ApplyError::rejected(std::move(failure));
  return ApplyError::failed(std::move(failure));
}

} // namespace vesk
