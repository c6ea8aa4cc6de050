// The dictation's status surface on GNOME: a GNOME Shell extension, assessed
// from the running shell, its copies on disk and the shell's settings, and set
// up through the shell or, when the shell cannot know it yet, its settings.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/gnome/shell_extensions_interface.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class Timer;

// The identifier under which the shell knows the dictation's extension; the
// only component of GnomeComponents.
inline constexpr const char* shell_extension_uuid = "vesk@halvaren.com";

// Where the extension's copies and the shell's settings are looked for.
struct GnomeShellPlaces {
  std::vector<std::filesystem::path> system_data_dirs; // in GLib's order
  std::filesystem::path user_data_dir;
  Ref<GSettingsSchemaSource> schema_source; // none: the shell has no settings
  Ref<GSettingsBackend> settings_backend;   // none: GSettings' default backend
};

// GLib's system and user data directories and its default schema source, as
// this process sees them. Any thread.
GnomeShellPlaces read_gnome_shell_places();

// What the shell's extension info says: the fields read from its a{sv}.
struct ExtensionInfo {
  std::optional<double> type;                            // 1: a system extension
  std::optional<shell_extensions::ExtensionState> state; // truncated, saturating; NaN gives 0
  bool can_change = true;                                // missing or not a boolean: true
  std::optional<std::string> error;
  std::optional<std::string> path;

  bool operator==(const ExtensionInfo&) const = default;
};

// Reads the keys of the a{sv} dictionary `info`; entries of other types
// count as missing.
ExtensionInfo read_extension_info(GVariant* info);

// The shell's verdict on an extension it knows.
struct ExtensionVerdict {
  bool system = false;
  shell_extensions::ShellVerdict code = shell_extensions::ShellVerdict::Running;

  bool operator==(const ExtensionVerdict&) const = default;
};

// Nothing when the info lacks a "type" (or it is no double) or a "state".
std::optional<ExtensionVerdict> classify_extension_info(const ExtensionInfo& info,
                                                        bool user_extensions_enabled);

// "active", "inactive", ..., or "state {n}" for a code the shell has no
// name for.
std::string extension_state_text(shell_extensions::ExtensionState state);

// Where the shell loaded the extension from.
enum class ExtensionOrigin {
  ConfigPackage,       // the location this program's package installs to
  DistributionPackage, // the distribution's extension directory
  DevelopmentOverride,
  UserCopy,
  OtherSystemCopy,
};

// Decided on whole path components of the reported "path"; none or an
// unknown place gives OtherSystemCopy.
ExtensionOrigin extension_origin(const std::optional<std::string>& path,
                                 const std::filesystem::path& user_data_dir);

// The diagnostics view of the extension.
struct ExtensionReport {
  enum class Kind {
    Unanswered,   // no session bus, or GetExtensionInfo failed
    Unlisted,     // the shell does not know it and it waits for no login
    PendingLogin, // installed since login: system copy only, shell settings exist
    Known,        // the shell reported a state
  };
  Kind kind = Kind::Unanswered;
  bool enabled = false;             // PendingLogin: the next login loads it
  std::string state;                // Known: extension_state_text
  std::optional<std::string> error; // Known: the shell's reason, for state 3 only
  ExtensionOrigin origin = ExtensionOrigin::OtherSystemCopy; // Known

  static ExtensionReport unanswered() { return {}; }
  static ExtensionReport unlisted() { return {Kind::Unlisted}; }
  static ExtensionReport pending_login(bool enabled) { return {Kind::PendingLogin, enabled}; }
  static ExtensionReport known(std::string state, std::optional<std::string> error,
                               ExtensionOrigin origin) {
    return {Kind::Known, false, std::move(state), std::move(error), origin};
  }
  bool operator==(const ExtensionReport&) const = default;
};

// The shell's settings as they bear on one extension.
enum class ExtensionSettingsVerdict {
  NoShellSettings,
  UserExtensionsDisabled,
  EnabledForNextLogin,
  NotEnabledWritable,
  NotEnabledLocked,
};

// The port on GNOME. Its tasks run on the main context of the thread that
// built it; they wait on asynchronous D-Bus calls and timers, never block,
// and stay valid when the object goes first.
class GnomeComponents final : public DesktopComponents {
public:
  static constexpr std::chrono::milliseconds default_start_timeout{5000};

  // GLib's places, the 5 s start wait and the session bus.
  GnomeComponents();
  // `start_timeout` bounds the wait for the shell to start the extension
  // after enabling it, read on `timer`'s clock, which also paces its polls
  // (none: a main-loop timer on the steady clock); `connection` none means
  // the session bus, fetched when a task first needs it. The shell's
  // settings object is made here, on the calling thread.
  explicit GnomeComponents(GnomeShellPlaces places,
                           std::chrono::milliseconds start_timeout = default_start_timeout,
                           Ref<GDBusConnection> connection = {},
                           std::shared_ptr<Timer> timer = nullptr);

  std::vector<DesktopComponent> components() override;
  Task<DesktopComponentStatus> status(std::string id) override;
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override;

  // Whether a copy of the extension lies in a system data directory / the
  // user data directory. Synchronous file checks.
  bool has_system_copy(const std::string& uuid) const;
  bool has_user_copy(const std::string& uuid) const;
  ExtensionSettingsVerdict check_extension_settings(const std::string& uuid) const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

// The shell's version from its extension service on the session bus; none
// when there is no bus, the call fails or the value is no string. Blocks up
// to 2000 ms: for a worker thread.
std::optional<std::string> read_gnome_shell_version();
// The same on `bus`; none when `bus` is null.
std::optional<std::string> read_gnome_shell_version(GDBusConnection* bus);

// The report on the extension `uuid`: the shell's answer, then the copies
// and settings a GnomeComponents built on the calling thread finds. Blocks
// up to 2000 ms: for a worker thread. Never fails.
ExtensionReport inspect_shell_extension(const std::string& uuid);
// The same asking the shell on `bus` (null: no answer) and looking in `places`.
ExtensionReport inspect_shell_extension(const std::string& uuid, GDBusConnection* bus,
                                        const GnomeShellPlaces& places);

} // namespace vesk
