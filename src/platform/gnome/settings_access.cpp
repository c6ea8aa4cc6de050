// Guarded GSettings access.
#include "platform/gnome/settings_access.hpp"

#include "adapters/settings_file_backend.hpp"

#include <optional>
#include <string>

namespace vesk {

Ref<GSettingsSchema> lookup_schema(GSettingsSchemaSource* source, const char* id) {
  if (!source)
    return {};
  // TRUE lets the look-up go on to the parent sources. The reference returned is a new one, so it
  // is adopted and not retained.
  return adopt(g_settings_schema_source_lookup(source, id, TRUE));
}

bool is_settings_path(std::string_view path) {
  // The size is tested first because front and back need a character. The path "/" passes, its one
  // slash being both first and last.
  return path.size() >= 1 && path.front() == '/' && path.back() == '/' &&
         path.find("//") == std::string_view::npos;
}

Ref<GSettings> open_settings(GSettingsSchema* schema, GSettingsBackend* backend,
                             std::optional<std::string_view> path) {
  // g_settings_new_full aborts on every mismatch checked here.
  const char* own = g_settings_schema_get_path(schema);
  // Holds a terminated copy of the view until the settings object is made.
  std::string at;
  if (!path) {
    if (!own)
      return {};
  } else {
    // A NUL inside would end the C string early, and GSettings would open a shorter path than the
    // one checked.
    if (!is_settings_path(*path) || path->find('\0') != std::string_view::npos)
      return {};
    if (own && *path != own)
      return {};
    at.assign(*path);
  }
  return adopt(g_settings_new_full(schema, backend, path ? at.c_str() : nullptr));
}

bool has_key_of_type(GSettingsSchema* schema, const char* key, const char* type) {
  // Asked first because g_settings_schema_get_key aborts on a key the schema does not have.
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

namespace {

// The failure message of a write that `set` made under `writes`.
vesk::expected<void, std::string> landed(bool set, const SettingsFileWrites& writes) {
  // Looked at before `set`, so the keyfile's own message wins, and a write GSettings accepted
  // still fails if the keyfile could not take it.
  if (const std::optional<SettingsFileError>& failure = writes.failure())
    return vesk::unexpected(failure->message());
  if (!set)
    return vesk::unexpected(std::string(refused_write_message));
  return {};
}

} // namespace

vesk::expected<void, std::string> write_string(GSettings* settings, const char* key,
                                               const std::string& value) {
  // Must exist before the set call, since landed asks it what failed during that call.
  const SettingsFileWrites writes;
  return landed(g_settings_set_string(settings, key, value.c_str()), writes);
}

vesk::expected<void, std::string> write_string_list(GSettings* settings, const char* key,
                                                    const std::vector<std::string>& value) {
  std::vector<const char*> list;
  // One more than the entries, for the null that ends the array. The pointers borrow from `value`,
  // and an empty `value` gives just the null, which is an empty list.
  list.reserve(value.size() + 1);
  for (const std::string& entry : value)
    list.push_back(entry.c_str());
  list.push_back(nullptr);
  const SettingsFileWrites writes;
  return landed(g_settings_set_strv(settings, key, list.data()), writes);
}

vesk::expected<void, std::string> put_back_key(GSettings* settings, const char* key,
                                               GVariant* user_value) {
  if (!user_value)
    return reset_keys(settings, {key});
  return write_value(settings, key, user_value);
}

vesk::expected<void, std::string> write_value(GSettings* settings, const char* key,
                                              GVariant* value) {
  const SettingsFileWrites writes;
  return landed(g_settings_set_value(settings, key, value), writes);
}

vesk::expected<void, std::string> reset_keys(GSettings* settings,
                                             std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    // Made anew for each key, so a failure belongs to the key just reset. Keys before it stay
    // reset and those after it are not touched.
    const SettingsFileWrites writes;
    g_settings_reset(settings, key);
    // g_settings_reset returns nothing, so `true` stands in and only the keyfile's failure can
    // count.
    if (auto reset = landed(true, writes); !reset)
      return reset;
  }
  return {};
}

} // namespace vesk
