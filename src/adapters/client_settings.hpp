// ClientSettings: the settings store over GLib's GSettings, on the keyfile
// that the dictation daemon reads, and the conversions between the schema's
// GVariant values and SettingValue.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "settings/settings_store.hpp"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Reads one environment variable as raw bytes; none when it is unset (a
// variable set to the empty text gives the empty text).
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The keyfile the daemon's settings live in, from `environment`:
// with GSETTINGS_BACKEND exactly "keyfile", $XDG_CONFIG_HOME or else
// $HOME/.config; otherwise $DRUP_USER_COMMON/.config or else
// $HOME/drup/vesk/common/.config; then glib-2.0/settings/keyfile below it.
// A variable that does not hold an absolute path counts as unset: a relative
// one would put the settings under whatever the working directory is, where
// the daemon never looks. None when no variable is left. Pure.
std::optional<std::string> keyfile_settings_path(const EnvironmentLookup& environment);

// This process's environment, read at each call: what it holds then, which
// start-up may have changed (protect_shared_keyfile). Any thread, while no
// thread changes the environment.
EnvironmentLookup process_environment();

// A copy of the variables keyfile_settings_path reads (GSETTINGS_BACKEND,
// XDG_CONFIG_HOME, HOME, DRUP_USER_COMMON) as `environment` gives them now;
// the copy never changes and answers every other name as unset. Take it
// before anything changes the environment, so that every store of the run
// opens the file the user's environment names. The copy may be called from
// any thread.
EnvironmentLookup capture_settings_environment(const EnvironmentLookup& environment);

// The store. It owns its schema and GSettings object and is confined to the
// thread that opened it: GSettings delivers its change notices, and the
// keyfile backend its reloads, on the main context that was that thread's
// default when the store was opened. Its writes go through the keyfile
// backend of settings_file_backend.hpp: one the file cannot take whole
// fails with Unwritable, one over a file that does not read with
// Unreadable, and either leaves the file as it was.
class ClientSettings final : public SettingsStore {
public:
  ClientSettings(Ref<GSettingsSchema> schema, Ref<GSettings> settings);

  vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> list_settings() override;
  vesk::expected<SettingValue, SettingsStoreError> get_setting(std::string_view key) override;
  vesk::expected<void, SettingsStoreError> set_setting(std::string_view key,
                                                       SettingValue value) override;
  vesk::expected<bool, SettingsStoreError> setting_has_user_value(std::string_view key) override;
  // Never fails.
  vesk::expected<SettingsSubscription, SettingsStoreError>
  watch_settings(SettingChangeCallback callback) override;

  // One key as the interface needs it; UnknownKey when the schema lacks it.
  vesk::expected<SettingDescriptor, SettingsStoreError> describe_setting(std::string_view key);

  // The key's own value exactly as the store holds it, of whatever type,
  // for putting back later: none while the key is at its schema default.
  // UnknownKey when the schema lacks it.
  vesk::expected<std::optional<Ref<GVariant>>, SettingsStoreError>
  read_stored_user_value(std::string_view key);
  // Puts back what read_stored_user_value gave: the stored value itself, or
  // a reset to the schema default when there was none, written before it
  // returns. UnknownKey, NotWritable, InvalidValue when the value does not
  // fit the key, or Unreadable or Unwritable when the file cannot take it.
  vesk::expected<void, SettingsStoreError>
  put_back_user_value(std::string_view key, const std::optional<Ref<GVariant>>& stored);

private:
  // One watch_settings callback and the handler it has on settings_.
  struct Watch;

  Ref<GSettingsSchema> schema_;
  Ref<GSettings> settings_;
};

// Opens the daemon's schema from GLib's default schema source on the
// keyfile that keyfile_settings_path gives for `environment`, creating the
// keyfile's directory (mode 0777 before the umask). A keyfile that is a
// symbolic link is opened as the file the link leads to, so that writes go
// there and the link stays. The keyfile is read by GLib's key file rules
// before the backend opens it. Errors: SchemaUnavailable (no schema
// source, or no such schema: the directory is made all the same), Open
// ("neither DRUP_USER_COMMON nor HOME is set", "cannot follow {path}:
// {error}" for a link that leads nowhere readable or in a loop, "cannot
// create {dir}: {error} (os error {n})", "{path} is not valid UTF-8", with
// the path's bad bytes shown as U+FFFD), Unreadable (the file is there but
// cannot be read or does not parse: its line and what to do; the file is
// left as it is and nothing is created). Any thread (`environment` is
// called on it); the store then belongs to it.
vesk::expected<std::unique_ptr<ClientSettings>, SettingsStoreError>
open_settings_store(const EnvironmentLookup& environment);
// The same over `source` (null: there is none) and `environment`, for tests
// that bring schemas of their own.
vesk::expected<std::unique_ptr<ClientSettings>, SettingsStoreError>
open_settings_store_from(GSettingsSchemaSource* source, const EnvironmentLookup& environment);

// In keyfile mode (GSETTINGS_BACKEND exactly "keyfile") GLib's default
// settings backend, which the desktop adapters write through, works on the
// same file as the store. When that file is there but does not read,
// switches this process's default backend to GLib's read-only "null" one
// (writes through it then fail as not writable) by setting
// GSETTINGS_BACKEND to "null" in the process environment, and gives the
// explanation; otherwise changes nothing. The programs the process starts
// get the user's value all the same (keep_for_started_programs, with the
// value `environment` gives). The stores are opened over a capture of `environment` taken
// before this call (capture_settings_environment), never over the changed
// variable. Only before anything in the process has used GSettings: GLib
// picks its default backend once. Main thread, at start-up.
std::optional<std::string> protect_shared_keyfile(const EnvironmentLookup& environment);

// open_settings_store over `environment` as the persistence worker's
// factory: each call opens a store of its own on the calling thread.
SettingsStoreFactory settings_store_factory(EnvironmentLookup environment);

// open_settings_store over `environment` behind a shared handle, or none
// when it fails (the error is dropped). Main thread.
std::shared_ptr<SettingsStore> open_shared_settings_store(const EnvironmentLookup& environment);

// A schema key's range: the nicks of an enumerated key, the two ends of a
// numeric range, or Any (no range, "type" and "flags" ranges, or one that
// cannot be read). Pure.
SettingRange decode_setting_range(GSettingsSchemaKey* key);

// Converts a value of `key`: i and u to Integer, b to Boolean, an array of
// strings to List, a string to Choice under a Choices range and to Text
// otherwise; any other type is InvalidValue "unsupported GVariant type
// {type}". Pure.
vesk::expected<SettingValue, SettingsStoreError>
setting_value_from_variant(GVariant* value, const SettingRange& range, std::string_view key);

} // namespace vesk
