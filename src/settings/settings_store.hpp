// The port to the dictation daemon's settings, with its error and the change
// notices a watch reports.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/subscription.hpp"
#include "settings/setting_descriptor.hpp"
#include "settings/setting_value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct SettingsStoreError {
  enum class Kind {
    SchemaUnavailable,
    UnknownKey,
    NotWritable,
    InvalidValue,
    Open,
    Unreadable,
    Unwritable,
  };

  Kind kind = Kind::Open;
  // SchemaUnavailable: the schema id.
  std::string schema;
  // UnknownKey, NotWritable, InvalidValue: the key.
  std::string key;
  // SchemaUnavailable, InvalidValue, Open, Unreadable: the explanation;
  // Unwritable: the file.
  std::string detail;
  // Unwritable: the system's error number (errno) of the failed step.
  int os_error = 0;

  // The daemon's schema is not installed (the fixed explanation).
  static SettingsStoreError schema_unavailable();
  static SettingsStoreError unknown_key(std::string key);
  static SettingsStoreError not_writable(std::string key);
  static SettingsStoreError invalid_value(std::string key, std::string detail);
  static SettingsStoreError open(std::string detail);
  // The keyfile is there but does not read: GLib would take it as empty and
  // replace it on the first write, so nothing may be written to it.
  static SettingsStoreError unreadable(std::string detail);
  // The keyfile could not take the write whole (no room on the disk, a
  // read-only or immutable file or folder, an I/O error): it is byte for
  // byte as it was.
  static SettingsStoreError unwritable(std::string path, int os_error);

  // The display text, such as "invalid value for sounds: value has the
  // wrong schema type", "cannot open the Vesk settings store: {detail}" or
  // "the settings file {path} could not be written: No space left on device
  // (os error 28)".
  // Not translated: it is shown after a translated lead-in.
  std::string message() const;

  bool operator==(const SettingsStoreError&) const = default;
};

// What a watch reports: a key and its new value, converted with the key's
// range.
struct SettingChange {
  SettingKey key;
  SettingValue value;
  // Whether the store holds a value of its own for the key, when the store
  // read it with the value (what setting_has_user_value would answer then);
  // none when it did not. Reading a stored value again can cost as much as
  // the notice itself: a long list is parsed from its text each time.
  std::optional<bool> has_user_value;

  bool operator==(const SettingChange&) const = default;
};

using SettingChangeCallback = std::function<void(const SettingChange&)>;

// The handle of a watch: dropping it (or unsubscribing) ends the watch, and
// no callback runs after that.
using SettingsSubscription = Subscription;

// The daemon's settings. A store is confined to the thread that opened it;
// every operation runs there and blocks only for a local file.
class SettingsStore {
public:
  virtual ~SettingsStore() = default;

  // Every key of a supported type, described, in byte order of the keys.
  virtual vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> list_settings() = 0;
  virtual vesk::expected<SettingValue, SettingsStoreError> get_setting(std::string_view key) = 0;
  // Checks the value against the schema before writing it.
  virtual vesk::expected<void, SettingsStoreError> set_setting(std::string_view key,
                                                               SettingValue value) = 0;
  // Whether the store holds a value of its own for the key (one equal to
  // the default counts) rather than the schema default.
  virtual vesk::expected<bool, SettingsStoreError> setting_has_user_value(std::string_view key) = 0;
  // Calls `callback` for every later change, on the opening thread, from
  // its main context, until the subscription ends.
  virtual vesk::expected<SettingsSubscription, SettingsStoreError>
  watch_settings(SettingChangeCallback callback) = 0;
};

// Opens a store, on the thread that calls it; used by the persistence
// worker to open its own.
using SettingsStoreFactory =
    std::function<vesk::expected<std::unique_ptr<SettingsStore>, SettingsStoreError>()>;

} // namespace vesk
