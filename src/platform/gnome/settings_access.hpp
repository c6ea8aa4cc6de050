// Guarded GSettings access for settings the user or other programs wrote:
// schema look-ups, settings objects at a path and typed list reads and writes
// that never trip GSettings' own aborts.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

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

// The settings keyfile of a writer's backend, when that is GLib's keyfile
// backend: that backend ignores the deletion of its file and would write its
// whole copy from memory at the next change, every other program's group
// with it. A writer looks before each write and, when the file it saw is
// gone, takes a backend that starts from no file, and the objects it opens
// on it, in place of its own. A file that was never there is no deletion:
// the backend holds nothing read from it. Blocks on the file system.
class KeyfileDeletion {
public:
  // Looks at the file of `backend` (null: the default backend) now.
  explicit KeyfileDeletion(GSettingsBackend* backend);

  // A backend made like `backend` (the one the writer uses now), when the
  // file was there at the last look and is gone; none otherwise.
  Ref<GSettingsBackend> fresh_backend(GSettingsBackend* backend);

private:
  bool seen_ = false;
};

// The schema `settings` was opened with.
Ref<GSettingsSchema> schema_of(GSettings* settings);

// Whether `schema` has `key` with exactly the value type `type` ("s", "as").
bool has_key_of_type(GSettingsSchema* schema, const char* key, const char* type);

// Reads and writes of keys the caller checked with has_key_of_type. A write
// returns false when GSettings refuses it.
std::string read_string(GSettings* settings, const char* key);
std::vector<std::string> read_string_list(GSettings* settings, const char* key);
bool write_string(GSettings* settings, const char* key, const std::string& value);
bool write_string_list(GSettings* settings, const char* key, const std::vector<std::string>& value);

} // namespace vesk
