// The settings model: loading, the General order, effective values, writes
// and their answers, and changes reported by the store.
#include "settings/settings_model.hpp"

#include "settings/dictation_schema.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesk {

SettingValue SettingWriteState::last_persisted() const {
  std::lock_guard lock(mutex_);
  return last_persisted_;
}

void SettingWriteState::set_last_persisted(SettingValue value) {
  std::lock_guard lock(mutex_);
  last_persisted_ = std::move(value);
}

SettingWriteOutcome SettingWriteOutcome::written(SettingValue value) {
  return SettingWriteOutcome{Kind::Written, std::move(value), std::nullopt};
}

SettingWriteOutcome SettingWriteOutcome::superseded() {
  return SettingWriteOutcome{Kind::Superseded, std::nullopt, std::nullopt};
}

SettingWriteOutcome SettingWriteOutcome::failed(SettingsStoreError error) {
  return SettingWriteOutcome{Kind::Failed, std::nullopt, std::move(error)};
}

int general_setting_rank(std::string_view key) {
  namespace k = dictation_schema;
  static constexpr const char* order[] = {k::streaming_mode, k::hud_style,       k::sounds,
                                          k::sound_set,      k::silence_timeout, k::vocabulary};
  for (int rank = 0; rank < 6; ++rank)
    if (key == order[rank])
      return rank;
  return 6;
}

std::string choice_label(std::string_view nick) {
  struct Label {
    const char* nick;
    const char* label;
  };
  static constexpr Label labels[] = {
      {"streaming", N_("As you speak")},
      {"batch", N_("When you stop")},
      {"ribbon", N_("Ribbon")},
      {"bar", N_("Default")},
      {"vumeter", N_("VU meter")},
      {"hum", N_("Voice")},
      {"tine", N_("Chime")},
      {"marimba", N_("Marimba")},
      {"drop", N_("Water")},
      {"radio", N_("Radio")},
      {"koto", N_("Strings")},
      {"vesk", N_("Bird")},
  };
  for (const Label& entry : labels)
    if (nick == entry.nick)
      return _(entry.label);
  return std::string(nick);
}

SettingsModel::SettingsModel(std::shared_ptr<SettingsStore> store)
    : store_(std::move(store)), write_lock_(std::make_shared<std::mutex>()) {}

SettingsModel::~SettingsModel() = default;

std::shared_ptr<SettingsModel>
SettingsModel::load_settings_model(std::shared_ptr<SettingsStore> store) {
  std::shared_ptr<SettingsModel> model(new SettingsModel(std::move(store)));
  auto listed = model->store_->list_settings();
  if (!listed) {
    model->state_ = SettingsState{SettingsState::Kind::Failed, {}, listed.error().message()};
    return model;
  }
  if (listed->empty()) {
    model->state_ = SettingsState{SettingsState::Kind::Empty, {}, {}};
    return model;
  }
  std::stable_sort(listed->begin(), listed->end(),
                   [](const SettingDescriptor& a, const SettingDescriptor& b) {
                     return general_setting_rank(a.key.str()) < general_setting_rank(b.key.str());
                   });
  std::vector<SettingRow> rows;
  rows.reserve(listed->size());
  for (SettingDescriptor& descriptor : *listed) {
    const bool has_user_value = model->store_has_user_value(descriptor.key.str());
    SettingValue shown = descriptor.current;
    rows.push_back(SettingRow{std::move(descriptor), std::move(shown), false, has_user_value});
  }
  model->state_ = SettingsState{SettingsState::Kind::Loaded, std::move(rows), {}};

  // The watch holds the model weakly: dropping the model ends the watch.
  std::weak_ptr<SettingsModel> weak = model;
  auto subscription = model->store_->watch_settings([weak](const SettingChange& change) {
    if (auto alive = weak.lock())
      alive->handle_setting_change(change);
  });
  if (!subscription) {
    model->state_ = SettingsState{SettingsState::Kind::Failed, {}, subscription.error().message()};
    return model;
  }
  model->subscription_ = std::move(*subscription);
  return model;
}

SettingsState SettingsModel::settings_state_copy() const {
  return state_;
}

const SettingRow* SettingsModel::row_for(std::string_view key) const {
  if (state_.kind != SettingsState::Kind::Loaded)
    return nullptr;
  for (const SettingRow& row : state_.rows)
    if (row.descriptor.key.str() == key)
      return &row;
  return nullptr;
}

SettingRow* SettingsModel::row_for(std::string_view key) {
  return const_cast<SettingRow*>(std::as_const(*this).row_for(key));
}

std::optional<SettingRow> SettingsModel::find_setting(std::string_view key) const {
  if (const SettingRow* row = row_for(key))
    return *row;
  return std::nullopt;
}

std::optional<SettingValue> SettingsModel::effective_setting_value(std::string_view key) const {
  const SettingRow* row = row_for(key);
  if (!row)
    return std::nullopt;
  if (key == dictation_schema::streaming_mode && !row->has_user_value)
    return SettingValue::choice(streaming_support_.value_or(true)
                                    ? dictation_schema::streaming_choice
                                    : dictation_schema::batch_choice);
  return row->shown;
}

void SettingsModel::set_model_streaming_support(std::optional<bool> supported) {
  if (supported == streaming_support_)
    return;
  streaming_support_ = supported;
  if (const SettingRow* row = row_for(dictation_schema::streaming_mode))
    refresh_setting_row(dictation_schema::streaming_mode, row->pending);
}

void SettingsModel::observe_settings_model(SettingsObserver observer) {
  if (notifying_ > 0) {
    std::fputs("settings observers are registered outside their notifications\n", stderr);
    std::abort();
  }
  observers_.push_back(std::move(observer));
}

std::uint64_t SettingsModel::current_generation(const std::string& key) const {
  auto it = write_states_.find(key);
  return it == write_states_.end() ? 0 : it->second->generation();
}

std::pair<std::uint64_t, std::shared_ptr<SettingWriteState>>
SettingsModel::next_write_generation(const std::string& key) {
  auto it = write_states_.find(key);
  if (it == write_states_.end()) {
    const SettingRow* row = row_for(key);
    SettingValue persisted = row ? row->shown : SettingValue::text("");
    it =
        write_states_.emplace(key, std::make_shared<SettingWriteState>(std::move(persisted))).first;
  }
  return {it->second->next_generation(), it->second};
}

bool SettingsModel::store_has_user_value(const std::string& key) {
  // An error counts as a stored value: the row then never shows a default
  // that the user may have changed.
  return store_->setting_has_user_value(key).value_or(true);
}

void SettingsModel::store_row_value(const std::string& key, SettingValue value, bool pending) {
  if (SettingRow* row = row_for(key)) {
    row->shown = std::move(value);
    row->pending = pending;
  }
  refresh_setting_row(key, pending);
}

void SettingsModel::refresh_setting_row(const std::string& key, bool pending) {
  if (auto value = effective_setting_value(key))
    notify_setting_observers(SettingValueEvent{key, std::move(*value), pending});
}

void SettingsModel::notify_setting_observers(const SettingWriteEvent& event) {
  // Observers may drop the last outside reference to the model.
  auto keep_alive = shared_from_this();
  ++notifying_;
  for (std::size_t i = 0; i < observers_.size(); ++i) {
    const SettingWriteEvent copy = event;
    observers_[i](copy);
  }
  --notifying_;
}

vesk::expected<SettingWriteRequest, SettingsStoreError>
SettingsModel::prepare_setting_write(std::string_view key, SettingValue value) {
  SettingRow* row = row_for(key);
  const std::string name(key);
  if (!row)
    return vesk::unexpected(SettingsStoreError::unknown_key(name));
  if (!row->descriptor.writable)
    return vesk::unexpected(SettingsStoreError::not_writable(name));
  SettingValue previous = row->shown;
  auto [generation, state] = next_write_generation(name);
  row->has_user_value = true;
  in_flight_[name].push_back(InFlight{generation, value, false});
  SettingWriteRequest request{name,        std::move(previous), value, std::move(state),
                              write_lock_, generation};
  store_row_value(name, std::move(value), true);
  return request;
}

void SettingsModel::apply_setting_write_outcome(const SettingWriteRequest& request,
                                                const SettingWriteOutcome& outcome) {
  const std::string& key = request.key;
  const std::uint64_t current = current_generation(key);

  // Whether this write's change notice already came while a newer edit of
  // the key was pending; the entry leaves with the answer.
  bool echo_seen_early = false;
  if (auto flights = in_flight_.find(key); flights != in_flight_.end()) {
    auto& list = flights->second;
    auto it = std::find_if(list.begin(), list.end(), [&](const InFlight& flight) {
      return flight.generation == request.generation;
    });
    if (it != list.end()) {
      echo_seen_early = it->echo_seen;
      list.erase(it);
    }
    if (list.empty())
      in_flight_.erase(flights);
  }

  if (outcome.kind == SettingWriteOutcome::Kind::Written && outcome.value) {
    const SettingRow* row = row_for(key);
    const bool pending = row && row->pending;
    if (current == request.generation || pending) {
      std::optional<std::uint64_t> removed;
      if (auto it = confirmed_generations_.find(key); it != confirmed_generations_.end()) {
        // A stale answer takes only a confirmation of its own (or an older
        // one): a newer write's confirmation waits for that write's answer.
        if (current == request.generation || it->second <= request.generation) {
          removed = it->second;
          confirmed_generations_.erase(it);
        }
      }
      if (removed == request.generation || echo_seen_early) {
        // The notice of this write came already. The store reports a key
        // only when its text changed at a reload, so the notices of earlier
        // writes still expected were folded into it and never come.
        expected_echoes_.erase(key);
      } else {
        expected_echoes_[key].push_back(*outcome.value);
      }
    }
  }

  if (current != request.generation)
    return;
  switch (outcome.kind) {
  case SettingWriteOutcome::Kind::Superseded:
    return;
  case SettingWriteOutcome::Kind::Written:
    store_row_value(key, outcome.value.value_or(request.value), false);
    return;
  case SettingWriteOutcome::Kind::Failed: {
    const bool has_user_value = store_has_user_value(key);
    if (SettingRow* row = row_for(key))
      row->has_user_value = has_user_value;
    store_row_value(key, request.write_state->last_persisted(), false);
    // A failed outcome always says why; an empty Open error stands in.
    notify_setting_observers(
        SettingFailedEvent{key, outcome.error.value_or(SettingsStoreError::open(""))});
    return;
  }
  }
}

void SettingsModel::handle_setting_change(const SettingChange& change) {
  const std::string& key = change.key.str();

  // 1. The echo of a write this model made. Notices of quick writes can be
  // folded into one for the last value, so a match also drops the echoes
  // recorded before it: they would never come and would later swallow a
  // change made elsewhere.
  if (auto it = expected_echoes_.find(key); it != expected_echoes_.end()) {
    auto& echoes = it->second;
    auto match = std::find(echoes.begin(), echoes.end(), change.value);
    if (match != echoes.end()) {
      echoes.erase(echoes.begin(), match + 1);
      if (echoes.empty())
        expected_echoes_.erase(it);
      return;
    }
  }

  SettingRow* row = row_for(key);
  if (!row)
    return;

  // 2. The notice of the pending write itself, before its answer.
  if (row->pending && row->shown == change.value) {
    confirmed_generations_[key] = current_generation(key);
    return;
  }

  // 3. The notice of an earlier write of this model, still unanswered,
  // while a newer edit is pending: taking it for a change made elsewhere
  // would undo the newer edit.
  if (row->pending) {
    if (auto flights = in_flight_.find(key); flights != in_flight_.end()) {
      const std::uint64_t current = current_generation(key);
      for (InFlight& flight : flights->second) {
        if (!flight.echo_seen && flight.generation < current && flight.value == change.value) {
          flight.echo_seen = true;
          return;
        }
      }
    }
  }

  // 4. A change made elsewhere: it supersedes any write of the key still
  // queued or in flight.
  auto [generation, state] = next_write_generation(key);
  (void)generation;
  state->set_last_persisted(change.value);
  const bool has_user_value =
      change.has_user_value ? *change.has_user_value : store_has_user_value(key);
  if (SettingRow* changed = row_for(key))
    changed->has_user_value = has_user_value;
  store_row_value(key, change.value, false);
}

} // namespace vesk
