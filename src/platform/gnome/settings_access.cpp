// Guarded GSettings access.
#include "platform/gnome/settings_access.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <glib/gstdio.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace vesk {

namespace {

struct KeyfileBackendOf {
  Ref<GSettingsBackend> backend; // the backend itself, the default one resolved
  std::string file;
  // The other construct properties, none where unset.
  std::optional<std::string> root_path;
  std::optional<std::string> root_group;
  std::optional<std::string> defaults_dir;
};

std::optional<std::string> taken_text(char* text) {
  const GCharPtr owned(text);
  return owned ? std::optional<std::string>(owned.str()) : std::nullopt;
}

const char* or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// The construction of `backend` (null: the default backend) when it is
// GLib's keyfile backend.
std::optional<KeyfileBackendOf> keyfile_backend_of(GSettingsBackend* backend) {
  Ref<GSettingsBackend> used = backend ? retain(backend) : adopt(g_settings_backend_get_default());
  // GLib keeps the keyfile backend's type private; its name is stable.
  if (!used || g_strcmp0(G_OBJECT_TYPE_NAME(used.get()), "GKeyfileSettingsBackend") != 0)
    return std::nullopt;
  char* file = nullptr;
  char* root_path = nullptr;
  char* root_group = nullptr;
  char* defaults_dir = nullptr;
  g_object_get(used.get(), "filename", &file, "root-path", &root_path, "root-group", &root_group,
               "defaults-dir", &defaults_dir, nullptr);
  std::optional<std::string> path = taken_text(file);
  if (!path)
    return std::nullopt;
  return KeyfileBackendOf{std::move(used), std::move(*path), taken_text(root_path),
                          taken_text(root_group), taken_text(defaults_dir)};
}

// Whether `file` is missing (not merely unreadable).
bool is_missing(const char* file) {
  GStatBuf status;
  return g_stat(file, &status) != 0 && errno == ENOENT;
}

} // namespace

KeyfileDeletion::KeyfileDeletion(GSettingsBackend* backend) {
  const std::optional<KeyfileBackendOf> keyfile = keyfile_backend_of(backend);
  seen_ = keyfile && !is_missing(keyfile->file.c_str());
}

Ref<GSettingsBackend> KeyfileDeletion::fresh_backend(GSettingsBackend* backend) {
  const std::optional<KeyfileBackendOf> keyfile = keyfile_backend_of(backend);
  if (!keyfile)
    return {};
  const bool was_seen = std::exchange(seen_, !is_missing(keyfile->file.c_str()));
  if (seen_ || !was_seen)
    return {};
  // The same construction as the one it replaces; it makes the file's
  // directory again, and the first write makes the file.
  return adopt(G_SETTINGS_BACKEND(g_object_new(
      G_OBJECT_TYPE(keyfile->backend.get()), "filename", keyfile->file.c_str(), "root-path",
      or_null(keyfile->root_path), "root-group", or_null(keyfile->root_group), "defaults-dir",
      or_null(keyfile->defaults_dir), nullptr)));
}

Ref<GSettingsSchema> schema_of(GSettings* settings) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  return adopt(schema);
}

Ref<GSettingsSchema> lookup_schema(GSettingsSchemaSource* source, const char* id) {
  if (!source)
    return {};
  return adopt(g_settings_schema_source_lookup(source, id, TRUE));
}

bool is_settings_path(std::string_view path) {
  return path.size() >= 1 && path.front() == '/' && path.back() == '/' &&
         path.find("//") == std::string_view::npos;
}

Ref<GSettings> open_settings(GSettingsSchema* schema, GSettingsBackend* backend,
                             std::optional<std::string_view> path) {
  // g_settings_new_full aborts on every mismatch checked here.
  const char* own = g_settings_schema_get_path(schema);
  std::string at;
  if (!path) {
    if (!own)
      return {};
  } else {
    if (!is_settings_path(*path) || path->find('\0') != std::string_view::npos)
      return {};
    if (own && *path != own)
      return {};
    at.assign(*path);
  }
  return adopt(g_settings_new_full(schema, backend, path ? at.c_str() : nullptr));
}

bool has_key_of_type(GSettingsSchema* schema, const char* key, const char* type) {
  if (!g_settings_schema_has_key(schema, key))
    return false;
  Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(schema, key));
  return g_variant_type_equal(g_settings_schema_key_get_value_type(schema_key),
                              G_VARIANT_TYPE(type));
}

std::string read_string(GSettings* settings, const char* key) {
  return GCharPtr(g_settings_get_string(settings, key)).str();
}

std::vector<std::string> read_string_list(GSettings* settings, const char* key) {
  StrvPtr list(g_settings_get_strv(settings, key));
  std::vector<std::string> out;
  for (char** entry = list.get(); entry && *entry; ++entry)
    out.emplace_back(*entry);
  return out;
}

bool write_string(GSettings* settings, const char* key, const std::string& value) {
  return g_settings_set_string(settings, key, value.c_str());
}

bool write_string_list(GSettings* settings, const char* key,
                       const std::vector<std::string>& value) {
  std::vector<const char*> list;
  list.reserve(value.size() + 1);
  for (const std::string& entry : value)
    list.push_back(entry.c_str());
  list.push_back(nullptr);
  return g_settings_set_strv(settings, key, list.data());
}

} // namespace vesk
