// The dictation shortcut on KDE Plasma: a hidden launcher entry in the
// user's applications directory, registered with KGlobalAccel on the session
// bus and given the chosen key.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/desktop_support.hpp"
#include "platform/keymap_keys.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Whether a command found in a launcher is one of the dictation toggle
// commands; the platform passes the toggle command's recognition rule.
using ToggleCommandTest = std::function<bool(std::string_view command)>;

// One of the program's own launchers as KGlobalAccel knows it: the component
// name (the launcher's file name) and the Qt key codes of its "_launch".
struct KdeLauncher {
  std::string component;
  std::vector<std::int32_t> keys;

  bool operator==(const KdeLauncher&) const = default;
};

// The launcher entry's file name: "com.halvaren.Vesk.Toggle-", the FNV-1a
// 32-bit hash of the command's bytes as eight lower-case hex digits, and
// ".desktop".
std::string launcher_file_name(std::string_view command);

// The launcher entry's key file text.
std::string launcher_entry_text(const ShortcutEntry& entry);

// The arguments of KGlobalAccel's globalShortcutsByKey that ask for every
// action holding `code`: its key sequence (the code and three zeros) and
// match type 0, which the service takes as a structure of one integer.
// Floating. Any thread.
GVariant* shortcuts_by_key_arguments(std::int32_t code);
// The reply type of globalShortcutsByKey: one record per action holding
// the key.
inline constexpr const char* shortcuts_by_key_reply = "(a(ssssssaiai))";

// The user's applications directory (GLib's user data directory joined with
// "applications"), then those of GLib's system data directories in order.
std::vector<std::filesystem::path> kde_application_dirs();

// Where a holder that KdeShortcuts made is kept, for people to read: the
// component and the action ("org.kde.kcalc _launch"). Any other text comes
// back unchanged.
std::string describe_kde_holder(std::string_view holder);

// The DesktopShortcuts port over KGlobalAccel. Every call blocks for at most
// 2000 ms; `bind` may wait up to 3 s more for its component to appear.
// Errors are ActivationErrors; Reserved is never produced. Main thread only
// (the thread that opened it); the watch calls back on the thread-default
// main context of the thread that called `watch`.
class KdeShortcuts final : public DesktopShortcuts {
public:
  // Only the first application directory is written to, removed from or
  // watched; the others are read when recognising launchers. Keys are
  // translated to and from Qt key codes on the keymap `keymap` reads (none:
  // default_keymap_keys), as KGlobalAccel reads a press on it.
  KdeShortcuts(std::vector<std::filesystem::path> application_dirs, Ref<GDBusConnection> bus,
               ToggleCommandTest is_toggle_command, KeymapReader keymap = {});

  vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() override;
  vesk::expected<std::optional<std::string>, ActivationError> bound_command() override;
  // A bind that fails after it began to change launchers puts back what it
  // changed: the launchers it retired (their entries and keys), the entry
  // it wrote and the component it registered, so that the shortcut bound
  // before stays bound. What the service refuses then is left as it is;
  // the error is the bind's own.
  vesk::expected<void, ActivationError> bind(const std::string& accelerator,
                                             const ShortcutEntry& entry) override;
  vesk::expected<void, ActivationError> unbind() override;
  vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) override;
  vesk::expected<void, ActivationError> release(const Conflict& conflict) override;
  Subscription watch(std::function<void()> changed) override;

  // The first key of every non-empty key sequence of an action, zeros left
  // out.
  vesk::expected<std::vector<std::int32_t>, ActivationError>
  kglobalaccel_shortcut_keys(const std::string& component, const std::string& action);
  // Sets an action's keys, one single-key sequence per code.
  vesk::expected<void, ActivationError>
  set_foreign_shortcut_keys(const std::string& component, const std::string& action,
                            const std::vector<std::int32_t>& codes);
  // Every component whose launcher entry runs a toggle command, in
  // KGlobalAccel's order, with or without keys.
  vesk::expected<std::vector<KdeLauncher>, ActivationError> list_own_launchers();
  vesk::expected<std::optional<KdeLauncher>, ActivationError> first_bound_launcher();
  // Clears a launcher's keys and removes its entry from the user's
  // applications directory when it lies there.
  vesk::expected<void, ActivationError> retire_launcher(const std::string& component);
  // A plain ".desktop" file name (no directory part) of an application
  // directory whose Exec is a toggle command.
  bool is_own_launcher(const std::string& component) const;
  // A record of globalShortcutsByKey as a Conflict; nothing for the
  // program's own launchers.
  std::optional<Conflict> decode_shortcut_info(GVariant* record, std::int32_t queried) const;

  // The Qt key code a bind stores `accelerator` as (and its conflicts are
  // asked for), on the keymap as it is now; none when Plasma has none.
  std::optional<std::int32_t> key_code(const std::string& accelerator) const;

  const std::vector<std::filesystem::path>& application_dirs() const { return application_dirs_; }
  GDBusConnection* bus() const { return bus_; }

private:
  using KeySequences = std::vector<std::vector<std::int32_t>>;
  // A launcher as it was before a bind changed it: its keys as the service
  // gave them, whether the service knew its component, and the text of its
  // entry in the user's applications directory (none: no file there).
  struct LauncherState {
    std::string component;
    KeySequences sequences;
    bool registered = false;
    std::optional<std::string> entry;
  };
  // What a bind has changed so far, for putting it back.
  struct BindUndo {
    LauncherState launcher;             // the one the bind writes
    std::vector<LauncherState> retired; // each added as its retirement begins
    bool written = false;               // its entry may have been replaced
    bool registered = false;            // doRegister was called for it
  };

  vesk::expected<Ref<GVariant>, ActivationError> call(const char* method, GVariant* parameters,
                                                      const char* reply_type);
  vesk::expected<KeySequences, ActivationError> key_sequences(const std::string& component,
                                                              const std::string& action);
  vesk::expected<void, ActivationError> set_key_sequences(const std::string& component,
                                                          const std::string& action,
                                                          const KeySequences& sequences);
  vesk::expected<void, ActivationError> register_component(const std::string& name,
                                                           const ShortcutEntry& entry);
  std::optional<DesktopEntry> find_launcher_entry(const std::string& component) const;
  vesk::expected<std::vector<std::string>, ActivationError> main_components();
  // The own launchers among `components`, each with its "_launch" keys.
  vesk::expected<std::vector<std::pair<std::string, KeySequences>>, ActivationError>
  own_launchers_among(const std::vector<std::string>& components);
  std::optional<std::filesystem::path> user_entry_path(const std::string& component) const;
  std::optional<std::string> user_entry_text(const std::string& component) const;
  // What a bind changes, in order: retiring the other launchers, writing
  // the entry, registering it, its key and the read-back. `undo` follows
  // each change before it is made.
  vesk::expected<void, ActivationError> bind_launcher(const std::string& accelerator,
                                                      std::int32_t code, const ShortcutEntry& entry,
                                                      const std::vector<LauncherState>& others,
                                                      BindUndo& undo);
  // Best effort: what the service or the file system refuses stays.
  void put_back(const BindUndo& undo);
  // The launcher's entry in the user's directory as it was, or none again.
  void restore_entry(const LauncherState& state) const;

  std::vector<std::filesystem::path> application_dirs_;
  Ref<GDBusConnection> bus_;
  ToggleCommandTest is_toggle_command_;
  KeymapReader keymap_;
};

// The session bus and the application directories; nothing is called on
// KGlobalAccel yet. Keys are read on `keymap`'s keymap (none:
// default_keymap_keys). The error is connect_session_bus's Unreachable.
// Main thread.
vesk::expected<std::shared_ptr<KdeShortcuts>, ActivationError>
open_kglobalaccel(ToggleCommandTest is_toggle_command, KeymapReader keymap = {});

} // namespace vesk
