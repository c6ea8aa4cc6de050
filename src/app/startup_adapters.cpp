// The start-up task's adapters.
#include "app/startup_adapters.hpp"

#include "adapters/drup_backend.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "adapters/client_settings.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "platform/platform.hpp"

namespace vesk {

StartupAdapters build_startup_adapters(const StartupAdapterOptions& options) {
  StartupAdapters adapters;
  // Comes first because the backend and the configurator below share this one runner.
  adapters.runner = options.runner ? options.runner : std::make_shared<SubprocessCommandRunner>();
  adapters.drupd = std::make_shared<DrupdClient>(options.socket_path);
  adapters.backend = std::make_shared<DrupBackend>(adapters.runner, adapters.drupd);
  // A given maker receives both the runner and the drupd client built above; the default gets the
  // runner alone.
  adapters.configurator = options.make_configurator
                              ? options.make_configurator(adapters.runner, adapters.drupd)
                              : new_system_configurator(adapters.runner);
  adapters.components = options.components ? options.components : current_platform()->components();
  return adapters;
}

vesk::expected<WindowSettings, SettingsStoreError>
open_window_settings(EnvironmentLookup environment) {
  // Opening the store here, before the worker starts, means a failure returns its error with no
  // thread to stop. The environment is not moved yet, because the worker's factory still needs it.
  auto store = open_settings_store(environment);
  if (!store)
    return vesk::unexpected(store.error());
  // The worker receives a factory rather than the store just opened, which goes to the model
  // alone. This is the last use of the environment, so it can be moved.
  std::shared_ptr<SettingsPersistenceWorker> worker =
      SettingsPersistenceWorker::start_settings_persistence_worker(
          settings_store_factory(std::move(environment)));
  std::shared_ptr<SettingsStore> shared = std::move(*store);
  return WindowSettings{SettingsModel::load_settings_model(std::move(shared)), std::move(worker)};
}

} // namespace vesk
