// The two command requests a switch plan is written in.
#include "plans/backend_switch_plan.hpp"

#include <chrono>
#include <string>

namespace vesk {

// A verb other than Connect yields "disconnect". Connecting vesk-whisper:model runs "drup connect
// vesk:backend vesk-whisper:model", with the daemon's plug before the provider's slot.
CommandRequest backend_connection_request(InterfaceAction verb, const ProviderSlot& target) {
  return CommandRequest{
      .executable = "drup",
      .arguments = {verb == InterfaceAction::Connect ? "connect" : "disconnect",
                    std::string(kBackendPlug), target.package + ":" + target.slot},
      .timeout = std::chrono::seconds(30),
  };
}

// The --user flag addresses the user's own service manager, where the daemon's unit lives, not the
// system one.
CommandRequest daemon_restart_request() {
  return CommandRequest{
      .executable = "systemctl",
      .arguments = {"--user", "restart", std::string(kDaemonUserService)},
      .timeout = std::chrono::seconds(30),
  };
}

} // namespace vesk
