// Planning a model switch, and the command requests its steps stand for.
#include "backends/backend_switch_plan.hpp"

#include "platform-core/debug_format.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace vesk {

// Builds a switch plan as plain data and turns its steps into command requests; nothing is run
// here. The planner refuses a target that is not offered, then copies the connections and the
// target into the plan and appends steps made by the SwitchStep factories. command_line later maps
// the variant held by a step to a drup or a systemctl request. Step order carries meaning: old
// slots are released before the target is connected, and the restart comes last.
vesk::expected<BackendSwitchPlan, NotOffered>
plan_backend_switch(const BackendConnections& connections, const ProviderSlot& target) {
  if (!contains_provider_slot(target, connections.providers))
    return vesk::unexpected(NotOffered{target});
  BackendSwitchPlan plan{clone_backend_connections(connections), target, {}};
  const std::vector<ProviderSlot> connected = connected_providers(connections);
  // Both tests are needed: with A and B connected and A as target the size is 2, so the plan
  // disconnects A and B and then connects A again.
  if (connected.size() == 1 && connected.front() == target)
    return plan;
  for (const ProviderSlot& slot : connected)
    plan.steps.push_back(SwitchStep::disconnect(slot));
  for (const ProviderSlot& slot : connections.other_connections)
    plan.steps.push_back(SwitchStep::disconnect(slot));
  plan.steps.push_back(SwitchStep::connect(target));
  plan.steps.push_back(SwitchStep::restart());
  return plan;
}

SwitchStep SwitchStep::connect(ProviderSlot slot) {
  return {Connection{InterfaceAction::Connect, std::move(slot)}};
}

SwitchStep SwitchStep::disconnect(ProviderSlot slot) {
  return {Connection{InterfaceAction::Disconnect, std::move(slot)}};
}

SwitchStep SwitchStep::restart() {
  return {Restart{}};
}

// For package "p" and slot "s", Connect gives the arguments connect, vesk:backend, p:s; a verb
// other than Connect gives disconnect.
CommandRequest backend_connection_request(InterfaceAction verb, const ProviderSlot& target) {
  return CommandRequest{
      .executable = "drup",
      .arguments = {verb == InterfaceAction::Connect ? "connect" : "disconnect",
                    std::string(backend_plug), target.package + ":" + target.slot},
      .timeout = std::chrono::seconds(30),
  };
}

CommandRequest daemon_restart_request() {
  return CommandRequest{
      .executable = "systemctl",
      .arguments = {"--user", "restart", std::string(daemon_user_service)},
      .timeout = std::chrono::seconds(30),
  };
}

CommandRequest command_line(const SwitchStep& step) {
  if (const auto* connection = std::get_if<SwitchStep::Connection>(&step.value))
    return backend_connection_request(connection->action, connection->slot);
  // Restart is the one alternative left here; a new kind of step needs its own branch above, or it
  // would become a restart.
  return daemon_restart_request();
}

std::string debug_repr(const SwitchStep& step) {
  if (const auto* connection = std::get_if<SwitchStep::Connection>(&step.value))
    return DebugTuple(connection->action == InterfaceAction::Connect ? "Connect" : "Disconnect")
        .field(connection->slot)
        .finish();
  return "Restart";
}

std::string debug_repr(const BackendSwitchPlan& plan) {
  return DebugStruct("BackendSwitchPlan")
      .field("connections", DebugRaw{debug_repr(plan.connections)})
      .field("target", plan.target)
      .field("steps", plan.steps)
      .finish();
}

} // namespace vesk
