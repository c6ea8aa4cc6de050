// ProbeStore: a settings store that keeps one text and answers every key
// with it, so that a self-check can run a window without the daemon's
// schema.
#pragma once

#include "settings/settings_store.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vesk {

// Shared by handle: copies see the same text. Single-threaded (main thread).
class ProbeStore final : public SettingsStore {
public:
  ProbeStore();

  // No settings.
  vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> list_settings() override;
  // The stored text, the empty text when none is stored; the key is not
  // looked at.
  vesk::expected<SettingValue, SettingsStoreError> get_setting(std::string_view key) override;
  // A Text replaces the stored text; any other kind is dropped. Never fails.
  vesk::expected<void, SettingsStoreError> set_setting(std::string_view key,
                                                       SettingValue value) override;
  // Whether a text is stored.
  vesk::expected<bool, SettingsStoreError> setting_has_user_value(std::string_view key) override;
  // Always fails: the probe store notifies nobody.
  vesk::expected<SettingsSubscription, SettingsStoreError>
  watch_settings(SettingChangeCallback callback) override;

  // The stored text, for the probe's own checks.
  std::optional<std::string> stored_text() const { return *text_; }

private:
  std::shared_ptr<std::optional<std::string>> text_;
};

} // namespace vesk
