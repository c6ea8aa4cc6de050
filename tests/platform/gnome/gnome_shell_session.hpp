// A real GNOME Shell for the tests: GNOME Shell 43 headless on a session bus
// and a system bus of the test's own, with its settings in a keyfile the test
// shares, its extensions in data directories of the test's, and GNOME's
// media-keys daemon beside it when a test asks for it.
#pragma once

#include "../bus_fixtures.hpp"
#include "gnome_fixtures.hpp"
#include "platform/gnome/gnome_components.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// An extension for the shell: its metadata's shell versions and the body of
// its enable() (JavaScript; empty: it does nothing).
struct ShellExtensionCopy {
  std::vector<std::string> shell_versions{"43"};
  std::string enable_body;
};

class GnomeShellSession {
public:
  // The package a real shell needs and lacks here, as a sentence; none when
  // the shell can run.
  static std::optional<std::string> unavailable();

  // Makes the directories, the buses and the shell's schemas; starts
  // nothing.
  GnomeShellSession();
  // Ends the media-keys daemon and the shell, then the buses.
  ~GnomeShellSession();
  GnomeShellSession(const GnomeShellSession&) = delete;
  GnomeShellSession& operator=(const GnomeShellSession&) = delete;

  // Writes `copy` of the extension `uuid` into the shell's system data
  // directory, or its user data directory when `user`.
  void install_extension(const std::string& uuid, const ShellExtensionCopy& copy,
                         bool user = false) const;
  // Starts the shell and waits until its extension service answers, it has
  // loaded the extensions installed before (a marker extension of the
  // session's own shows it) and it has finished starting (its log says so).
  void start_shell();
  // Starts gsd-media-keys on the harness's display and waits until it owns
  // its name.
  void start_media_keys();
  // Stops gsd-media-keys where it is (SIGSTOP), or lets it go on (SIGCONT):
  // what it would notice meanwhile waits for it. On keyfile settings each
  // process notices a change of the file by itself, where a session's dconf
  // tells them in the order of the writes; a test holds gsd-media-keys to
  // give back that order.
  void hold_media_keys(bool held) const;

  GDBusConnection* bus() const { return session_bus_.connection(); }
  const std::string& bus_address() const { return session_bus_.address(); }
  // Where the shell keeps its settings: the keyfile under this directory.
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path settings_keyfile() const;
  // The places of GnomeComponents as this shell sees them: its data
  // directories, its schemas, its settings' keyfile.
  GnomeShellPlaces places() const;
  // What the shell logged so far.
  std::string log() const;

private:
  // Writes animations off into the shell's settings, keeping the rest.
  void turn_animations_off() const;
  Ref<GSubprocess> spawn(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& extra,
                         const std::string& log_name) const;
  static void end(Ref<GSubprocess>& process);

  // The shell starts an ibus-daemon of the user who runs it, which the
  // input-method tests of that user (any but root, who run theirs as
  // another) would take for theirs: held first, let go last.
  std::unique_ptr<IbusUserLock> ibus_lock_ =
      geteuid() == 0 ? nullptr : std::make_unique<IbusUserLock>(geteuid(), true);
  TempDir dir_;
  PrivateBus session_bus_;
  std::unique_ptr<PrivateSystemBus> system_bus_;
  std::unique_ptr<PrivateBus> system_stand_in_;
  std::string system_bus_address_;
  std::unique_ptr<SchemaFixture> schemas_;
  Ref<GSubprocess> shell_;
  Ref<GSubprocess> media_keys_;
};

} // namespace vesk::test
