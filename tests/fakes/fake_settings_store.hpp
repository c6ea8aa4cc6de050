// A settings store in memory for the tests of the settings model, the
// persistence worker and the General tab: scripted descriptors, values and
// refusals, a record of every write and the thread it ran on, a gate that
// holds writes back, and change notices sent when the test says so.
#pragma once

#include "settings/settings_store.hpp"
#include "thread_gate.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

class FakeSettingsStore final : public SettingsStore {
public:
  struct Write {
    std::string key;
    SettingValue value;
    std::thread::id thread;
  };

  // What the store answers; tests set these before handing the store over.
  std::vector<SettingDescriptor> descriptors;
  std::optional<SettingsStoreError> list_error;
  std::optional<SettingsStoreError> watch_error;
  std::map<std::string, SettingsStoreError> refusals; // set_setting of these keys fails
  std::set<std::string> user_value_errors;            // has_user_value of these keys fails

  vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> list_settings() override {
    if (list_error)
      return vesk::unexpected(*list_error);
    return descriptors;
  }

  vesk::expected<SettingValue, SettingsStoreError> get_setting(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end())
      return vesk::unexpected(SettingsStoreError::unknown_key(std::string(key)));
    return it->second;
  }

  vesk::expected<void, SettingsStoreError> set_setting(std::string_view key,
                                                       SettingValue value) override {
    if (gate_)
      gate_->wait();
    std::lock_guard lock(mutex_);
    writes_.push_back(Write{std::string(key), value, std::this_thread::get_id()});
    if (auto it = refusals.find(std::string(key)); it != refusals.end())
      return vesk::unexpected(it->second);
    values_.insert_or_assign(std::string(key), value);
    user_values_.insert(std::string(key));
    return {};
  }

  vesk::expected<bool, SettingsStoreError> setting_has_user_value(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (user_value_errors.count(std::string(key)))
      return vesk::unexpected(SettingsStoreError::unknown_key(std::string(key)));
    return user_values_.count(std::string(key)) > 0;
  }

  vesk::expected<SettingsSubscription, SettingsStoreError>
  watch_settings(SettingChangeCallback callback) override {
    if (watch_error)
      return vesk::unexpected(*watch_error);
    auto slot = std::make_shared<SettingChangeCallback>(std::move(callback));
    watchers_.push_back(slot);
    std::weak_ptr<SettingChangeCallback> weak = slot;
    return SettingsSubscription([this, weak] {
      if (auto alive = weak.lock())
        std::erase(watchers_, alive);
    });
  }

  // A descriptor with its current value stored (as a user value when
  // `user_value`), added to the listing.
  void add(SettingDescriptor descriptor, bool user_value = false) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(descriptor.key.str(), descriptor.current);
    if (user_value)
      user_values_.insert(descriptor.key.str());
    descriptors.push_back(std::move(descriptor));
  }

  // Stores `value` as a change made elsewhere, without telling anyone.
  void store(const std::string& key, SettingValue value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    user_values_.insert(key);
  }

  // Sends a change notice of the key's stored value to every watcher, as
  // the main context would.
  void notify(const std::string& key) {
    SettingValue value = *get_setting(key);
    const SettingChange change{SettingKey::from_schema(key), std::move(value)};
    for (const auto& watcher : std::vector(watchers_))
      (*watcher)(change);
  }

  // Holds every write until the gate opens (any thread).
  void hold_writes(std::shared_ptr<Gate> gate) { gate_ = std::move(gate); }

  std::vector<Write> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::size_t watcher_count() const { return watchers_.size(); }

private:
  mutable std::mutex mutex_;
  std::map<std::string, SettingValue> values_;
  std::set<std::string> user_values_;
  std::vector<Write> writes_;
  std::vector<std::shared_ptr<SettingChangeCallback>> watchers_;
  std::shared_ptr<Gate> gate_;
};

// A descriptor as a schema would give it: `current` starts at the default.
inline SettingDescriptor descriptor(std::string key, SettingValue default_value,
                                    SettingRange range = SettingRange::any(),
                                    bool writable = true) {
  SettingValue current = default_value;
  return SettingDescriptor{SettingKey::from_schema(std::move(key)),
                           std::nullopt,
                           std::nullopt,
                           std::move(default_value),
                           std::move(current),
                           std::move(range),
                           writable};
}

} // namespace vesk::test
