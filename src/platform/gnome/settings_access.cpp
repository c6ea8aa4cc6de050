// Guarded GSettings access.
#include "platform/gnome/settings_access.hpp"

namespace vesk {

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
