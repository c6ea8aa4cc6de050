// A model switch carried out from the interface process: the plan's shape
// is checked first, then its connections go through drupd and its restart
// through the command runner.
#pragma once

#include "backends/backend_switch_plan.hpp"
#include "commands/command_runner.hpp"
#include "drupd/drupd_ports.hpp"
#include "drupd/drupd_records.hpp"
#include "failures/operation_failures.hpp"
#include "platform-core/expected.hpp"
#include "async/task.hpp"

#include <memory>
#include <span>
#include <string>
#include <variant>

namespace vesk {

// A connect or disconnect of a provider slot and the request it came from.
struct InterfaceStep {
  InterfaceActionRequest action;
  CommandRequest request;
};

// The daemon's restart: exactly daemon_restart_request().
struct RestartStep {
  CommandRequest request;
};

using SwitchOperation = std::variant<InterfaceStep, RestartStep>;

// One request of a plan, or why it is not one a switch plan may hold. Pure.
vesk::expected<SwitchOperation, std::string> parse_switch_operation(const CommandRequest& request);

// "POST /v2/interfaces ({arguments})", the arguments joined with single
// spaces: how a step of a switch plan is named in a failure. Pure.
std::string describe_interfaces_request(std::span<const std::string> arguments);

// A refused plan: `Failed` with the step named as above, no HTTP status,
// and nothing completed. Pure.
PlanFailure switch_plan_failure(std::span<const std::string> arguments, std::string message);

// An empty plan is done at once. Otherwise every request is parsed and the
// order checked (any disconnects, one connect, one restart, nothing after
// it); a refusal runs nothing. Then the steps run one by one, each awaited
// before the next, the token checked before each: a connect or disconnect
// through `drupd` (which follows drupd's change to its end), the restart
// through `runner`. The first failure ends the call with the results of the
// steps before it; a finished step is never undone. Main thread only; the
// task keeps both ports alive.
Task<PlanOutcome> apply_switch_plan(std::shared_ptr<DrupdPort> drupd,
                                    std::shared_ptr<CommandRunner> runner, BackendSwitchPlan plan,
                                    CancellationToken token);

} // namespace vesk
