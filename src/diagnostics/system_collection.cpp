// The system facts gathered with the worker thread's own platform.
#include "diagnostics/system_collection.hpp"

#include "async/async.hpp"
#include "platform/gnome/gnome_components.hpp"

namespace vesk {

ExtensionState read_extension_state(Platform& platform) {
  ExtensionState state;
  if (platform.profile() == PlatformProfile::Gnome) {
    state.shell_version = read_gnome_shell_version();
    state.extension = inspect_shell_extension(shell_extension_uuid);
    return state;
  }
  state.components = read_component_states(*platform.components());
  return state;
}

SystemFacts collect_system_facts(const PlatformMaker& make_platform) {
  const std::shared_ptr<Platform> platform = make_platform ? make_platform() : current_platform();
  return assemble_system_facts(read_extension_state(*platform));
}

Task<std::optional<SystemFacts>> collect_system_facts_in_thread(PlatformMaker make_platform) {
  // The job owns its copy of the maker: it runs on the worker thread.
  auto job = [make_platform = std::move(make_platform)] {
    return collect_system_facts(make_platform);
  };
  auto result = co_await run_in_thread(std::move(job));
  if (!result)
    co_return std::nullopt;
  co_return std::move(*result);
}

} // namespace vesk
