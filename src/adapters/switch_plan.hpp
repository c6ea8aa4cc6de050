// A model switch carried out from the interface process: the plan's shape
// is checked first, then its connections go through drupd and its restart
// through the command runner.
#pragma once

#include "backends/backend_switch_plan.hpp"
#include "commands/command_runner.hpp"
#include "drupd/drupd_ports.hpp"
#include "failures/operation_failures.hpp"
#include "async/task.hpp"

#include <memory>
#include <span>
#include <string>

namespace vesk {

// "POST /v2/interfaces ({arguments})", the arguments joined with single
// spaces: how a step of a switch plan is named in a failure. Pure.
std::string describe_interfaces_request(std::span<const std::string> arguments);

// A refused plan: `Failed` with the step named as above, no HTTP status,
// and nothing completed. Pure.
PlanFailure switch_plan_failure(std::span<const std::string> arguments, std::string message);

// An empty plan is done at once. Otherwise the steps are checked (drupd's
// package and slot name rules, then the order: any disconnects, one
// connect, one restart, nothing after it); a refusal runs nothing. Then the
// steps run one by one, each awaited before the next, the token checked
// before each: a connect or disconnect through `drupd` (which follows
// drupd's change to its end), the restart through `runner`. Each finished
// step's result carries its command_line. The first failure ends the call
// with the results of the steps before it; a finished step is never
// undone. Main thread only; the task keeps both ports alive.
Task<PlanOutcome> apply_switch_plan(std::shared_ptr<DrupdPort> drupd,
                                    std::shared_ptr<CommandRunner> runner, BackendSwitchPlan plan,
                                    CancellationToken token);

} // namespace vesk
