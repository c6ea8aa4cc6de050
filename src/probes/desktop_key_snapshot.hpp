// The desktop keys a probe may change, recorded before it starts and put back
// when it ends, so that a probe run (passing, failing or stopped by a signal)
// leaves the user's shortcuts as it found them.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/session.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/keymap_keys.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class KdeShortcuts;
class XfconfClient;

// One recorded GNOME key: where it lives and its user value at the time
// (none: it had no user value, so restoring resets it).
struct SavedDesktopKey {
  std::string schema_id;
  std::optional<std::string> path; // relocatable schemas only
  std::string key;
  Ref<GVariant> user_value;
};

// The user shortcuts of XFCE's shortcuts channel: every property under each
// root, with its value. A property missing from the record was absent.
struct SavedXfconfShortcuts {
  std::vector<std::string> roots;
  std::vector<std::pair<std::string, Ref<GVariant>>> properties;
};

// The KDE global shortcuts a probe can write: the keys of the program's own
// launchers and of every other action that held one of the probe's chords,
// which components were registered, and the launcher entries in the user's
// applications directory.
struct SavedKdeShortcuts {
  struct ActionKeys {
    std::string component;
    std::string action;
    Ref<GVariant> sequences; // "a(ai)", as KGlobalAccel answers
  };
  std::set<std::string> components;
  std::vector<ActionKeys> keys;
  std::filesystem::path applications_dir;                          // empty: there is none
  std::vector<std::pair<std::string, std::string>> launcher_files; // name, contents
};

// Move-only. Restores on destruction (or at the first `restore`), once.
// Main thread. The restore runs on a thread of its own and waits for it, so
// that the desktop's change notices reach no shortcut controller of this
// process before it goes on (a controller would answer the restored keys
// with a repair of its own): they wait on the main context.
class DesktopKeySnapshot {
public:
  DesktopKeySnapshot() = default;
  DesktopKeySnapshot(DesktopKeySnapshot&& other) noexcept { *this = std::move(other); }
  DesktopKeySnapshot& operator=(DesktopKeySnapshot&& other) noexcept;
  DesktopKeySnapshot(const DesktopKeySnapshot&) = delete;
  DesktopKeySnapshot& operator=(const DesktopKeySnapshot&) = delete;
  // What a restore from here could not write back goes unsaid: the probe
  // has already returned.
  ~DesktopKeySnapshot() { static_cast<void>(restore()); }

  // GNOME: the media-keys list "custom-keybindings", the name, command and
  // binding of every custom keybinding it lists, of the program's own and of
  // `extra_paths`, and every string-list key of the desktop's keybinding
  // schemas that holds one of `chords` as the window manager reads them on
  // `keymap`, each with whether it had a user value. Keys and schemas that
  // do not exist are left out. `source` and `backend` null: GSettings'
  // defaults.
  static DesktopKeySnapshot take_gnome(const std::vector<std::string>& chords,
                                       const std::vector<std::string>& extra_paths = {},
                                       GSettingsSchemaSource* source = nullptr,
                                       GSettingsBackend* backend = nullptr,
                                       const KeymapKeys& keymap = default_keymap_keys());
  // XFCE: every property under "/commands/custom" and "/xfwm4/custom" of
  // `client`'s channel. Fails with the Xfconf call's text.
  static vesk::expected<DesktopKeySnapshot, std::string> take_xfce(const XfconfClient& client);
  // KDE: through `port`, the "_launch" keys of every own launcher and of
  // every component named like one, the keys of every other action that
  // holds one of `chords`, the registered components, and the launcher
  // entries of `port`'s user applications directory. Fails with the
  // KGlobalAccel call's text.
  static vesk::expected<DesktopKeySnapshot, std::string>
  take_kde(KdeShortcuts& port, const std::vector<std::string>& chords);

  // Adds `other`'s records; both are put back by this one.
  void add(DesktopKeySnapshot other);

  // GNOME: writes back each recorded key whose user value changed and
  // resets each that had none and has one now, then flushes the settings.
  // XFCE: resets each property under a root that was absent and sets each
  // recorded one whose value changed. KDE: gives every recorded action its
  // keys again, clears and unregisters each launcher component registered
  // since, writes back the recorded launcher entries and removes the others.
  // What refuses the write is left as it is; the GNOME keys that could not
  // be written back (a refused write, or a settings file that could not
  // take it) are given, each as "{schema} [{path} ]{key}: {why}". Later
  // calls do nothing and give none.
  std::vector<std::string> restore();

  const std::vector<SavedDesktopKey>& keys() const { return keys_; }
  const std::optional<SavedXfconfShortcuts>& xfconf() const { return xfconf_; }
  const std::optional<SavedKdeShortcuts>& kde() const { return kde_; }

private:
  std::vector<SavedDesktopKey> keys_;
  Ref<GSettingsSchemaSource> source_;
  Ref<GSettingsBackend> backend_;
  std::optional<SavedXfconfShortcuts> xfconf_;
  std::string xfconf_channel_;
  Ref<GDBusConnection> xfconf_bus_;
  std::optional<SavedKdeShortcuts> kde_;
  Ref<GDBusConnection> kde_bus_;
  bool pending_ = false;
};

// What a probe can write on the session's profile, recorded: the GNOME keys
// on GNOME, or when the probe writes them itself (`gnome_keys` true), and the
// profile's shortcut service through `port` (none: nothing is recorded for
// it); GNOME's chords are compared on the keymap of `port` when it is
// GNOME's, else on the default keymap. Fails with the text of a read that did
// not answer. Main thread.
vesk::expected<DesktopKeySnapshot, std::string>
snapshot_desktop_keys(PlatformProfile profile, const std::shared_ptr<DesktopShortcuts>& port,
                      const std::vector<std::string>& chords,
                      const std::vector<std::string>& extra_paths = {}, bool gnome_keys = false);

// `status`, once each of `failures` (restore's) is told on standard error as
// the probe's failure sentence "vesk-config {probe} probe could not put back
// the desktop's key {failure}"; 1 when there is any.
int report_put_back(std::string_view probe, int status, const std::vector<std::string>& failures);

} // namespace vesk
