// The plan that makes one provider slot the daemon's active model: its
// steps, and the command each one stands for.
#pragma once

#include "backends/backend_connections.hpp"
#include "backends/provider_slot.hpp"
#include "commands/command_runner.hpp"
#include "drupd/drupd_records.hpp"
#include "platform-core/expected.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// The daemon's plug that a provider slot is connected to.
inline constexpr std::string_view backend_plug = "vesk:backend";
// The daemon's user service.
inline constexpr std::string_view daemon_user_service = "drup.vesk.vesk.service";

// One step of a switch: a slot connected to or disconnected from
// vesk:backend, or the daemon's user service restarted.
struct SwitchStep {
  struct Connection {
    InterfaceAction action;
    ProviderSlot slot; // its package and slot name; never with an `app`
    bool operator==(const Connection&) const = default;
  };
  struct Restart {
    bool operator==(const Restart&) const = default;
  };

  static SwitchStep connect(ProviderSlot slot);
  static SwitchStep disconnect(ProviderSlot slot);
  static SwitchStep restart();

  std::variant<Connection, Restart> value;
  bool operator==(const SwitchStep&) const = default;
};

// What switching to `target` takes, against the connections it was planned
// from: a disconnect of every connected provider (the target too when
// several are connected) and of every slot connected to vesk:backend that is
// no provider, then the connect of `target` and the daemon's restart, in
// that order; no steps when `target` already is the only provider
// connected. The plan is data: the system configurator checks its shape
// before anything runs.
struct BackendSwitchPlan {
  // The connections the plan was made against, copied whole; the run
  // compares what it reads before changing anything with them.
  BackendConnections connections;
  // One of the `providers` of `connections`, so it carries no `app`.
  ProviderSlot target;
  std::vector<SwitchStep> steps;
};

// The refusal of a target the connections do not offer; the target is handed back.
struct NotOffered {
  ProviderSlot target;
  bool operator==(const NotOffered&) const = default;
};

// The plan that makes `target` the one active provider, or NotOffered when
// `target` (compared with its `app`) is not one of the connections'
// providers. Checks nothing else. Pure; any thread.
vesk::expected<BackendSwitchPlan, NotOffered>
plan_backend_switch(const BackendConnections& connections, const ProviderSlot& target);

// "drup" with "connect" or "disconnect", "vesk:backend" and
// "{package}:{slot}"; no environment changes, a time-out of 30 s. Pure.
CommandRequest backend_connection_request(InterfaceAction verb, const ProviderSlot& target);

// "systemctl" with "--user", "restart", "drup.vesk.vesk.service"; no
// environment changes, a time-out of 30 s. Pure.
CommandRequest daemon_restart_request();

// The command a step stands for, the one place it is written out: a
// connection's backend_connection_request, the restart's
// daemon_restart_request. Reports name a finished step by it. Pure.
CommandRequest command_line(const SwitchStep& step);

// `Connect(ProviderSlot { … })`, `Disconnect(ProviderSlot { … })`, `Restart`.
std::string debug_repr(const SwitchStep& step);
std::string debug_repr(const BackendSwitchPlan& plan);

} // namespace vesk
