// The adapters the start-up task builds before it assesses the set-up: its
// own command runner, drupd client, model backend and system configurator,
// and the thread platform's desktop components. Tests and probes build the
// same set over their stand-ins.
#pragma once

#include "adapters/client_settings.hpp"
#include "adapters/drupd_client.hpp"
#include "commands/command_runner.hpp"
#include "platform-core/expected.hpp"
#include "platform/desktop_ports.hpp"
#include "settings/settings_store.hpp"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace vesk {

class BackendPort;
class SystemConfiguratorPort;
class SettingsModel;
class SettingsPersistenceWorker;

struct StartupAdapters {
  std::shared_ptr<CommandRunner> runner;
  std::shared_ptr<DrupdClient> drupd;
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<DesktopComponents> components;
};

using ConfiguratorMaker = std::function<std::shared_ptr<SystemConfiguratorPort>(
    std::shared_ptr<CommandRunner>, std::shared_ptr<DrupdClient>)>;

// What differs between the program and its tests; the defaults are the
// program's.
struct StartupAdapterOptions {
  std::string socket_path = std::string(drupd_socket_path);
  // None: new_system_configurator over the runner, with a drupd client of
  // its own on the program's socket. Tests pass one over `drupd`.
  ConfiguratorMaker make_configurator;
  // None: a SubprocessCommandRunner.
  std::shared_ptr<CommandRunner> runner;
  // None: the components of the thread's Platform (current_platform).
  std::shared_ptr<DesktopComponents> components;
};

// Builds, in this order: the command runner; a DrupdClient on the socket
// with the default DrupdTimeouts; a DrupBackend over the two with an empty
// app cache; the system configurator; the desktop components. Starts no
// work and cannot fail. Main thread (the platform is the main thread's).
StartupAdapters build_startup_adapters(const StartupAdapterOptions& options = {});

// What a main window keeps of the dictation settings for as long as it
// lives: the model and the persistence worker, whose thread ends (after
// writing what it was given) when the last handle goes.
struct WindowSettings {
  std::shared_ptr<SettingsModel> model;
  std::shared_ptr<SettingsPersistenceWorker> worker;
};

// Opens the dictation settings store over `environment` (the variables
// that name its keyfile); on success starts the persistence worker (over
// settings_store_factory with the same environment, which it calls on its
// own thread) and loads the model from the store, in that order. Gives the
// store's error otherwise, with no worker started. Main thread.
vesk::expected<WindowSettings, SettingsStoreError>
open_window_settings(EnvironmentLookup environment);

} // namespace vesk
