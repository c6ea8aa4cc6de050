// ProbeStore: one optional text behind the settings store port.
#include "probes/probe_store.hpp"

namespace vesk {

// Reading, writing and the user-value check all go through one heap-held optional that starts
// without a value; copying the store copies only the pointer to it.
ProbeStore::ProbeStore() : text_(std::make_shared<std::optional<std::string>>()) {}

vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> ProbeStore::list_settings() {
  return std::vector<SettingDescriptor>{};
}

vesk::expected<SettingValue, SettingsStoreError> ProbeStore::get_setting(std::string_view) {
  // A stored empty text and no text read the same here; setting_has_user_value tells them apart.
  return SettingValue::text(text_->value_or(""));
}

vesk::expected<void, SettingsStoreError> ProbeStore::set_setting(std::string_view,
                                                                 SettingValue value) {
  // A value of another kind leaves the earlier text in place and still reports success.
  if (const std::string* text = value.if_text())
    *text_ = *text;
  return {};
}

vesk::expected<bool, SettingsStoreError> ProbeStore::setting_has_user_value(std::string_view) {
  return text_->has_value();
}

vesk::expected<SettingsSubscription, SettingsStoreError>
ProbeStore::watch_settings(SettingChangeCallback) {
  return vesk::unexpected(SettingsStoreError::open("the probe store has no subscriptions"));
}

} // namespace vesk
