// Guarded GSettings access for settings the user or other programs wrote:
// schema look-ups, settings objects at a path and typed list reads and writes
// that never trip GSettings' own aborts.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The message GSettings gives for a write it refuses (a key that is not
// writable, in practice a locked one).
inline constexpr const char* refused_write_message = "Can't set readonly key";

// `id` in `source` or its parents; none when either is missing. Any thread.
Ref<GSettingsSchema> lookup_schema(GSettingsSchemaSource* source, const char* id);

// Whether GSettings accepts `path` as a settings path: it begins and ends
// with "/" and holds no "//".
bool is_settings_path(std::string_view path);

// A settings object of `schema` on `backend` (null: the default backend) at
// `path`, or at the schema's own path when `path` is none. Nothing when the
// two do not fit: a relocatable schema without a path, a schema with its own
// path asked for another, or a path GSettings refuses. Signals of the object
// are delivered on the calling thread's default main context.
Ref<GSettings> open_settings(GSettingsSchema* schema, GSettingsBackend* backend,
                             std::optional<std::string_view> path);

// Whether `schema` has `key` with exactly the value type `type` ("s", "as").
bool has_key_of_type(GSettingsSchema* schema, const char* key, const char* type);

// Reads and writes of keys the caller checked with has_key_of_type. A write
// that did not land fails with its failure message: the settings file's
// (SettingsFileError::message) when the keyfile could not take it, else
// GSettings' refused_write_message.
std::string read_string(GSettings* settings, const char* key);
std::vector<std::string> read_string_list(GSettings* settings, const char* key);
vesk::expected<void, std::string> write_string(GSettings* settings, const char* key,
                                               const std::string& value);
vesk::expected<void, std::string> write_string_list(GSettings* settings, const char* key,
                                                    const std::vector<std::string>& value);
// `value` of the key's type (a floating one is taken).
vesk::expected<void, std::string> write_value(GSettings* settings, const char* key,
                                              GVariant* value);
// Puts `key` back to `user_value`, a value of the user's recorded before
// (none: it had none, so the key is reset); fails as the writes above do.
vesk::expected<void, std::string> put_back_key(GSettings* settings, const char* key,
                                               GVariant* user_value);
// Resets each of `keys` in order, and fails with the settings file's failure
// message at the first reset the keyfile could not take (GSettings tells
// nothing of a reset it could not store).
vesk::expected<void, std::string> reset_keys(GSettings* settings,
                                             std::initializer_list<const char*> keys);

} // namespace vesk
