// The settings store's error texts.
#include "settings/settings_store.hpp"

#include "platform-core/text.hpp"
#include "settings/dictation_schema.hpp"

#include <system_error>

namespace vesk {

// Builds the store's errors and turns them into display text. Each factory sets the kind and just
// the fields that message() reads for it, so a new field or wording has to change in both places.
// The settings model copies that text into its Failed state, and SettingFailedEvent passes it on
// to observers.
SettingsStoreError SettingsStoreError::schema_unavailable() {
  SettingsStoreError error;
  error.kind = Kind::SchemaUnavailable;
  error.schema = dictation_schema::schema_id;
  error.detail = std::string("The ") + dictation_schema::schema_id +
                 " schema is not installed. Reinstall the vesk-config package, then restart "
                 "Vesk Settings.";
  return error;
}

// prepare_setting_write also returns this for any key while the model is not Loaded, since no row
// is found then.
SettingsStoreError SettingsStoreError::unknown_key(std::string key) {
  SettingsStoreError error;
  error.kind = Kind::UnknownKey;
  error.key = std::move(key);
  return error;
}

SettingsStoreError SettingsStoreError::not_writable(std::string key) {
  SettingsStoreError error;
  error.kind = Kind::NotWritable;
  error.key = std::move(key);
  return error;
}

SettingsStoreError SettingsStoreError::invalid_value(std::string key, std::string detail) {
  SettingsStoreError error;
  error.kind = Kind::InvalidValue;
  error.key = std::move(key);
  error.detail = std::move(detail);
  return error;
}

// The persistence worker reuses this kind for a closed queue and for an exception thrown during a
// write.
SettingsStoreError SettingsStoreError::open(std::string detail) {
  SettingsStoreError error;
  error.kind = Kind::Open;
  error.detail = std::move(detail);
  return error;
}

SettingsStoreError SettingsStoreError::unreadable(std::string detail) {
  SettingsStoreError error;
  error.kind = Kind::Unreadable;
  error.detail = std::move(detail);
  return error;
}

SettingsStoreError SettingsStoreError::unwritable(std::string path, int os_error) {
  SettingsStoreError error;
  error.kind = Kind::Unwritable;
  // For this kind detail holds the bare path, not a sentence; message() adds the words around it.
  error.detail = std::move(path);
  error.os_error = os_error;
  return error;
}

std::string SettingsStoreError::message() const {
  switch (kind) {
  case Kind::SchemaUnavailable:
    return "GSettings schema " + schema + " is unavailable. " + detail;
  case Kind::UnknownKey:
    return "settings key is not declared by the schema: " + key;
  case Kind::NotWritable:
    return "settings key is not writable: " + key;
  case Kind::InvalidValue:
    return "invalid value for " + key + ": " + detail;
  case Kind::Open:
    return "cannot open the Vesk settings store: " + detail;
  case Kind::Unreadable:
    return "cannot read the settings file: " + detail;
  case Kind::Unwritable:
    // A path may hold bytes that are not UTF-8, hence the conversion. On Linux, os_error 13 ends
    // the text with "Permission denied (os error 13)".
    return "the settings file " + utf8_lossy(detail) +
           " could not be written: " + std::system_category().message(os_error) + " (os error " +
           std::to_string(os_error) + ")";
  }
  // Reached only by a kind without a case above.
  return {};
}

} // namespace vesk
