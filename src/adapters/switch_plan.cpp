// Checking a switch plan's shape and carrying it out step by step.
#include "adapters/switch_plan.hpp"

#include "adapters/system_configurator.hpp"
#include "plans/drup_names.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {
namespace {

// Gives null for a step that is not a connection, so callers use the result both as the test and
// as the access. The pointer leads into the step itself and is good only while the plan's steps
// live and stay in place.
const SwitchStep::Connection* connection_of(const SwitchStep& step) {
  return std::get_if<SwitchStep::Connection>(&step.value);
}

bool is_connect(const SwitchStep& step) {
  const auto* connection = connection_of(step);
  return connection && connection->action == InterfaceAction::Connect;
}

bool is_disconnect(const SwitchStep& step) {
  const auto* connection = connection_of(step);
  return connection && connection->action == InterfaceAction::Disconnect;
}

// Names the step by its command line's arguments, the same text that a drupd failure of that step
// gets in apply_switch_plan, so a refused step and a failed one read alike.
PlanFailure refusal(const SwitchStep& step, std::string message) {
  return switch_plan_failure(command_line(step).arguments, std::move(message));
}

// The slots come from drupd's answers, which nothing checks on the way in:
// a name drupd's rules refuse stops the plan before its first step runs,
// not halfway through it.
std::optional<PlanFailure> check_names(const std::vector<SwitchStep>& steps) {
  for (const SwitchStep& step : steps) {
    const auto* connection = connection_of(step);
    // A step without a connection carries no slot, so there is no name to check.
    if (!connection)
      continue;
    if (!is_valid_drup_name(connection->slot.package))
      return refusal(step, "invalid backend drup name: " + connection->slot.package);
    if (!is_valid_slot_name(connection->slot.slot))
      return refusal(step, "invalid backend slot name: " + connection->slot.slot);
  }
  return std::nullopt;
}

// Nothing when the steps stand in the one admitted order, otherwise the
// refusal naming the offending step.
std::optional<PlanFailure> check_order(const std::vector<SwitchStep>& steps) {
  // Positions are kept, not just counts, so that a refusal can name the offending step and the
  // order can be compared below. Disconnects are not collected, as any number of them may come
  // first.
  std::vector<std::size_t> connects;
  std::vector<std::size_t> restarts;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (is_connect(steps[i]))
      connects.push_back(i);
    else if (std::holds_alternative<SwitchStep::Restart>(steps[i].value))
      restarts.push_back(i);
  }
  const auto refuse = [&](std::size_t at, const char* message) {
    return refusal(steps[at], message);
  };
  // Needs at least one step, as the unsigned subtraction would wrap on an empty plan;
  // apply_switch_plan returns before this check when there are none.
  const std::size_t last = steps.size() - 1;
  // A missing step cannot be named itself, so the plan's last step stands in for it: disconnect,
  // restart is refused at index 1, the restart.
  if (connects.empty())
    return refuse(last, "switch plan is missing the final connect");
  if (connects.size() > 1)
    return refuse(connects[1], "switch plan must contain exactly one connect");
  if (restarts.empty())
    return refuse(last, "switch plan is missing the final restart");
  if (restarts.size() > 1)
    return refuse(restarts[1], "duplicate restart in switch plan");
  // From here there is exactly one of each. For disconnect, connect, restart the connect is 1 and
  // the restart is 2, which is also the last index, so the plan passes.
  const std::size_t connect = connects[0];
  const std::size_t restart = restarts[0];
  if (restart < connect)
    return refuse(restart, "restart must follow the final connect");
  if (restart != last)
    return refuse(restart, "restart must be the final switch operation");
  // Only the steps between the two need a look, since nothing follows the restart by now. Connect,
  // disconnect, restart is refused at index 1.
  for (std::size_t i = connect + 1; i < restart; ++i)
    if (is_disconnect(steps[i]))
      return refuse(i, "disconnect cannot follow connect");
  return std::nullopt;
}

// Called only for a step that succeeded, hence the fixed 0. The two texts stay empty: neither the
// drupd call nor restart_user_service hands any output back here.
PlanResult finished(const CommandRequest& request) {
  return PlanResult{request.executable, request.arguments, 0, {}, {}};
}

// Takes the results by value, so the caller moves its list in and the failure owns what was
// completed before it.
PlanOutcome failed_plan(ApplyError error, std::vector<PlanResult> completed) {
  return vesk::unexpected(PlanFailure{std::move(error), std::move(completed)});
}

} // namespace

std::string describe_interfaces_request(std::span<const std::string> arguments) {
  return fmt::format("POST /v2/interfaces ({})", fmt::join(arguments, " "));
}

PlanFailure switch_plan_failure(std::span<const std::string> arguments, std::string message) {
  // The status is empty because the refusal is made here, before any request has gone to drupd.
  return PlanFailure{
      request_failure(describe_interfaces_request(arguments), std::nullopt, std::move(message)),
      {}};
}

// The parameters are taken by value so that the coroutine's frame owns them: the loop below holds
// references into the plan's steps across each co_await, and the caller's objects may be gone by
// then.
Task<PlanOutcome> apply_switch_plan(std::shared_ptr<DrupdPort> drupd,
                                    std::shared_ptr<CommandRunner> runner, BackendSwitchPlan plan,
                                    CancellationToken token) {
  if (plan.steps.empty())
    co_return std::vector<PlanResult>{};
  // Names come before order, so a plan with both faults reports the bad name.
  if (auto refused = check_names(plan.steps))
    co_return vesk::unexpected(std::move(*refused));
  if (auto refused = check_order(plan.steps))
    co_return vesk::unexpected(std::move(*refused));

  std::vector<PlanResult> results;
  for (const SwitchStep& step : plan.steps) {
    if (token.is_cancelled())
      co_return failed_plan(ApplyError::cancelled(), std::move(results));
    // Built before the step runs, since it serves twice: its arguments name the step if drupd
    // fails it, and the whole of it goes into the step's result.
    const CommandRequest request = command_line(step);
    if (const auto* connection = connection_of(step)) {
      InterfaceActionRequest action{connection->action, connection->slot.package,
                                    connection->slot.slot};
      // The token is copied, not moved, because later steps still check it and pass it on.
      auto done = co_await drupd->post_interface_action(std::move(action), token);
      if (!done)
        co_return failed_plan(
            apply_error_from_drupd(describe_interfaces_request(request.arguments), done.error()),
            std::move(results));
    } else {
      auto restarted = co_await restart_user_service(runner, token);
      if (!restarted)
        co_return failed_plan(std::move(restarted.error()), std::move(results));
    }
    // Reached only after the step's success, so the list always holds exactly the finished steps,
    // in plan order.
    results.push_back(finished(request));
  }
  co_return results;
}

} // namespace vesk
