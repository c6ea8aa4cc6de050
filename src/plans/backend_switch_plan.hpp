// The plan that makes one provider slot the daemon's active model, and the
// two kinds of command it is written in.
#pragma once

#include "commands/command_runner.hpp"
#include "drupd/drupd_records.hpp"
#include "backends/provider_slot.hpp"

#include <string_view>
#include <vector>

namespace vesk {

// The daemon's plug that a provider slot is connected to.
inline constexpr std::string_view kBackendPlug = "vesk:backend";
// The daemon's user service.
inline constexpr std::string_view kDaemonUserService = "drup.vesk.vesk.service";

// Disconnects of every other provider, the connect of `target` and the
// daemon's restart, in that order; no commands when `target` already is the
// only provider connected. The plan is data: the system configurator checks
// its shape before anything runs.
struct BackendSwitchPlan {
  ProviderSlot target;
  std::vector<CommandRequest> commands;
};

// "drup" with "connect" or "disconnect", "vesk:backend" and
// "{package}:{slot}"; no environment changes, a time-out of 30 s. Pure.
CommandRequest backend_connection_request(InterfaceAction verb, const ProviderSlot& target);

// "systemctl" with "--user", "restart", "drup.vesk.vesk.service"; no
// environment changes, a time-out of 30 s. Pure.
CommandRequest daemon_restart_request();

} // namespace vesk
