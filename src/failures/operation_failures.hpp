// How a failed change is described: the helpers that build failures from
// texts, and the mappings from drupd, command and plan-result failures to
// an ApplyError.
#pragma once

#include "failures/apply_error.hpp"
#include "commands/command_runner.hpp"
#include "drupd/drupd_error.hpp"
#include "plans/plan_records.hpp"
#include "platform-core/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A failed plan: the error, and the results of the operations known to have
// finished before it, in order (empty when none is known to have finished).
struct PlanFailure {
  ApplyError error;
  std::vector<PlanResult> completed;
};

// What a privileged plan or a switch plan ends with.
using PlanOutcome = vesk::expected<std::vector<PlanResult>, PlanFailure>;

// Every helper below is pure, copies what it is given, cannot fail and may
// be called from any thread. Texts must be valid UTF-8.

// The standard error trimmed of white space at both ends when that leaves
// something, else the standard output trimmed the same way, else
// "privileged command failed". White space is Unicode White_Space.
std::string privileged_failure_text(std::string_view standard_error,
                                    std::string_view standard_output);

// `Failed` with a command step.
ApplyError new_command_failure(std::string executable, std::vector<std::string> arguments,
                               std::optional<std::int32_t> exit_status, std::string standard_error,
                               std::string message);

// A command step whose message is the standard error trimmed at both ends,
// or `fallback` when that is empty; the caller picks the case.
OperationFailure command_failure_from_output(std::string executable,
                                             std::vector<std::string> arguments,
                                             std::optional<std::int32_t> exit_status,
                                             std::string standard_error, std::string_view fallback);

// `Failed` with a drupd request step.
ApplyError request_failure(std::string request, std::optional<std::uint16_t> status,
                           std::string message);

// A drupd failure of the request named `request` (such as
// "POST /v2/interfaces (connect vesk:backend p:s)"). A cancelled request is
// `Cancelled`, drupd's refusal of the authorisation `AuthorizationDenied`,
// anything else `Failed`; only drupd's answers keep their HTTP status.
ApplyError apply_error_from_drupd(std::string request, const DrupdError& error);

// A failed run of `executable` with `arguments`. A cancelled run is
// `Cancelled`; pkexec ending with 126 or 127 is `AuthorizationDenied`;
// anything else `Failed`. A child that ran keeps its exit status and its
// untrimmed standard error in the step.
ApplyError apply_error_from_command(std::string executable, std::vector<std::string> arguments,
                                    const CommandError& error);

// The operation that failed in the privileged run: `Rejected` for the
// settings command of a model ("run", app, "set", ...) that the model's
// command answered, else `Failed`: a set that drup or drupd refused (a line
// "error: ..." of drup's own) or that a signal ended is no verdict of the
// model's on the value.
ApplyError apply_error_from_plan_result(const PlanResult& result);

} // namespace vesk
