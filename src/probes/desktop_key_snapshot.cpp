// Recording and restoring the desktop keys a probe may write.
#include "probes/desktop_key_snapshot.hpp"

#include "platform-core/key_chord.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"

#include <algorithm>
#include <utility>

namespace vesk {

namespace {

Ref<GSettings> open_key_settings(GSettingsSchemaSource* source, GSettingsBackend* backend,
                                 const std::string& schema_id,
                                 const std::optional<std::string>& path) {
  Ref<GSettingsSchema> schema = lookup_schema(source, schema_id.c_str());
  if (!schema)
    return {};
  return open_settings(schema, backend,
                       path ? std::optional<std::string_view>(*path) : std::nullopt);
}

void record(std::vector<SavedDesktopKey>& keys, GSettings* settings, const char* schema_id,
            const std::optional<std::string>& path, const char* key) {
  const bool known = std::any_of(keys.begin(), keys.end(), [&](const SavedDesktopKey& saved) {
    return saved.schema_id == schema_id && saved.path == path && saved.key == key;
  });
  if (known)
    return;
  keys.push_back({schema_id, path, key, adopt(g_settings_get_user_value(settings, key))});
}

bool holds_chord(const std::vector<std::string>& bindings, const std::vector<std::string>& chords) {
  return std::any_of(bindings.begin(), bindings.end(), [&](const std::string& binding) {
    return std::any_of(chords.begin(), chords.end(),
                       [&](const std::string& chord) { return same_key_chord(binding, chord); });
  });
}

} // namespace

DesktopKeySnapshot& DesktopKeySnapshot::operator=(DesktopKeySnapshot&& other) noexcept {
  if (this != &other) {
    restore();
    keys_ = std::move(other.keys_);
    source_ = std::move(other.source_);
    backend_ = std::move(other.backend_);
    port_ = std::move(other.port_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

DesktopKeySnapshot DesktopKeySnapshot::take_gnome(const std::vector<std::string>& chords,
                                                  const std::vector<std::string>& extra_paths,
                                                  GSettingsSchemaSource* source,
                                                  GSettingsBackend* backend) {
  DesktopKeySnapshot snapshot;
  snapshot.source_ = retain(source ? source : g_settings_schema_source_get_default());
  snapshot.backend_ = retain(backend);
  snapshot.pending_ = true;
  GSettingsSchemaSource* schemas = snapshot.source_;
  std::vector<SavedDesktopKey>& keys = snapshot.keys_;

  std::vector<std::string> paths;
  Ref<GSettingsSchema> media_schema = lookup_schema(schemas, media_keys::schema_id);
  if (media_schema && has_key_of_type(media_schema, media_keys::custom_keybindings, "as")) {
    Ref<GSettings> media = open_settings(media_schema, backend, std::nullopt);
    if (media) {
      record(keys, media, media_keys::schema_id, std::nullopt, media_keys::custom_keybindings);
      paths = read_string_list(media, media_keys::custom_keybindings);
    }
  }
  paths.emplace_back(own_keybinding_path);
  paths.insert(paths.end(), extra_paths.begin(), extra_paths.end());

  Ref<GSettingsSchema> custom_schema = lookup_schema(schemas, custom_keybinding::schema_id);
  if (custom_schema) {
    for (const std::string& path : paths) {
      // Entries other programs wrote may be no usable path.
      Ref<GSettings> custom = open_settings(custom_schema, backend, path);
      if (!custom)
        continue;
      for (const char* key :
           {custom_keybinding::name, custom_keybinding::command, custom_keybinding::binding})
        if (has_key_of_type(custom_schema, key, "s"))
          record(keys, custom, custom_keybinding::schema_id, path, key);
    }
  }

  for (const char* schema_id : gnome_keybinding_schemas) {
    Ref<GSettingsSchema> schema = lookup_schema(schemas, schema_id);
    if (!schema)
      continue;
    Ref<GSettings> settings = open_settings(schema, backend, std::nullopt);
    if (!settings)
      continue;
    StrvPtr names(g_settings_schema_list_keys(schema));
    for (char** key = names.get(); key && *key; ++key)
      if (has_key_of_type(schema, *key, "as") &&
          holds_chord(read_string_list(settings, *key), chords))
        record(keys, settings, schema_id, std::nullopt, *key);
  }
  return snapshot;
}

DesktopKeySnapshot DesktopKeySnapshot::take_own_binding(std::shared_ptr<DesktopShortcuts> port) {
  DesktopKeySnapshot snapshot;
  snapshot.port_ = std::move(port);
  snapshot.pending_ = true;
  return snapshot;
}

void DesktopKeySnapshot::restore() {
  if (!std::exchange(pending_, false))
    return;
  if (port_) {
    // The result is not looked at: nothing more can be done about it here.
    (void)port_->unbind();
    port_.reset();
    return;
  }
  for (const SavedDesktopKey& saved : keys_) {
    Ref<GSettings> settings = open_key_settings(source_, backend_, saved.schema_id, saved.path);
    if (!settings)
      continue;
    Ref<GVariant> now = adopt(g_settings_get_user_value(settings, saved.key.c_str()));
    if (saved.user_value) {
      if (!now || !g_variant_equal(now, saved.user_value))
        g_settings_set_value(settings, saved.key.c_str(), saved.user_value);
    } else if (now) {
      g_settings_reset(settings, saved.key.c_str());
    }
  }
  // The program may end right after this: the writes must have left.
  g_settings_sync();
}

DesktopKeySnapshot snapshot_desktop_keys(PlatformProfile profile,
                                         std::shared_ptr<DesktopShortcuts> port,
                                         const std::vector<std::string>& chords,
                                         const std::vector<std::string>& extra_paths) {
  if (profile == PlatformProfile::Gnome)
    return DesktopKeySnapshot::take_gnome(chords, extra_paths);
  return DesktopKeySnapshot::take_own_binding(std::move(port));
}

} // namespace vesk
