// The main thread's picture of the daemon's settings for the General tab:
// rows in the General order, the values they show, pending writes, the
// answers of the persistence worker and changes made elsewhere.
#pragma once

#include "platform-core/expected.hpp"
#include "settings/setting_descriptor.hpp"
#include "settings/setting_value.hpp"
#include "settings/settings_store.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// Per key, shared between the model (main thread) and the persistence
// worker: the generation, which every edit and every outside change raises,
// and the last value known to be stored.
class SettingWriteState {
public:
  explicit SettingWriteState(SettingValue last_persisted)
      : last_persisted_(std::move(last_persisted)) {}

  std::uint64_t generation() const { return generation_.load(); }
  std::uint64_t next_generation() { return ++generation_; }
  SettingValue last_persisted() const;
  void set_last_persisted(SettingValue value);

private:
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  SettingValue last_persisted_;
};

// One write, as the worker receives it.
struct SettingWriteRequest {
  std::string key;
  // What the row showed before the edit.
  SettingValue previous;
  SettingValue value;
  std::shared_ptr<SettingWriteState> write_state;
  // The model's lock, held by the worker around each write.
  std::shared_ptr<std::mutex> write_lock;
  // The key's generation after this edit.
  std::uint64_t generation = 0;
};

// The worker's answer to one request.
struct SettingWriteOutcome {
  enum class Kind { Written, Superseded, Failed };
  Kind kind = Kind::Superseded;
  // Written: the value now stored.
  std::optional<SettingValue> value;
  // Failed: why.
  std::optional<SettingsStoreError> error;

  static SettingWriteOutcome written(SettingValue value);
  static SettingWriteOutcome superseded();
  static SettingWriteOutcome failed(SettingsStoreError error);

  bool operator==(const SettingWriteOutcome&) const = default;
};

// What observers hear. A row now shows `value` (the streaming-mode rule
// applied); `pending` tells whether a write of it is in flight.
struct SettingValueEvent {
  std::string key;
  SettingValue value;
  bool pending = false;
  bool operator==(const SettingValueEvent&) const = default;
};
// A write of the key failed; always follows the Value event that put the
// row back.
struct SettingFailedEvent {
  std::string key;
  SettingsStoreError error;
  // The store error's display text.
  std::string message() const { return error.message(); }
  bool operator==(const SettingFailedEvent&) const = default;
};
using SettingWriteEvent = std::variant<SettingValueEvent, SettingFailedEvent>;

using SettingsObserver = std::function<void(const SettingWriteEvent&)>;

struct SettingRow {
  // As listed; its `current` is not updated later.
  SettingDescriptor descriptor;
  // What the row shows, before the streaming-mode rule.
  SettingValue shown;
  // A write of `shown` is in flight.
  bool pending = false;
  // The store holds a value of its own for the key.
  bool has_user_value = false;

  bool operator==(const SettingRow&) const = default;
};

struct SettingsState {
  enum class Kind { Loading, Empty, Loaded, Failed };
  Kind kind = Kind::Loading;
  // Loaded: the rows in General order.
  std::vector<SettingRow> rows;
  // Failed: the store error's display text.
  std::string message;
};

// The place of a key in the General order: streaming-mode 0, hud-style 1,
// sounds 2, sound-set 3, silence-timeout 4, vocabulary 5, any other key 6.
int general_setting_rank(std::string_view key);

// The user-visible, translated label of a choice nick ("streaming" is "As
// you speak"); a nick without a label of its own is given back unchanged.
std::string choice_label(std::string_view nick);

// Main thread only, shared by the General tab's rows and the waiting tasks
// of writes. Observers may read the model while they are told of a change
// but may not register observers then (that aborts).
class SettingsModel : public std::enable_shared_from_this<SettingsModel> {
public:
  // Lists the store once (state Empty, Loaded or Failed) and, when loaded,
  // watches it. Sends no event.
  static std::shared_ptr<SettingsModel> load_settings_model(std::shared_ptr<SettingsStore> store);

  ~SettingsModel();
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  SettingsState settings_state_copy() const;
  std::optional<SettingRow> find_setting(std::string_view key) const;
  // What the key's row shows: for streaming-mode without a user value,
  // "streaming" unless the active model cannot stream; none without a row.
  std::optional<SettingValue> effective_setting_value(std::string_view key) const;
  // Whether the active model supports streaming (none: not known).
  void set_model_streaming_support(std::optional<bool> supported);
  void observe_settings_model(SettingsObserver observer);

  // Starts an edit: the row shows `value` at once as pending (observers
  // hear it) and the request for the worker is given back. UnknownKey
  // without a row, NotWritable for a read-only key; neither changes
  // anything.
  vesk::expected<SettingWriteRequest, SettingsStoreError>
  prepare_setting_write(std::string_view key, SettingValue value);
  // Takes the worker's answer to `request` over.
  void apply_setting_write_outcome(const SettingWriteRequest& request,
                                   const SettingWriteOutcome& outcome);
  // A change the store reported: the echo of one of this model's writes, or
  // a change made elsewhere.
  void handle_setting_change(const SettingChange& change);

  // The shared write lock handed to every request.
  const std::shared_ptr<std::mutex>& write_lock() const { return write_lock_; }

private:
  explicit SettingsModel(std::shared_ptr<SettingsStore> store);

  SettingRow* row_for(std::string_view key);
  const SettingRow* row_for(std::string_view key) const;
  std::pair<std::uint64_t, std::shared_ptr<SettingWriteState>>
  next_write_generation(const std::string& key);
  std::uint64_t current_generation(const std::string& key) const;
  bool store_has_user_value(const std::string& key);
  void store_row_value(const std::string& key, SettingValue value, bool pending);
  void refresh_setting_row(const std::string& key, bool pending);
  void notify_setting_observers(const SettingWriteEvent& event);

  // A write of this model that has not been answered yet.
  struct InFlight {
    std::uint64_t generation;
    SettingValue value;
    bool echo_seen = false; // its change notice came before its answer
  };

  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<std::mutex> write_lock_;
  SettingsState state_;
  std::map<std::string, std::shared_ptr<SettingWriteState>, std::less<>> write_states_;
  std::map<std::string, std::uint64_t, std::less<>> confirmed_generations_;
  std::map<std::string, std::vector<SettingValue>, std::less<>> expected_echoes_;
  std::map<std::string, std::deque<InFlight>, std::less<>> in_flight_;
  std::vector<SettingsObserver> observers_;
  int notifying_ = 0;
  std::optional<SettingsSubscription> subscription_;
  std::optional<bool> streaming_support_;
};

} // namespace vesk
