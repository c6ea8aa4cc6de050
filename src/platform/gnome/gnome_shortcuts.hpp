// The dictation shortcut on GNOME: one custom keybinding of the media-keys
// plugin kept entirely through GSettings, with the conflict scan over the
// desktop's keybinding schemas.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/gnome/gnome_key_names.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <vector>

namespace vesk {

// The settings path of the program's own custom keybinding.
inline constexpr const char* own_keybinding_path =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk/";

// The desktop's keybinding schemas, in the order conflicts are reported.
inline constexpr std::array<const char*, 5> gnome_keybinding_schemas = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    "org.gnome.shell.keybindings",
    media_keys::schema_id,
};

// GNOME's global shortcuts. The own keybinding counts as bound only while its
// path is listed in the media-keys list "custom-keybindings". Chords are
// compared as the window manager reads them (same_gnome_chord), on the keymap
// read from `keymap` at each scan. Main thread only: the
// settings objects deliver their signals on the main context that was the
// thread default when open_media_keys_settings ran.
class GnomeShortcuts final : public DesktopShortcuts {
public:
  // Built by open_media_keys_settings, which checks the schemas first.
  GnomeShortcuts(Ref<GSettingsSchemaSource> source, Ref<GSettings> media_keys,
                 Ref<GSettings> custom, Ref<GSettingsBackend> backend, KeymapReader keymap);

  vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() override;
  vesk::expected<std::optional<std::string>, ActivationError> bound_command() override;
  vesk::expected<void, ActivationError> bind(const std::string& accelerator,
                                             const ShortcutEntry& entry) override;
  vesk::expected<void, ActivationError> unbind() override;
  // Never fails: missing schemas and keys of other types only shrink the list.
  vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) override;
  // Takes a conflict this class reported; anything else is refused.
  vesk::expected<void, ActivationError> release(const Conflict& conflict) override;
  // Calls back on every change of the media-keys settings or of the own
  // keybinding; ending the handle disconnects both and drops the objects.
  Subscription watch(std::function<void()> changed) override;

  // The keymap the comparisons read, as it is now.
  KeymapKeys keymap() const { return keymap_(); }

private:
  struct Watch;

  bool own_path_listed();
  // Before a write: what is read for it is what the settings keyfile holds
  // now, though its change notice may still wait on the main context
  // (settings_file_backend_catch_up); the watches hear of what changed.
  void catch_up();

  Ref<GSettingsSchemaSource> source_;
  Ref<GSettings> media_keys_;
  Ref<GSettings> custom_;
  Ref<GSettingsBackend> backend_; // none: GSettings' default backend
  KeymapReader keymap_;
};

// Where a holder that GnomeShortcuts made is stored, for people to read: the
// schema and the key ("org.gnome.settings-daemon.plugins.media-keys
// calculator-static"), or a custom keybinding's schema and path. Any other
// text comes back unchanged.
std::string describe_gnome_holder(std::string_view holder);

// The shortcut port over the media-keys schemas of `source` (parents
// included), every settings object on `backend` when one is given, chords
// compared on the keymap read through `keymap` (none: default_keymap_keys).
// Nothing when the media-keys schema or the custom-keybinding schema is
// missing or lacks the keys used here. Main thread; the caller keeps nothing
// alive.
std::unique_ptr<GnomeShortcuts> open_media_keys_settings(GSettingsSchemaSource* source,
                                                         GSettingsBackend* backend = nullptr,
                                                         KeymapReader keymap = {});

} // namespace vesk
