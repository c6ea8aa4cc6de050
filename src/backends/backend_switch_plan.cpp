// Planning a model switch, and the two command requests a plan is written in.
#include "backends/backend_switch_plan.hpp"

#include "platform-core/debug_format.hpp"

#include <chrono>
#include <string>

namespace vesk {

vesk::expected<BackendSwitchPlan, NotOffered>
plan_backend_switch(const BackendConnections& connections, const ProviderSlot& target) {
  if (!contains_provider_slot(target, connections.providers))
    return vesk::unexpected(NotOffered{target});
  BackendSwitchPlan plan{clone_backend_connections(connections), target, {}};
  const std::vector<ProviderSlot> connected = connected_providers(connections);
  if (connected.size() == 1 && connected.front() == target)
    return plan;
  for (const ProviderSlot& slot : connected)
    plan.commands.push_back(backend_connection_request(InterfaceAction::Disconnect, slot));
  for (const ProviderSlot& slot : connections.other_connections)
    plan.commands.push_back(backend_connection_request(InterfaceAction::Disconnect, slot));
  plan.commands.push_back(backend_connection_request(InterfaceAction::Connect, target));
  plan.commands.push_back(daemon_restart_request());
  return plan;
}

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

std::string debug_repr(const BackendSwitchPlan& plan) {
  return DebugStruct("BackendSwitchPlan")
      .field("connections", DebugRaw{debug_repr(plan.connections)})
      .field("target", plan.target)
      .field("commands", plan.commands)
      .finish();
}

} // namespace vesk
