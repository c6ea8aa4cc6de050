// The desktop keys a probe may change, recorded before it starts and put back
// when it ends, so that a probe run (passing or not) leaves the user's
// shortcuts as it found them.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "platform-core/session.hpp"
#include "platform/desktop_ports.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// One recorded key: where it lives and its user value at the time (none:
// it had no user value, so restoring resets it).
struct SavedDesktopKey {
  std::string schema_id;
  std::optional<std::string> path; // relocatable schemas only
  std::string key;
  Ref<GVariant> user_value;
};

// Move-only. Restores on destruction (or at the first `restore`), once.
// Main thread: the settings objects belong to the thread that restores.
// Restore once the windows whose shortcut controllers watch these keys are
// gone: a controller still watching would answer the restored keys with a
// repair of its own.
class DesktopKeySnapshot {
public:
  DesktopKeySnapshot() = default;
  DesktopKeySnapshot(DesktopKeySnapshot&&) noexcept = default;
  DesktopKeySnapshot& operator=(DesktopKeySnapshot&& other) noexcept;
  DesktopKeySnapshot(const DesktopKeySnapshot&) = delete;
  DesktopKeySnapshot& operator=(const DesktopKeySnapshot&) = delete;
  ~DesktopKeySnapshot() { restore(); }

  // GNOME: the media-keys list "custom-keybindings", the name, command and
  // binding of every custom keybinding it lists, of the program's own and of
  // `extra_paths`, and every string-list key of the desktop's keybinding
  // schemas that holds one of `chords`, each with whether it had a user
  // value. Keys and schemas that do not exist are left out. `source` and
  // `backend` null: GSettings' defaults.
  static DesktopKeySnapshot take_gnome(const std::vector<std::string>& chords,
                                       const std::vector<std::string>& extra_paths = {},
                                       GSettingsSchemaSource* source = nullptr,
                                       GSettingsBackend* backend = nullptr);
  // Elsewhere: restoring removes the program's own binding through `port`
  // (nothing without a port).
  static DesktopKeySnapshot take_own_binding(std::shared_ptr<DesktopShortcuts> port);

  // Writes back each recorded key whose user value changed and resets each
  // that had none and has one now (or unbinds through the port), then
  // flushes the settings. Keys that refuse the write are left as they are.
  // Later calls do nothing.
  void restore();

  const std::vector<SavedDesktopKey>& keys() const { return keys_; }

private:
  std::vector<SavedDesktopKey> keys_;
  Ref<GSettingsSchemaSource> source_;
  Ref<GSettingsBackend> backend_;
  std::shared_ptr<DesktopShortcuts> port_;
  bool pending_ = false;
};

// The snapshot for the session's profile: take_gnome on GNOME, else
// take_own_binding with `port`.
DesktopKeySnapshot snapshot_desktop_keys(PlatformProfile profile,
                                         std::shared_ptr<DesktopShortcuts> port,
                                         const std::vector<std::string>& chords,
                                         const std::vector<std::string>& extra_paths = {});

} // namespace vesk
