// The settings model: loading and the General order, the streaming-mode
// rule, writes with their answers, and telling the echoes of its own writes
// from changes made elsewhere.
#include "settings/settings_model.hpp"

#include "fake_settings_store.hpp"
#include "printers.hpp"
#include "settings/settings_persistence_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Both helpers return the variant type the observer receives, so expected events compare directly
// with recorded ones.
SettingWriteEvent value_event(std::string key, SettingValue value, bool pending) {
  return SettingValueEvent{std::move(key), std::move(value), pending};
}
SettingWriteEvent failed_event(std::string key, SettingsStoreError error) {
  return SettingFailedEvent{std::move(key), std::move(error)};
}

std::vector<std::string> row_keys(const SettingsModel& model) {
  std::vector<std::string> keys;
  for (const SettingRow& row : model.settings_state_copy().rows)
    keys.push_back(row.descriptor.key.str());
  return keys;
}

// The tests play the worker and the store's notices by hand: edit() changes the model, write()
// changes the store, apply_setting_write_outcome() delivers the answer and notify() delivers the
// notice. Since each step runs only when called, a test can put answers and notices in whatever
// order it wants to examine.
class SettingsModelTest : public ::testing::Test {
protected:
  // The model over `store_`, with every event it sends recorded.
  std::shared_ptr<SettingsModel> load() {
    // Settings have to be added to the store before this call, because the rows are listed while
    // the model loads.
    model_ = SettingsModel::load_settings_model(store_);
    model_->observe_settings_model([this](const SettingWriteEvent& e) { events_.push_back(e); });
    return model_;
  }

  // An edit, as a row makes it.
  SettingWriteRequest edit(const std::string& key, SettingValue value) {
    // Preparing the write already shows the new value as pending and sends an event. The returned
    // request carries what the later steps need: the previous value, the generation and the shared
    // write state.
    auto request = model_->prepare_setting_write(key, std::move(value));
    EXPECT_TRUE(request.has_value());
    return *request;
  }

  // The worker's write of `request` and its answer.
  SettingWriteOutcome write(const SettingWriteRequest& request) {
    // This runs on the calling thread and leaves the model alone until the test applies the
    // outcome. It sends no change notice either; a test sends that itself.
    return persist_setting_write(*store_, request);
  }

  // A change notice of what the store holds now.
  void notice(const std::string& key, SettingValue value) {
    // The value has to be stored before the notice goes out, as the notice tells what the store
    // holds at that moment. A value put in this way is not counted among the store's writes.
    store_->store(key, std::move(value));
    store_->notify(key);
  }

  // Taking the events also empties the record, so each expectation sees only what was sent since
  // the last call.
  std::vector<SettingWriteEvent> take_events() { return std::exchange(events_, {}); }

  std::shared_ptr<FakeSettingsStore> store_ = std::make_shared<FakeSettingsStore>();
  // This stays null until load() is called, and the tests that build their own models leave it so.
  std::shared_ptr<SettingsModel> model_;
  std::vector<SettingWriteEvent> events_;
};

// One store is taken through four loads: the listing fails, the listing is empty, the watch fails,
// and everything works. The injected errors stay in force until they are reset, which is why each
// is cleared before the next load.
TEST_F(SettingsModelTest, LoadingEndsEmptyLoadedOrFailedAndWatchesOnlyWhenLoaded) {
  store_->list_error = SettingsStoreError::schema_unavailable();
  auto failed = SettingsModel::load_settings_model(store_);
  EXPECT_EQ(failed->settings_state_copy().kind, SettingsState::Kind::Failed);
  EXPECT_EQ(failed->settings_state_copy().message,
            SettingsStoreError::schema_unavailable().message());
  EXPECT_EQ(store_->watcher_count(), 0u);

  store_->list_error.reset();
  auto empty = SettingsModel::load_settings_model(store_);
  EXPECT_EQ(empty->settings_state_copy().kind, SettingsState::Kind::Empty);
  EXPECT_EQ(store_->watcher_count(), 0u);
  // Looking up a key that has no row gives an empty answer, not an error.
  EXPECT_FALSE(empty->find_setting("sounds"));

  store_->add(descriptor("sounds", SettingValue::boolean(true)));
  // An empty store ends the load without a watch, so a setting had to be added above for this
  // error to be reached.
  store_->watch_error = SettingsStoreError::open("no watch");
  auto unwatched = SettingsModel::load_settings_model(store_);
  EXPECT_EQ(unwatched->settings_state_copy().kind, SettingsState::Kind::Failed);
  EXPECT_EQ(unwatched->settings_state_copy().message,
            "cannot open the Vesk settings store: no watch");
  // The listing succeeded here, yet its rows are dropped, so a failed state does not show settings
  // whose changes would go unnoticed.
  EXPECT_THAT(unwatched->settings_state_copy().rows, IsEmpty());

  store_->watch_error.reset();
  auto loaded = SettingsModel::load_settings_model(store_);
  EXPECT_EQ(loaded->settings_state_copy().kind, SettingsState::Kind::Loaded);
  EXPECT_EQ(store_->watcher_count(), 1u);
  // This drops the only handle the test holds, so the count reaches zero only if the watch does
  // not itself keep the model alive.
  loaded.reset();
  EXPECT_EQ(store_->watcher_count(), 0u) << "dropping the model ends its watch";
}

TEST_F(SettingsModelTest, RowsFollowTheGeneralOrderAndKeepTheStoresOrderOtherwise) {
  // The store lists by bytes.
  store_->add(descriptor("language", SettingValue::text("")), true);
  store_->add(descriptor("model", SettingValue::text("")));
  store_->add(descriptor("sounds", SettingValue::boolean(true)));
  store_->add(descriptor("streaming-mode", SettingValue::choice("streaming"),
                         SettingRange::choices({"streaming", "batch"})));
  store_->add(descriptor("vocabulary", SettingValue::list({})));
  // Asking whether "model" has a user value will now fail. The row must still load, and it counts
  // as set by the user.
  store_->user_value_errors = {"model"};
  load();
  // The ranks are 0 for streaming-mode, 2 for sounds and 5 for vocabulary, while language and
  // model share 6. The sort must be stable, so that those two keep the order in which the store
  // listed them.
  EXPECT_THAT(row_keys(*model_),
              ElementsAre("streaming-mode", "sounds", "vocabulary", "language", "model"));
  EXPECT_TRUE(model_->find_setting("language")->has_user_value);
  EXPECT_TRUE(model_->find_setting("model")->has_user_value) << "an error counts as a user value";
  EXPECT_FALSE(model_->find_setting("sounds")->has_user_value);
  EXPECT_THAT(take_events(), IsEmpty()) << "loading sends nothing";

  // Keys without a place of their own share rank 6, behind the named ones. The match is exact:
  // "Sounds" and "sounds " with a trailing blank both fall to 6.
  const struct {
    const char* key;
    int rank;
  } ranks[] = {{"streaming-mode", 0}, {"hud-style", 1},       {"sounds", 2},
               {"sound-set", 3},      {"silence-timeout", 4}, {"vocabulary", 5},
               {"language", 6},       {"Sounds", 6},          {"sounds ", 6}};
  for (const auto& c : ranks)
    EXPECT_EQ(general_setting_rank(c.key), c.rank) << c.key;
}

TEST_F(SettingsModelTest, StreamingModeWithoutAUserValueFollowsTheModelsSupport) {
  // The stored value is "batch" on purpose: the row has no user value, so what is shown must come
  // from the model's support and not from the store.
  store_->add(descriptor("streaming-mode", SettingValue::choice("batch"),
                         SettingRange::choices({"streaming", "batch"})));
  load();
  const SettingValue streaming = SettingValue::choice("streaming");
  const SettingValue batch = SettingValue::choice("batch");
  // Support is still unknown at this point, and unknown counts as streaming.
  EXPECT_EQ(model_->effective_setting_value("streaming-mode"), streaming);

  // Going from unknown to supported sends an event even though the shown value stays "streaming".
  // What triggers it is the change of support, not a change of value.
  model_->set_model_streaming_support(true);
  EXPECT_THAT(take_events(), ElementsAre(value_event("streaming-mode", streaming, false)));
  model_->set_model_streaming_support(true);
  EXPECT_THAT(take_events(), IsEmpty()) << "the same support again sends nothing";
  model_->set_model_streaming_support(false);
  EXPECT_THAT(take_events(), ElementsAre(value_event("streaming-mode", batch, false)));
  // Support can become unknown again, which brings back "streaming" after the "batch" of an
  // unsupported model.
  model_->set_model_streaming_support(std::nullopt);
  EXPECT_THAT(take_events(), ElementsAre(value_event("streaming-mode", streaming, false)));

  // Once the user chose, the stored choice is shown whatever the model can do.
  const auto request = edit("streaming-mode", batch);
  // Applying the written outcome settles the edit; from here on the row has a user value that the
  // support may not override.
  model_->apply_setting_write_outcome(request, write(request));
  take_events();
  model_->set_model_streaming_support(true);
  // The change of support still sends an event for the row, but it carries the stored choice.
  EXPECT_THAT(take_events(), ElementsAre(value_event("streaming-mode", batch, false)));
  EXPECT_EQ(model_->effective_setting_value("streaming-mode"), batch);
  // A key without a row has no effective value.
  EXPECT_FALSE(model_->effective_setting_value("hud-style"));
}

TEST_F(SettingsModelTest, AnEditShowsAtOnceAsPendingAndItsAnswerClearsIt) {
  store_->add(descriptor("sounds", SettingValue::boolean(true)));
  // The last argument makes the row read-only, which is what the second refusal below relies on.
  store_->add(descriptor("locked", SettingValue::boolean(true), SettingRange::any(), false));
  load();
  // A refused edit returns its error to the caller directly. No event is sent and the row does not
  // become pending, so there is nothing to undo.
  EXPECT_EQ(model_->prepare_setting_write("absent", SettingValue::boolean(false)).error(),
            SettingsStoreError::unknown_key("absent"));
  EXPECT_EQ(model_->prepare_setting_write("locked", SettingValue::boolean(false)).error(),
            SettingsStoreError::not_writable("locked"));
  EXPECT_THAT(take_events(), IsEmpty()) << "a refused edit changes nothing";

  const auto request = edit("sounds", SettingValue::boolean(false));
  // The request remembers the value that stood before the edit, although the row already shows the
  // new one.
  EXPECT_EQ(request.previous, SettingValue::boolean(true));
  // Generations tell a row's edits apart when their answers arrive; the first accepted edit gets
  // 1.
  EXPECT_EQ(request.generation, 1u);
  EXPECT_THAT(take_events(),
              ElementsAre(value_event("sounds", SettingValue::boolean(false), true)));
  EXPECT_TRUE(model_->find_setting("sounds")->pending);
  // The row counts as set by the user from the moment of the edit, before anything has been
  // written.
  EXPECT_TRUE(model_->find_setting("sounds")->has_user_value);

  // The answer sends the same value a second time, now without pending, so one edit that succeeds
  // gives two events.
  model_->apply_setting_write_outcome(request, write(request));
  EXPECT_THAT(take_events(),
              ElementsAre(value_event("sounds", SettingValue::boolean(false), false)));
  EXPECT_FALSE(model_->find_setting("sounds")->pending);
}

TEST_F(SettingsModelTest, AFailedWritePutsTheStoredValueBackAndThenTellsWhy) {
  store_->add(descriptor("language", SettingValue::text("en")), true);
  load();
  store_->refusals.emplace("language", SettingsStoreError::invalid_value(
                                           "language", "value is outside the schema range"));
  // The model accepts this value, because the refusal comes from the store and is met only when
  // the write runs.
  const auto request = edit("language", SettingValue::text("xx"));
  take_events();
  model_->apply_setting_write_outcome(request, write(request));
  // The order matters: the row goes from "xx" back to "en" first, so whoever shows the failure
  // already has the stored value on display.
  EXPECT_THAT(take_events(),
              ElementsAre(value_event("language", SettingValue::text("en"), false),
                          failed_event("language", SettingsStoreError::invalid_value(
                                                       "language", "value is outside the schema "
                                                                   "range"))));
  EXPECT_EQ(model_->find_setting("language")->shown, SettingValue::text("en"));
}

TEST_F(SettingsModelTest, TheNoticeOfAWriteIsSwallowedOnceBeforeOrAfterItsAnswer) {
  store_->add(descriptor("language", SettingValue::text("")));
  load();
  const SettingValue fr = SettingValue::text("fr");

  {
    SCOPED_TRACE("notice before the answer");
    const auto request = edit("language", fr);
    // The outcome is held back so that the notice can arrive between the write and its answer, as
    // can happen when both come from different sources.
    const auto outcome = write(request);
    take_events();
    // The notice carries "fr", the value still pending, so it is taken as the echo of this write.
    // It uses up the one echo that the write is owed.
    store_->notify("language");
    EXPECT_THAT(take_events(), IsEmpty()) << "no value without pending before the answer";
    model_->apply_setting_write_outcome(request, outcome);
    EXPECT_THAT(take_events(), ElementsAre(value_event("language", fr, false)));
    // The value is the same as the one shown, but no echo is owed any more, so the notice is
    // passed on as a change.
    store_->notify("language");
    EXPECT_THAT(take_events(), ElementsAre(value_event("language", fr, false)))
        << "a second notice is a change made elsewhere";
  }
  {
    SCOPED_TRACE("notice after the answer");
    const SettingValue de = SettingValue::text("de");
    const auto request = edit("language", de);
    // This time the answer comes first. The write is settled, yet its echo is still to come and
    // has to be remembered.
    model_->apply_setting_write_outcome(request, write(request));
    take_events();
    store_->notify("language");
    EXPECT_THAT(take_events(), IsEmpty());
    // With the echo used up by the notice before, this one is reported as a change.
    notice("language", fr);
    EXPECT_THAT(take_events(), ElementsAre(value_event("language", fr, false)));
  }
}

TEST_F(SettingsModelTest, QuickEditsAnsweredBeforeTheirNoticesSwallowEachNoticeOnce) {
  store_->add(descriptor("language", SettingValue::text("")));
  load();
  const SettingValue a = SettingValue::text("a"), b = SettingValue::text("b");
  // The worker wrote the first edit before the second came.
  const auto first = edit("language", a);
  // The write has to run before the second edit is made; after it, the first request would be
  // outdated and would not be written.
  const auto first_outcome = write(first);
  const auto second = edit("language", b);
  const auto second_outcome = write(second);
  // This answer belongs to the older generation, so it records an echo to expect but leaves the
  // row pending for "b".
  model_->apply_setting_write_outcome(first, first_outcome);
  EXPECT_TRUE(model_->find_setting("language")->pending);
  model_->apply_setting_write_outcome(second, second_outcome);
  take_events();
  EXPECT_FALSE(model_->find_setting("language")->pending);

  // The store already holds "b". Putting "a" back for a moment lets the two notices arrive with
  // the values and in the order of the two writes.
  store_->store("language", a);
  store_->notify("language");
  store_->store("language", b);
  store_->notify("language");
  EXPECT_THAT(take_events(), IsEmpty()) << "each write's notice is swallowed once";
  // Both echoes are spent, so even a value that was once written from here now counts as a change
  // made elsewhere.
  notice("language", a);
  EXPECT_THAT(take_events(), ElementsAre(value_event("language", a, false)));
}

TEST_F(SettingsModelTest, AnAnswerForAnOlderEditLeavesTheNewerOnePending) {
  store_->add(descriptor("language", SettingValue::text("")));
  load();
  const SettingValue a = SettingValue::text("a"), b = SettingValue::text("b");
  const auto first = edit("language", a);
  const auto second = edit("language", b);
  take_events();
  // The outcome is made by hand to stand for a write that finished before the second edit. Calling
  // write() now would find the request outdated.
  model_->apply_setting_write_outcome(first, SettingWriteOutcome::written(a));
  EXPECT_THAT(take_events(), IsEmpty());
  EXPECT_TRUE(model_->find_setting("language")->pending);
  EXPECT_EQ(model_->find_setting("language")->shown, b);
  // Only the answer to the newest edit clears pending and sends the value.
  model_->apply_setting_write_outcome(second, write(second));
  EXPECT_THAT(take_events(), ElementsAre(value_event("language", b, false)));
}

// Quick edits whose notices GLib folds into one for the last value: the
// echoes of the earlier writes never come and must not swallow a later
// change made elsewhere.
TEST_F(SettingsModelTest, AFoldedNoticeAlsoEndsTheEchoesOfEarlierWrites) {
  store_->add(descriptor("language", SettingValue::text("")));
  load();
  const SettingValue a = SettingValue::text("a"), b = SettingValue::text("b");
  {
    SCOPED_TRACE("the notice after both answers");
    const auto first = edit("language", a);
    const auto second = edit("language", b);
    model_->apply_setting_write_outcome(first, SettingWriteOutcome::written(a));
    model_->apply_setting_write_outcome(second, write(second));
    take_events();
    // Two writes are owed an echo but one notice comes, carrying "b". It settles the write of "b"
    // and also the older one of "a", whose own notice can no longer come.
    store_->notify("language");
    EXPECT_THAT(take_events(), IsEmpty());
    // If the echo of "a" were still expected, this change would be swallowed and the row would go
    // on showing "b".
    notice("language", a);
    EXPECT_THAT(take_events(), ElementsAre(value_event("language", a, false)))
        << "the change made elsewhere shows";
  }
  {
    SCOPED_TRACE("the notice before both answers");
    const auto first = edit("language", b);
    const auto second = edit("language", a);
    // The single notice for both writes comes while neither is answered. The answers applied below
    // must then not leave new echoes to wait for.
    store_->store("language", a);
    store_->notify("language"); // the pending value: a confirmation
    model_->apply_setting_write_outcome(first, SettingWriteOutcome::written(b));
    model_->apply_setting_write_outcome(second, SettingWriteOutcome::written(a));
    take_events();
    // Both values are tried in turn, since a leftover echo of either write would swallow one of
    // these changes.
    notice("language", b);
    EXPECT_THAT(take_events(), ElementsAre(value_event("language", b, false)));
    notice("language", a);
    EXPECT_THAT(take_events(), ElementsAre(value_event("language", a, false)));
  }
}

// The notice of an earlier write arriving before its answer while a newer
// edit is pending is that write's echo, not a change that undoes the edit.
TEST_F(SettingsModelTest, AnEarlyNoticeOfAnOlderWriteKeepsTheNewerEdit) {
  store_->add(descriptor("silence-timeout", SettingValue::integer(0)));
  load();
  const SettingValue one = SettingValue::integer(1), two = SettingValue::integer(2);
  const auto first = edit("silence-timeout", one);
  const auto first_outcome = SettingWriteOutcome::written(one);
  // This stands for the worker's write of 1, whose answer is held back until after the second
  // edit.
  store_->store("silence-timeout", one);
  const auto second = edit("silence-timeout", two);
  take_events();
  // The notice says 1 while 2 is pending. It matches the older write that is still unanswered, so
  // the row keeps showing 2.
  store_->notify("silence-timeout");
  EXPECT_THAT(take_events(), IsEmpty());
  EXPECT_EQ(model_->find_setting("silence-timeout")->shown, two);
  model_->apply_setting_write_outcome(first, first_outcome);
  // Had the notice been taken for a change made elsewhere, this write would come back as
  // superseded and the newer edit would be lost.
  const auto second_outcome = write(second);
  EXPECT_EQ(second_outcome.kind, SettingWriteOutcome::Kind::Written) << "the newer edit is kept";
  model_->apply_setting_write_outcome(second, second_outcome);
  EXPECT_THAT(take_events(), ElementsAre(value_event("silence-timeout", two, false)));
  store_->notify("silence-timeout");
  EXPECT_THAT(take_events(), IsEmpty()) << "the newer write's echo";
  // The echoes of 1 and 2 have each been used, so a further 1 is reported.
  notice("silence-timeout", one);
  EXPECT_THAT(take_events(), ElementsAre(value_event("silence-timeout", one, false)));
}

TEST_F(SettingsModelTest, AChangeMadeElsewhereShowsAtOnceAndSupersedesTheQueuedWrite) {
  store_->add(descriptor("sound-set", SettingValue::choice("tine"),
                         SettingRange::choices({"tine", "koto"})));
  load();
  const auto request = edit("sound-set", SettingValue::choice("koto"));
  take_events();
  // The value is neither the old one nor the edited one, so it cannot be an echo. It is not among
  // the row's choices either, and is shown all the same: the model reports what the store holds.
  notice("sound-set", SettingValue::choice("drop"));
  EXPECT_THAT(take_events(),
              ElementsAre(value_event("sound-set", SettingValue::choice("drop"), false)));
  // The request was prepared before the change made elsewhere, so the write is given up before it
  // reaches the store.
  const auto outcome = write(request);
  EXPECT_EQ(outcome.kind, SettingWriteOutcome::Kind::Superseded);
  EXPECT_TRUE(store_->writes().empty()) << "nothing was written";
  model_->apply_setting_write_outcome(request, outcome);
  EXPECT_THAT(take_events(), IsEmpty());
  EXPECT_EQ(model_->find_setting("sound-set")->shown, SettingValue::choice("drop"));
  // The request was taken before the notice and yet sees "drop", because it shares its write state
  // with the model. That is how a queued write learns of a later change.
  EXPECT_EQ(request.write_state->last_persisted(), SettingValue::choice("drop"));

  // A failure after a change made elsewhere puts back that change.
  store_->refusals.emplace("sound-set", SettingsStoreError::not_writable("sound-set"));
  // The value to fall back on is the last one known to be stored, "drop", and not the "tine" the
  // model was loaded with.
  const auto refused = edit("sound-set", SettingValue::choice("koto"));
  model_->apply_setting_write_outcome(refused, write(refused));
  EXPECT_EQ(model_->find_setting("sound-set")->shown, SettingValue::choice("drop"));
}

// Nicks are matched exactly and without failing: an unknown nick, an empty one and one in another
// case, such as "Tine", come back unchanged as their own label.
TEST(ChoiceLabel, NamesTheDaemonsChoicesAndGivesOtherNicksBack) {
  const struct {
    const char* nick;
    const char* label;
  } cases[] = {{"streaming", "As you speak"},
               {"batch", "When you stop"},
               {"ribbon", "Ribbon"},
               {"bar", "Default"},
               {"vumeter", "VU meter"},
               {"hum", "Voice"},
               {"tine", "Chime"},
               {"marimba", "Marimba"},
               {"drop", "Water"},
               {"radio", "Radio"},
               {"koto", "Strings"},
               {"vesk", "Bird"},
               {"gong", "gong"},
               {"", ""},
               {"Tine", "Tine"}};
  for (const auto& c : cases)
    EXPECT_EQ(choice_label(c.nick), c.label) << c.nick;
}

} // namespace
} // namespace vesk::test
