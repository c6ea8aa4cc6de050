// The interface side of a privileged plan: our own executable run under
// pkexec with the plan as one JSON argument, and its answer read back.
#pragma once

#include "commands/command_runner.hpp"
#include "failures/operation_failures.hpp"
#include "plans/plan_validation.hpp"
#include "platform-core/expected.hpp"
#include "async/task.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The plan's JSON text: each request's executable and arguments (nothing
// else of a request travels), validated with the privileged runner's own
// rules for `mode`. Otherwise the refusal's or the writer's text. Pure.
vesk::expected<std::string, std::string> encode_plan(PlanMode mode,
                                                     std::span<const CommandRequest> requests);

// The lines of `text` that begin "vesk-config: store: ", each without its
// line feed (and without a carriage return right before it). Pure.
std::vector<std::string> store_lines(std::string_view text);

// Writes store_lines(text) to this process's standard error, one a line.
void echo_store_lines(std::string_view text);

// Runs the plan with administrator rights. A plan that the privileged runner
// would refuse starts nothing. Otherwise pkexec runs `own_executable` with
// the mode's option and the plan, through `runner`, without SHELL and
// without a time-out; once it has ended, the child's store lines are copied
// to standard error and its answer is read: every result, or the failure
// with the results before it. pkexec's 126 (the prompt was dismissed) and a
// cancelled run give Cancelled; its 127 gives AuthorizationDenied unless
// polkit reported the incident. A cancel that cannot stop pkexec (it runs
// as root) leaves the run to its real end. Main thread only; the runner is
// kept alive by the task.
Task<PlanOutcome> run_privileged_plan(std::string own_executable,
                                      std::shared_ptr<CommandRunner> runner,
                                      std::vector<CommandRequest> plan, PlanMode mode,
                                      CancellationToken token);

// Ends every pkexec that a SubprocessCommandRunner of this process started
// and that still waits for the user's answer (it has not yet become the
// privileged run, which is left to its end), so that no prompt outlives a
// forced end of the process and no answer to one changes the system after
// it. Gives how many were ended. Main thread.
std::size_t end_waiting_prompts();

} // namespace vesk
