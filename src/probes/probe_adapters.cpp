// Window adapters over the probe machine, and the probes' own desktop.
#include "probes/probe_adapters.hpp"

#include "adapters/drup_backend.hpp"
#include "probes/probe_desktop_shortcuts.hpp"

namespace vesk {

// Puts one shared machine behind the runner, backend and configurator, so a change made through
// one role shows in the others, and offers a separate in-memory desktop for shortcuts.
StartupAdapters probe_machine_adapters(const std::shared_ptr<ProbeMachine>& machine,
                                       std::shared_ptr<DesktopComponents> components) {
  StartupAdapters adapters;
  adapters.runner = machine;
  // The two arguments are the same object in two roles, each holding shared ownership.
  adapters.backend = std::make_shared<DrupBackend>(machine, machine);
  adapters.configurator = machine;
  adapters.components = components ? std::move(components)
                                   : new_probe_desktop_components(DesktopComponentStatus::of(
                                         DesktopComponentStatus::Kind::Active));
  return adapters;
}

ShortcutDesktop probe_shortcut_desktop() {
  return {std::make_shared<ProbeDesktopShortcuts>(), DaemonWatch::None};
}

} // namespace vesk
