// Window adapters over the probe machine.
#include "probes/probe_adapters.hpp"

#include "adapters/drup_backend.hpp"

namespace vesk {

StartupAdapters probe_machine_adapters(const std::shared_ptr<ProbeMachine>& machine,
                                       std::shared_ptr<DesktopComponents> components) {
  StartupAdapters adapters;
  adapters.runner = machine;
  adapters.backend = std::make_shared<DrupBackend>(machine, machine);
  adapters.configurator = machine;
  adapters.components = components ? std::move(components)
                                   : new_probe_desktop_components(DesktopComponentStatus::of(
                                         DesktopComponentStatus::Kind::Active));
  return adapters;
}

} // namespace vesk
