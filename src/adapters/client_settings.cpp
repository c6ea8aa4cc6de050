// ClientSettings: the keyfile path, opening, listing, reading, checked
// writes and the change watch.
#include "adapters/client_settings.hpp"

#include "adapters/settings_file_backend.hpp"
#include "adapters/settings_keyfile.hpp"
#include "commands/started_environment.hpp"
#include "platform-core/text.hpp"
#include "settings/dictation_schema.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <glib/gstdio.h>
#include <sys/stat.h>

namespace vesk {
namespace {

// Joins two path parts with one "/" unless the first is empty or ends in one.
std::string join_path(const std::string& first, std::string_view second) {
  // A root directory stays well formed: HOME set to "/" gives "/.config", not "//.config".
  if (first.empty() || first.back() == '/')
    return first + std::string(second);
  return first + "/" + std::string(second);
}

// Unset, empty and relative values all answer none, so a caller's else-if simply moves on to the
// next variable. Emptiness is tested before front(), which has no meaning on an empty string.
std::optional<std::string> absolute_variable(const EnvironmentLookup& environment,
                                             const char* name) {
  std::optional<std::string> value = environment(name);
  if (!value || value->empty() || value->front() != '/')
    return std::nullopt;
  return value;
}

// Copies the text at once, because the pointer getenv returns may stop being valid when the
// environment is changed later.
std::optional<std::string> process_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value)
    return std::nullopt;
  return std::string(value);
}

// The variables keyfile_settings_path reads.
constexpr const char* settings_variables[] = {"GSETTINGS_BACKEND", "XDG_CONFIG_HOME", "HOME",
                                              "DRUP_USER_COMMON"};

// A GVariantType is not a NUL-terminated string, so its text has to be duplicated before it can be
// compared or kept; GCharPtr owns the duplicate.
std::string variant_type_string(const GVariantType* type) {
  GCharPtr text(g_variant_type_dup_string(type));
  return text.str();
}

// These are the three types g_variant_get_string accepts, so a true answer is what makes that call
// valid in string_children and setting_value_from_variant.
bool is_string_type(const GVariantType* type) {
  return g_variant_type_equal(type, G_VARIANT_TYPE_STRING) ||
         g_variant_type_equal(type, G_VARIANT_TYPE_OBJECT_PATH) ||
         g_variant_type_equal(type, G_VARIANT_TYPE_SIGNATURE);
}

// A container whose children are all strings. An array answers by its
// element type, so that an empty array of numbers is no list of texts.
bool is_string_container(GVariant* value) {
  if (!g_variant_is_container(value))
    return false;
  const GVariantType* type = g_variant_get_type(value);
  if (g_variant_type_is_array(type))
    return is_string_type(g_variant_type_element(type));
  // Tuples and the other containers have no single element type, so each child is looked at.
  // "(ss)" passes, "(si)" does not, and a container without children passes and later reads as an
  // empty list.
  const gsize n = g_variant_n_children(value);
  for (gsize i = 0; i < n; ++i) {
    Ref<GVariant> child = adopt(g_variant_get_child_value(value, i));
    if (!is_string_type(g_variant_get_type(child)))
      return false;
  }
  return true;
}

// Call it only on a value is_string_container accepted, as both callers do: g_variant_get_string
// is not valid on a child of another type.
std::vector<std::string> string_children(GVariant* value) {
  std::vector<std::string> items;
  const gsize n = g_variant_n_children(value);
  items.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    Ref<GVariant> child = adopt(g_variant_get_child_value(value, i));
    items.emplace_back(g_variant_get_string(child, nullptr));
  }
  return items;
}

// Filters list_settings only. The first key that cannot be described fails the whole listing, so
// one key of type "d" would otherwise hide all the rest. The methods that take a key by name do
// not ask this.
bool is_supported_type(const std::string& type) {
  return type == "b" || type == "i" || type == "u" || type == "s" || type == "as";
}

// The length is passed explicitly, so a NUL byte inside the text makes it invalid. That matters to
// the writers below, which hand over c_str(): "ab\0cd" is refused here instead of being stored as
// "ab".
bool is_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The GVariant that `value` becomes for a key of `type_string` under
// `range`, or why it cannot be one.
vesk::expected<Ref<GVariant>, std::string>
variant_for(const SettingValue& value, const SettingRange& range, const std::string& type_string) {
  const std::string wrong_type = "value has the wrong schema type";
  const std::string out_of_range = "value is outside the schema range";
  auto text_variant = [](const std::string& text) -> vesk::expected<Ref<GVariant>, std::string> {
    // g_variant_new_string takes only UTF-8 (anything else is a critical).
    if (!is_utf8(text))
      return vesk::unexpected(std::string("value is not valid UTF-8"));
    return adopt_variant(g_variant_new_string(text.c_str()));
  };
  // The limits are compared in 64 bits before the cast, so nothing wraps. 3000000000 fits a key of
  // type "u" but is refused for "i", whose limit is 2147483647, and -1 is refused for "u". An
  // Integer for a key of any other type ends in the same out-of-range error.
  auto integer_variant = [&](std::int64_t n) -> vesk::expected<Ref<GVariant>, std::string> {
    if (type_string == "i" && n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())
      return adopt_variant(g_variant_new_int32(static_cast<std::int32_t>(n)));
    if (type_string == "u" && n >= 0 && n <= std::numeric_limits<std::uint32_t>::max())
      return adopt_variant(g_variant_new_uint32(static_cast<std::uint32_t>(n)));
    return vesk::unexpected(out_of_range);
  };
  auto boolean_variant = [](bool b) -> Ref<GVariant> {
    return adopt_variant(g_variant_new_boolean(b));
  };

  // The range decides which kinds of value are allowed, and the value's kind decides which
  // GVariant is built. Only integers look at type_string here. A Text for an unranged key of type
  // "i" still comes out as a string variant, and set_setting refuses it when it compares the
  // types. Membership in the choices and the ends of a range are left to set_setting as well.
  switch (range.kind()) {
  case SettingRange::Kind::Any:
    switch (value.kind()) {
    case SettingValue::Kind::Text:
      return text_variant(*value.if_text());
    case SettingValue::Kind::Integer:
      return integer_variant(*value.if_integer());
    case SettingValue::Kind::Boolean:
      return boolean_variant(*value.if_boolean());
    case SettingValue::Kind::List: {
      GVariantBuilder builder;
      // The array type is fixed up front, so an empty list still ends as a valid empty "as"; GLib
      // could not infer an element type from no items.
      g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
      for (const std::string& item : *value.if_list()) {
        if (!is_utf8(item)) {
          // The builder owns the items added so far. g_variant_builder_end releases it on the
          // normal way out, so this early return has to clear it itself.
          g_variant_builder_clear(&builder);
          return vesk::unexpected(std::string("value is not valid UTF-8"));
        }
        g_variant_builder_add(&builder, "s", item.c_str());
      }
      return adopt_variant(g_variant_builder_end(&builder));
    }
    case SettingValue::Kind::Choice:
      return vesk::unexpected(wrong_type);
    }
    break;
  case SettingRange::Kind::Choices:
    switch (value.kind()) {
    case SettingValue::Kind::Choice:
      return text_variant(*value.if_choice());
    // A Boolean gets through here and under Range too, as a variant of type "b". On a key of type
    // "s" the type comparison in set_setting then refuses it, with the out-of-range text and not
    // the wrong-type one.
    case SettingValue::Kind::Boolean:
      return boolean_variant(*value.if_boolean());
    case SettingValue::Kind::Text:
    case SettingValue::Kind::Integer:
    case SettingValue::Kind::List:
      return vesk::unexpected(wrong_type);
    }
    break;
  case SettingRange::Kind::Range:
    switch (value.kind()) {
    case SettingValue::Kind::Integer:
      return integer_variant(*value.if_integer());
    case SettingValue::Kind::Boolean:
      return boolean_variant(*value.if_boolean());
    case SettingValue::Kind::Choice:
    case SettingValue::Kind::Text:
    case SettingValue::Kind::List:
      return vesk::unexpected(wrong_type);
    }
    break;
  }
  return vesk::unexpected(wrong_type);
}

// What a watch's signal handler owns; freed when the handler is
// disconnected (GLib keeps it alive while a notice is being delivered).
struct WatchClosure {
  // A reference of its own, so the handler can look keys up for as long as it is connected,
  // whether or not the store still exists.
  Ref<GSettingsSchema> schema;
  SettingChangeCallback callback;
};

// Turns a GSettings notice into a SettingChange and passes it to the watch's callback. The key is
// checked first because asking a schema for a key it lacks is a programming error in GLib, not a
// failure that can be handled.
void on_settings_changed(GSettings* settings, const char* key, gpointer data) {
  auto* closure = static_cast<WatchClosure*>(data);
  if (!key || !g_settings_schema_has_key(closure->schema, key))
    return;
  Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(closure->schema, key));
  const SettingRange range = decode_setting_range(schema_key);
  // The key's own value when it has one, else what it reads as (its
  // default): one read of the stored text tells both.
  Ref<GVariant> user_value = adopt(g_settings_get_user_value(settings, key));
  Ref<GVariant> value = user_value ? user_value : adopt(g_settings_get_value(settings, key));
  // A signal handler has no caller to report to, so a value SettingValue cannot carry, such as a
  // double, ends the notice without a callback.
  auto converted = setting_value_from_variant(value, range, key);
  if (!converted)
    return;
  // The last field is true when the key has a value of its own and false when the notice follows a
  // reset, in which case the value sent is the one the key falls back to.
  const SettingChange change{SettingKey::from_schema(key), std::move(*converted),
                             static_cast<bool>(user_value)};
  // A copy, so that a callback that ends the watch cannot free itself
  // while it runs.
  const SettingChangeCallback callback = closure->callback;
  callback(change);
}

} // namespace

// With only HOME=/home/u set, GSETTINGS_BACKEND=keyfile gives
// /home/u/.config/glib-2.0/settings/keyfile, and without it the result is
// /home/u/drup/vesk/common/.config/glib-2.0/settings/keyfile. The two branches share only HOME:
// XDG_CONFIG_HOME is not consulted outside keyfile mode, nor DRUP_USER_COMMON inside it.
std::optional<std::string> keyfile_settings_path(const EnvironmentLookup& environment) {
  std::optional<std::string> base;
  const std::optional<std::string> backend = environment("GSETTINGS_BACKEND");
  if (backend && *backend == "keyfile") {
    if (auto config = absolute_variable(environment, "XDG_CONFIG_HOME"))
      base = std::move(config);
    else if (auto home = absolute_variable(environment, "HOME"))
      base = join_path(*home, ".config");
  } else {
    if (auto common = absolute_variable(environment, "DRUP_USER_COMMON"))
      base = join_path(*common, ".config");
    else if (auto home = absolute_variable(environment, "HOME"))
      base = join_path(join_path(*home, "drup/vesk/common"), ".config");
  }
  if (!base)
    return std::nullopt;
  return join_path(*base, "glib-2.0/settings/keyfile");
}

EnvironmentLookup process_environment() {
  return process_variable;
}

EnvironmentLookup capture_settings_environment(const EnvironmentLookup& environment) {
  // Only variables that are set get an entry, so a missing entry means unset while an empty text
  // stays an empty text. The transparent std::less<> lets the lookup below search by string_view
  // without building a string. A variable newly read by keyfile_settings_path must also join
  // settings_variables, or a capture will report it as unset.
  std::map<std::string, std::string, std::less<>> values;
  for (const char* name : settings_variables)
    if (std::optional<std::string> value = environment(name))
      values.emplace(name, std::move(*value));
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(std::string_view(name));
    if (found == values.end())
      return std::nullopt;
    return found->second;
  };
}

// GLib describes a range as a word and a boxed payload. ("enum", <['a', 'b']>) becomes the choices
// a and b, and ("range", <(1, 10)>) becomes 1 to 10. A payload of an unexpected shape is treated
// as no range, so the caller always gets a usable answer.
SettingRange decode_setting_range(GSettingsSchemaKey* key) {
  Ref<GVariant> range = adopt(g_settings_schema_key_get_range(key));
  if (!range || !g_variant_is_of_type(range, G_VARIANT_TYPE("(sv)")))
    return SettingRange::any();
  const char* kind = nullptr;
  GVariant* inner = nullptr;
  // "&s" lends a pointer into `range`, which must therefore stay alive while `kind` is used. "v"
  // hands over a new reference, which the next line takes charge of.
  g_variant_get(range, "(&sv)", &kind, &inner);
  Ref<GVariant> value = adopt(inner);
  const std::string range_kind = kind ? kind : "";
  if (range_kind == "enum") {
    if (!value || !is_string_container(value))
      return SettingRange::any();
    return SettingRange::choices(string_children(value));
  }
  if (range_kind == "range") {
    if (!value || !g_variant_is_container(value) || g_variant_n_children(value) != 2)
      return SettingRange::any();
    Ref<GVariant> low = adopt(g_variant_get_child_value(value, 0));
    Ref<GVariant> high = adopt(g_variant_get_child_value(value, 1));
    const char* name = g_settings_schema_key_get_name(key);
    // The ends are converted under Any, as the range is still being worked out. Ends of an
    // unsupported type, such as doubles, fail the conversion and the key counts as having no
    // range.
    auto min = setting_value_from_variant(low, SettingRange::any(), name);
    auto max = setting_value_from_variant(high, SettingRange::any(), name);
    if (!min || !max)
      return SettingRange::any();
    return SettingRange::range(std::move(*min), std::move(*max));
  }
  // For a "flags" key this means variant_for accepts any list of valid texts; whether each one is
  // a known flag is decided by the range check in set_setting.
  return SettingRange::any();
}

// `value` must not be null, as its type is read at once. `range` matters only for a single string,
// where it separates Choice from Text, and `key` serves only to name the setting in the error.
vesk::expected<SettingValue, SettingsStoreError>
setting_value_from_variant(GVariant* value, const SettingRange& range, std::string_view key) {
  const GVariantType* type = g_variant_get_type(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
    return SettingValue::integer(g_variant_get_int32(value));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
    return SettingValue::integer(g_variant_get_uint32(value));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
    return SettingValue::boolean(g_variant_get_boolean(value));
  if (is_string_container(value))
    return SettingValue::list(string_children(value));
  if (is_string_type(type)) {
    std::string text = g_variant_get_string(value, nullptr);
    if (range.kind() == SettingRange::Kind::Choices)
      return SettingValue::choice(std::move(text));
    return SettingValue::text(std::move(text));
  }
  return vesk::unexpected(SettingsStoreError::invalid_value(
      std::string(key),
      "unsupported GVariant type " + std::string(g_variant_get_type_string(value))));
}

namespace {

// What a write of `key` that GSettings refused was: the file's failure when
// the backend could not store it, and otherwise GSettings' own refusal.
SettingsStoreError refused_write(const std::string& key, const SettingsFileWrites& writes) {
  // The caller declares `writes` just before the write and asks here after it, so a failure found
  // belongs to that write. It comes first because GSettings itself reports no more than a refusal,
  // without a cause.
  if (const std::optional<SettingsFileError>& failure = writes.failure()) {
    switch (failure->kind) {
    case SettingsFileError::Kind::Unreadable:
      return SettingsStoreError::unreadable(failure->detail);
    case SettingsFileError::Kind::Unwritable:
      return SettingsStoreError::unwritable(failure->path, failure->code);
    }
  }
  return SettingsStoreError::invalid_value(key, "Can't set readonly key");
}

} // namespace

struct ClientSettings::Watch {
  SettingChangeCallback callback;
  Ref<GSettings> settings; // the object the handler is connected to
  gulong handler = 0;      // 0 once the subscription ended
};

namespace {

// Each connection gets a closure of its own. GLib owns it from here on: the destroy notify deletes
// it once the handler is disconnected, so nothing else may free it. "changed" is connected without
// a key name, so notices for all keys of the object arrive.
gulong connect_watch(GSettings* settings, const Ref<GSettingsSchema>& schema,
                     const SettingChangeCallback& callback) {
  auto* closure = new WatchClosure{schema, callback};
  return g_signal_connect_data(
      settings, "changed", G_CALLBACK(on_settings_changed), closure,
      [](gpointer data, GClosure*) { delete static_cast<WatchClosure*>(data); }, G_CONNECT_DEFAULT);
}

} // namespace

// `settings` must be built on this same `schema`: the methods look a key up in schema_ and then
// use it on settings_ without asking again.
ClientSettings::ClientSettings(Ref<GSettingsSchema> schema, Ref<GSettings> settings)
    : schema_(std::move(schema)), settings_(std::move(settings)) {}

// Works in three steps: keep the names of supported types, sort them so the order does not depend
// on GLib, then describe each one. The first descriptor that fails fails the whole list.
vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> ClientSettings::list_settings() {
  StrvPtr names(g_settings_schema_list_keys(schema_));
  std::vector<std::string> kept;
  for (char** name = names.get(); name && *name; ++name) {
    Ref<GSettingsSchemaKey> key = adopt(g_settings_schema_get_key(schema_, *name));
    if (is_supported_type(variant_type_string(g_settings_schema_key_get_value_type(key))))
      kept.emplace_back(*name);
  }
  // std::string compares by (unsigned) bytes, a prefix first.
  std::sort(kept.begin(), kept.end());
  std::vector<SettingDescriptor> descriptors;
  descriptors.reserve(kept.size());
  for (const std::string& name : kept) {
    auto descriptor = describe_setting(name);
    if (!descriptor)
      return vesk::unexpected(std::move(descriptor.error()));
    descriptors.push_back(std::move(*descriptor));
  }
  return descriptors;
}

vesk::expected<SettingDescriptor, SettingsStoreError>
ClientSettings::describe_setting(std::string_view key) {
  // A string_view need not end in a NUL, which GLib's functions require, so this method and the
  // others that take a key first make a string of it.
  const std::string name(key);
  if (!g_settings_schema_has_key(schema_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(schema_, name.c_str()));
  SettingRange range = decode_setting_range(schema_key);
  SettingKey setting_key = SettingKey::from_schema(name);
  std::optional<std::string> summary;
  if (const char* text = g_settings_schema_key_get_summary(schema_key))
    summary = text;
  std::optional<std::string> description;
  if (const char* text = g_settings_schema_key_get_description(schema_key))
    description = text;
  // This is the default as the schema states it. The current value below is read through GSettings
  // instead, which applies the stored value when there is one.
  Ref<GVariant> default_variant = adopt(g_settings_schema_key_get_default_value(schema_key));
  auto default_value = setting_value_from_variant(default_variant, range, name);
  if (!default_value)
    return vesk::unexpected(std::move(default_value.error()));
  Ref<GVariant> current_variant = adopt(g_settings_get_value(settings_, name.c_str()));
  auto current = setting_value_from_variant(current_variant, range, name);
  if (!current)
    return vesk::unexpected(std::move(current.error()));
  const bool writable = g_settings_is_writable(settings_, name.c_str());
  // `range` is moved out only here, after both conversions above have used it.
  return SettingDescriptor{std::move(setting_key),
                           std::move(summary),
                           std::move(description),
                           std::move(*default_value),
                           std::move(*current),
                           std::move(range),
                           writable};
}

vesk::expected<SettingValue, SettingsStoreError> ClientSettings::get_setting(std::string_view key) {
  const std::string name(key);
  if (!g_settings_schema_has_key(schema_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(schema_, name.c_str()));
  // Gives the schema's default when nothing is stored, so a key that exists always has a value to
  // convert. Use setting_has_user_value to tell the two cases apart.
  Ref<GVariant> value = adopt(g_settings_get_value(settings_, name.c_str()));
  return setting_value_from_variant(value, decode_setting_range(schema_key), name);
}

vesk::expected<void, SettingsStoreError> ClientSettings::set_setting(std::string_view key,
                                                                     SettingValue value) {
  const std::string name(key);
  if (!g_settings_schema_has_key(schema_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  // Asked before the write so that the caller gets NotWritable; left to g_settings_set_value, the
  // refusal would come back from refused_write as InvalidValue.
  if (!g_settings_is_writable(settings_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::not_writable(name));
  Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(schema_, name.c_str()));
  const std::string type_string =
      variant_type_string(g_settings_schema_key_get_value_type(schema_key));
  auto variant = variant_for(value, decode_setting_range(schema_key), type_string);
  if (!variant)
    return vesk::unexpected(SettingsStoreError::invalid_value(name, std::move(variant.error())));
  const std::string out_of_range = "value is outside the schema range";
  // The order matters: the range check may only be given a variant of the key's own type. This is
  // where 11 for an "i" key ranging from 1 to 10 is stopped, and a choice that is not among the
  // key's nicks, since variant_for builds both without complaint.
  if (g_variant_get_type_string(*variant) != type_string ||
      !g_settings_schema_key_range_check(schema_key, *variant))
    return vesk::unexpected(SettingsStoreError::invalid_value(name, out_of_range));
  // Must exist before the write and outlive it, since refused_write asks it for the cause.
  SettingsFileWrites writes;
  if (!g_settings_set_value(settings_, name.c_str(), *variant))
    return vesk::unexpected(refused_write(name, writes));
  return {};
}

// A key set to the same value as its default still counts as having one of its own; only a key
// with nothing stored answers false.
vesk::expected<bool, SettingsStoreError>
ClientSettings::setting_has_user_value(std::string_view key) {
  const std::string name(key);
  if (!g_settings_schema_has_key(schema_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  Ref<GVariant> user_value = adopt(g_settings_get_user_value(settings_, name.c_str()));
  return static_cast<bool>(user_value);
}

// The outer result says whether the key exists, the inner optional whether anything is stored. No
// conversion to SettingValue takes place, so types that get_setting refuses can be saved and put
// back too.
vesk::expected<std::optional<Ref<GVariant>>, SettingsStoreError>
ClientSettings::read_stored_user_value(std::string_view key) {
  const std::string name(key);
  if (!g_settings_schema_has_key(schema_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  Ref<GVariant> user_value = adopt(g_settings_get_user_value(settings_, name.c_str()));
  if (!user_value)
    return std::optional<Ref<GVariant>>();
  return std::optional<Ref<GVariant>>(std::move(user_value));
}

vesk::expected<void, SettingsStoreError>
ClientSettings::put_back_user_value(std::string_view key,
                                    const std::optional<Ref<GVariant>>& stored) {
  const std::string name(key);
  if (!g_settings_schema_has_key(schema_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  if (!g_settings_is_writable(settings_, name.c_str()))
    return vesk::unexpected(SettingsStoreError::not_writable(name));
  SettingsFileWrites writes;
  // A null reference inside the optional is treated like an empty one: both mean there was no
  // stored value and lead to the reset.
  if (stored && *stored) {
    // g_settings_set_value stops on a value of another type or outside the
    // range; a value read from another schema's key could be either.
    Ref<GSettingsSchemaKey> schema_key = adopt(g_settings_schema_get_key(schema_, name.c_str()));
    if (!g_variant_is_of_type(stored->get(), g_settings_schema_key_get_value_type(schema_key)) ||
        !g_settings_schema_key_range_check(schema_key, stored->get()))
      return vesk::unexpected(
          SettingsStoreError::invalid_value(name, "value does not fit the schema key"));
    if (!g_settings_set_value(settings_, name.c_str(), stored->get()))
      return vesk::unexpected(refused_write(name, writes));
  } else {
    // g_settings_reset returns nothing, so `writes` is the only way to learn that the file could
    // not take the change.
    g_settings_reset(settings_, name.c_str());
    if (writes.failure())
      return vesk::unexpected(refused_write(name, writes));
  }
  return {};
}

vesk::expected<SettingsSubscription, SettingsStoreError>
ClientSettings::watch_settings(SettingChangeCallback callback) {
  // Shared because the subscription's function below must be copyable; its copies all see the same
  // handler id, so the watch ends once however many there are.
  auto watch = std::make_shared<Watch>();
  watch->callback = std::move(callback);
  watch->settings = settings_;
  watch->handler = connect_watch(settings_.get(), schema_, watch->callback);
  // The watch may outlive the store: it holds the object it is connected to.
  return SettingsSubscription([watch]() {
    // The id is set to 0 before the disconnect runs, so a second or nested call does nothing.
    // Disconnecting also frees the WatchClosure, which is why on_settings_changed works from a
    // copy of the callback.
    if (watch->handler != 0)
      g_signal_handler_disconnect(watch->settings.get(), std::exchange(watch->handler, 0));
  });
}

vesk::expected<std::unique_ptr<ClientSettings>, SettingsStoreError>
open_settings_store_from(GSettingsSchemaSource* source, const EnvironmentLookup& environment) {
  // A missing source ends the opening before the disk is touched.
  if (!source)
    return vesk::unexpected(SettingsStoreError::schema_unavailable());
  const std::optional<std::string> named = keyfile_settings_path(environment);
  if (!named)
    return vesk::unexpected(SettingsStoreError::open("neither DRUP_USER_COMMON nor HOME is set"));
  const vesk::expected<std::string, std::string> path = follow_keyfile_links(*named);
  if (!path)
    return vesk::unexpected(SettingsStoreError::open(path.error()));
  // Taken from the path after its links were followed, so for a linked keyfile it is the target's
  // directory that is created, not the link's.
  GCharPtr directory(g_path_get_dirname(path->c_str()));
  // A path without a slash has the directory ".", which needs no creating. A directory that
  // already exists counts as success.
  if (directory.str() != "." && g_mkdir_with_parents(directory.get(), 0777) != 0) {
    // Saved first, because the calls that build the message may overwrite errno.
    const int code = errno;
    return vesk::unexpected(SettingsStoreError::open(
        "cannot create " + utf8_lossy(directory.str()) + ": " + os_error_text(code)));
  }
  // Checked only after the directory was made, which was possible because file names are plain
  // bytes to the system.
  if (!is_utf8(*path))
    return vesk::unexpected(SettingsStoreError::open(utf8_lossy(*path) + " is not valid UTF-8"));
  // Refused at once, so that the window says why: the backend would show
  // only the lines above the faulty one (and writes nothing over it).
  if (auto readable = check_settings_keyfile(*path); !readable)
    return vesk::unexpected(SettingsStoreError::unreadable(std::move(readable.error())));
  Ref<GSettingsBackend> backend = settings_file_backend_new(*path);
  // TRUE also searches the parents of `source`, so a source that brings a few schemas can still
  // find this one further up.
  Ref<GSettingsSchema> schema =
      adopt(g_settings_schema_source_lookup(source, dictation_schema::schema_id, TRUE));
  if (!schema)
    return vesk::unexpected(SettingsStoreError::schema_unavailable());
  // The null path makes GSettings use the path written in the schema. The object holds its own
  // reference to the backend, so the local one may go at the end of this function.
  Ref<GSettings> settings = adopt(g_settings_new_full(schema, backend, nullptr));
  return std::make_unique<ClientSettings>(std::move(schema), std::move(settings));
}

vesk::expected<std::unique_ptr<ClientSettings>, SettingsStoreError>
open_settings_store(const EnvironmentLookup& environment) {
  // GLib keeps ownership of the default source, so it is not adopted. It is null when no schemas
  // are installed, which the called function reports as SchemaUnavailable.
  return open_settings_store_from(g_settings_schema_source_get_default(), environment);
}

std::optional<std::string> protect_shared_keyfile(const EnvironmentLookup& environment) {
  const std::optional<std::string> backend = environment("GSETTINGS_BACKEND");
  if (!backend || *backend != "keyfile")
    return std::nullopt;
  const std::optional<std::string> path = keyfile_settings_path(environment);
  // No usable path means no file to check, so the backend is left alone; opening a store over the
  // same environment reports that problem itself.
  if (!path || !is_utf8(*path))
    return std::nullopt;
  auto readable = check_settings_keyfile(*path);
  if (readable)
    return std::nullopt;
  // The desktop's keys would read as only the lines above the faulty one
  // (and every write of them would fail). For this process only: the
  // programs it starts keep the user's value (a browser under "null"
  // could change none of its own settings).
  keep_for_started_programs("GSETTINGS_BACKEND", backend);
  // TRUE replaces a value that is already set; with FALSE, "keyfile" would stay in place and the
  // switch would have no effect.
  g_setenv("GSETTINGS_BACKEND", "null", TRUE);
  return std::move(readable.error());
}

// The factory keeps the lookup, not a path, and works the path out anew on each call. Over a
// capture each store therefore starts from the same variables, while over process_environment a
// later store would follow changes such as the one protect_shared_keyfile makes.
SettingsStoreFactory settings_store_factory(EnvironmentLookup environment) {
  return
      [environment = std::move(
           environment)]() -> vesk::expected<std::unique_ptr<SettingsStore>, SettingsStoreError> {
        auto store = open_settings_store(environment);
        if (!store)
          return vesk::unexpected(std::move(store.error()));
        return std::unique_ptr<SettingsStore>(std::move(*store));
      };
}

std::shared_ptr<SettingsStore> open_shared_settings_store(const EnvironmentLookup& environment) {
  auto store = open_settings_store(environment);
  if (!store)
    return nullptr;
  return std::shared_ptr<SettingsStore>(std::move(*store));
}

} // namespace vesk
