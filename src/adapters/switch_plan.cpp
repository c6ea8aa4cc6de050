// Checking a switch plan's shape and carrying it out step by step.
#include "adapters/switch_plan.hpp"

#include "adapters/system_configurator.hpp"
#include "plans/drup_names.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

namespace vesk {
namespace {

vesk::expected<SwitchOperation, std::string> parse_drup_step(const CommandRequest& request) {
  const auto& args = request.arguments;
  if (args.empty())
    return vesk::unexpected("switch plan operation has no arguments");
  InterfaceAction action;
  if (args[0] == "connect")
    action = InterfaceAction::Connect;
  else if (args[0] == "disconnect")
    action = InterfaceAction::Disconnect;
  else
    return vesk::unexpected("unknown drup action " + args[0]);
  if (args.size() != 3)
    return vesk::unexpected(
        fmt::format("switch plan operation must have 3 arguments, got {}", args.size()));
  if (args[1] != backend_plug)
    return vesk::unexpected("unexpected plug " + args[1]);
  const std::size_t colon = args[2].find(':');
  if (colon == std::string::npos)
    return vesk::unexpected("malformed slot " + args[2]);
  std::string package = args[2].substr(0, colon);
  std::string slot = args[2].substr(colon + 1);
  if (!is_valid_drup_name(package))
    return vesk::unexpected("invalid backend drup name: " + package);
  if (!is_valid_slot_name(slot))
    return vesk::unexpected("invalid backend slot name: " + slot);
  return InterfaceStep{{action, std::move(package), std::move(slot)}, request};
}

const CommandRequest& request_of(const SwitchOperation& operation) {
  return std::visit([](const auto& step) -> const CommandRequest& { return step.request; },
                    operation);
}

bool is_connect(const SwitchOperation& operation) {
  const auto* step = std::get_if<InterfaceStep>(&operation);
  return step && step->action.action == InterfaceAction::Connect;
}

bool is_disconnect(const SwitchOperation& operation) {
  const auto* step = std::get_if<InterfaceStep>(&operation);
  return step && step->action.action == InterfaceAction::Disconnect;
}

// Nothing when the operations stand in the one admitted order, otherwise
// the refusal naming the offending request.
std::optional<PlanFailure> check_order(const std::vector<SwitchOperation>& operations) {
  std::vector<std::size_t> connects;
  std::vector<std::size_t> restarts;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (is_connect(operations[i]))
      connects.push_back(i);
    else if (std::holds_alternative<RestartStep>(operations[i]))
      restarts.push_back(i);
  }
  const auto refuse = [&](std::size_t at, const char* message) {
    return switch_plan_failure(request_of(operations[at]).arguments, message);
  };
  const std::size_t last = operations.size() - 1;
  if (connects.empty())
    return refuse(last, "switch plan is missing the final connect");
  if (connects.size() > 1)
    return refuse(connects[1], "switch plan must contain exactly one connect");
  if (restarts.empty())
    return refuse(last, "switch plan is missing the final restart");
  if (restarts.size() > 1)
    return refuse(restarts[1], "duplicate restart in switch plan");
  const std::size_t connect = connects[0];
  const std::size_t restart = restarts[0];
  if (restart < connect)
    return refuse(restart, "restart must follow the final connect");
  if (restart != last)
    return refuse(restart, "restart must be the final switch operation");
  for (std::size_t i = connect + 1; i < restart; ++i)
    if (is_disconnect(operations[i]))
      return refuse(i, "disconnect cannot follow connect");
  return std::nullopt;
}

PlanResult finished(const CommandRequest& request) {
  return PlanResult{request.executable, request.arguments, 0, {}, {}};
}

PlanOutcome failed_plan(ApplyError error, std::vector<PlanResult> completed) {
  return vesk::unexpected(PlanFailure{std::move(error), std::move(completed)});
}

} // namespace

vesk::expected<SwitchOperation, std::string> parse_switch_operation(const CommandRequest& request) {
  if (request.executable == "drup")
    return parse_drup_step(request);
  if (request.executable == "systemctl") {
    if (request != daemon_restart_request())
      return vesk::unexpected("restart must be exactly Vesk's user service");
    return RestartStep{request};
  }
  return vesk::unexpected("unexpected executable in switch plan: " + request.executable);
}

std::string describe_interfaces_request(std::span<const std::string> arguments) {
  return fmt::format("POST /v2/interfaces ({})", fmt::join(arguments, " "));
}

PlanFailure switch_plan_failure(std::span<const std::string> arguments, std::string message) {
  return PlanFailure{
      request_failure(describe_interfaces_request(arguments), std::nullopt, std::move(message)),
      {}};
}

Task<PlanOutcome> apply_switch_plan(std::shared_ptr<DrupdPort> drupd,
                                    std::shared_ptr<CommandRunner> runner, BackendSwitchPlan plan,
                                    CancellationToken token) {
  if (plan.commands.empty())
    co_return std::vector<PlanResult>{};

  std::vector<SwitchOperation> operations;
  operations.reserve(plan.commands.size());
  for (const CommandRequest& request : plan.commands) {
    auto parsed = parse_switch_operation(request);
    if (!parsed)
      co_return vesk::unexpected(switch_plan_failure(request.arguments, std::move(parsed.error())));
    operations.push_back(std::move(*parsed));
  }
  if (auto refused = check_order(operations))
    co_return vesk::unexpected(std::move(*refused));

  std::vector<PlanResult> results;
  for (const SwitchOperation& operation : operations) {
    if (token.is_cancelled())
      co_return failed_plan(ApplyError::cancelled(), std::move(results));
    const CommandRequest& request = request_of(operation);
    if (const auto* step = std::get_if<InterfaceStep>(&operation)) {
      InterfaceActionRequest action = step->action;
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
    results.push_back(finished(request));
  }
  co_return results;
}

} // namespace vesk
