// The dictation components of XFCE and KDE, which the program checks and
// sets up itself: the IBus input method and the HUD host, started at login
// from its autostart entry.
#pragma once

#include "commands/command_runner.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/host_environment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The component ids, compared byte for byte.
inline constexpr const char* ibus_component_id = "ibus";
inline constexpr const char* hud_host_component_id = "com.halvaren.Vesk.HudHost.desktop";

// The components of one desktop over the environment it captured when it
// was built. The entry file is only read, never written. Shared; main
// thread only: the tasks own copies of what they read and use the runner's
// main context.
class HostComponents final : public DesktopComponents {
public:
  HostComponents(HostDesktop desktop, std::shared_ptr<CommandRunner> runner,
                 HostEnvironment environment);

  // "ibus", then the HUD host's entry.
  std::vector<DesktopComponent> components() override;
  // Does all its work at the first poll; an unknown id is NotInstalled.
  Task<DesktopComponentStatus> status(std::string id) override;
  // An unknown id fails with UnknownComponent.
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override;
  // IBus's obstacle on this desktop (input_method_set_up_obstacle); none
  // for the HUD host and unknown ids.
  std::optional<SetUpObstacle> set_up_obstacle(const std::string& id) override;

  HostDesktop desktop() const { return desktop_; }
  const HostEnvironment& environment() const { return environment_; }

private:
  HostEnvironment environment_;
  std::shared_ptr<CommandRunner> runner_;
  HostDesktop desktop_;
};

// The components of XFCE or KDE over `runner`, capturing the environment
// now. Main thread.
std::shared_ptr<HostComponents> new_host_components(HostDesktop desktop,
                                                    std::shared_ptr<CommandRunner> runner);

// The first system configuration directory's autostart/ copy of the entry
// that is a regular file (links followed).
std::optional<std::filesystem::path>
find_system_autostart_entry(const HostEnvironment& environment);

// The entry's boolean Hidden; false when the file, the group or the key is
// missing or the value is no boolean.
bool read_autostart_hidden(const std::filesystem::path& path);

// NotInstalled without a system copy; Blocked (TurnedOff) when a user copy
// or the system copy is hidden; Active when a vesk-hud-host of this user
// runs; NotSetUp otherwise. Never fails.
DesktopComponentStatus check_hud_host_autostart(const HostEnvironment& environment);

// Starts the entry's Exec now as the transient user unit "vesk-hud-host"
// through systemd-run, unless the host is active or its entry forbids it.
Task<vesk::expected<void, DesktopComponentError>>
start_hud_host(HostEnvironment environment, std::shared_ptr<CommandRunner> runner);

} // namespace vesk
