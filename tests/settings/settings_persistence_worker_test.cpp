// The persistence worker: writes off the main thread in queue order, stale
// edits skipped, one error for every job of a store that cannot open, jobs
// still answered after the last handle went, and the worker's keyfile kept
// current by its own main context.
#include "settings/settings_persistence_worker.hpp"

#include "adapters/client_settings.hpp"
#include "fake_settings_store.hpp"
#include "printers.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;

// The model and the worker have separate stores, so a write by the worker does not notify the
// model; the rows change only through edits and the answers that come back. Those answers arrive
// while iterate_until() runs the main context, so a test must wait there before it looks at the
// model.
class PersistenceWorkerTest : public ::testing::Test {
protected:
  // Only the model's store needs the settings, since the model lists them on loading. The worker's
  // store is there to record writes.
  PersistenceWorkerTest() {
    store_->add(descriptor("language", SettingValue::text("")));
    store_->add(descriptor("sounds", SettingValue::boolean(true)));
  }

  // A worker whose store is `worker_store_` (the model keeps its own).
  std::shared_ptr<SettingsPersistenceWorker> start() {
    // The opener gets its own share of the store and no pointer to the fixture, so it stays valid
    // whenever the worker calls it.
    auto worker_store = worker_store_;
    return SettingsPersistenceWorker::start_settings_persistence_worker(
        [worker_store]() -> vesk::expected<std::unique_ptr<SettingsStore>, SettingsStoreError> {
          // The worker wants to own its store alone, so it is given a thin wrapper while the test
          // keeps the store behind it.
          return std::make_unique<SharedStore>(worker_store);
        });
  }

  void load() {
    model_ = SettingsModel::load_settings_model(store_);
    model_->observe_settings_model([this](const SettingWriteEvent& event) {
      // Events without pending are counted as answers. A failed edit adds one too, through the
      // value put back, but a superseded edit adds none.
      if (auto* value = std::get_if<SettingValueEvent>(&event); value && !value->pending)
        ++answers_;
      events_.push_back(event);
    });
  }

  void edit(const std::shared_ptr<SettingsPersistenceWorker>& worker, const std::string& key,
            SettingValue value) {
    // The row becomes pending here, on the calling thread, before the job is handed to the worker.
    auto request = model_->prepare_setting_write(key, std::move(value));
    ASSERT_TRUE(request.has_value());
    submit_setting_write(worker, model_, std::move(*request));
  }

  // A row stays pending until its newest edit is answered, so this turns true once no row is
  // waiting, whether the writes succeeded, failed or were superseded.
  bool no_row_pending() const {
    for (const SettingRow& row : model_->settings_state_copy().rows)
      if (row.pending)
        return false;
    return true;
  }

  // Forwards to a store the test keeps.
  class SharedStore final : public SettingsStore {
  public:
    explicit SharedStore(std::shared_ptr<FakeSettingsStore> store) : store_(std::move(store)) {}
    vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> list_settings() override {
      return store_->list_settings();
    }
    vesk::expected<SettingValue, SettingsStoreError> get_setting(std::string_view key) override {
      return store_->get_setting(key);
    }
    vesk::expected<void, SettingsStoreError> set_setting(std::string_view key,
                                                         SettingValue value) override {
      return store_->set_setting(key, std::move(value));
    }
    vesk::expected<bool, SettingsStoreError> setting_has_user_value(std::string_view key) override {
      return store_->setting_has_user_value(key);
    }
    vesk::expected<SettingsSubscription, SettingsStoreError>
    watch_settings(SettingChangeCallback callback) override {
      return store_->watch_settings(std::move(callback));
    }

  private:
    std::shared_ptr<FakeSettingsStore> store_;
  };

  // Declared first, the context is made before the stores and the model and destroyed after them.
  PrivateContext context_;
  std::shared_ptr<FakeSettingsStore> store_ = std::make_shared<FakeSettingsStore>();
  std::shared_ptr<FakeSettingsStore> worker_store_ = std::make_shared<FakeSettingsStore>();
  std::shared_ptr<SettingsModel> model_;
  std::vector<SettingWriteEvent> events_;
  int answers_ = 0;
};

TEST_F(PersistenceWorkerTest, WritesRunOnTheWorkerThreadInTheOrderTheyWereMade) {
  load();
  auto worker = start();
  // Three edits on two keys: the second language edit may outdate the first, but nothing can
  // outdate the single edit of sounds.
  edit(worker, "language", SettingValue::text("fr"));
  edit(worker, "sounds", SettingValue::boolean(false));
  edit(worker, "language", SettingValue::text("de"));
  ASSERT_TRUE(iterate_until([&] { return no_row_pending(); }));
  const auto writes = worker_store_->writes();
  // Two writes are the least possible, for sounds and the last language edit; whether the first
  // language edit is written depends on how fast the worker gets to it.
  ASSERT_GE(writes.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& write : writes) {
    keys.push_back(write.key);
    EXPECT_NE(write.thread, std::this_thread::get_id()) << "a write ran on the main thread";
  }
  // The first language edit may have been superseded before the worker
  // reached it; what was written kept the order of the edits.
  if (writes.size() == 3)
    EXPECT_THAT(keys, ElementsAre("language", "sounds", "language"));
  else
    EXPECT_THAT(keys, ElementsAre("sounds", "language"));
  // Whether two or three writes were made, the last one is "de".
  EXPECT_EQ(writes.back().value, SettingValue::text("de"));
  EXPECT_EQ(model_->find_setting("language")->shown, SettingValue::text("de"));
  EXPECT_EQ(model_->find_setting("sounds")->shown, SettingValue::boolean(false));
}

TEST_F(PersistenceWorkerTest, EditsMadeBeforeTheWorkerReachesThemAreSuperseded) {
  load();
  auto gate = std::make_shared<Gate>();
  // The gate has to be in place before the worker starts, or the first write could slip through
  // and the later edits would no longer pile up behind it.
  worker_store_->hold_writes(gate);
  auto worker = start();
  edit(worker, "sounds", SettingValue::boolean(false)); // holds the worker at the gate
  edit(worker, "language", SettingValue::text("f"));
  edit(worker, "language", SettingValue::text("fr"));
  edit(worker, "language", SettingValue::text("fra"));
  // By now all three language edits have been made, so "f" and "fr" are already outdated when the
  // worker reaches them.
  gate->open();
  ASSERT_TRUE(iterate_until([&] { return no_row_pending(); }));
  std::vector<SettingValue> language_writes;
  for (const auto& write : worker_store_->writes())
    if (write.key == "language")
      language_writes.push_back(write.value);
  // Skipped edits leave no trace in the store: of the three only "fra" is written.
  EXPECT_THAT(language_writes, ElementsAre(SettingValue::text("fra")));
  EXPECT_EQ(model_->find_setting("language")->shown, SettingValue::text("fra"));
}

TEST_F(PersistenceWorkerTest, JobsQueuedWhenTheLastHandleGoesAreStillWrittenAndApplied) {
  load();
  auto gate = std::make_shared<Gate>();
  worker_store_->hold_writes(gate);
  auto worker = start();
  edit(worker, "sounds", SettingValue::boolean(false));
  edit(worker, "language", SettingValue::text("fr"));
  // The gate is still closed, so neither job can have finished when the handle goes. The worker
  // has to live on until its queue is empty.
  worker.reset();
  gate->open();
  // Two edits on different keys cannot supersede each other, so exactly two answers are due.
  ASSERT_TRUE(iterate_until([&] { return answers_ == 2; }));
  EXPECT_EQ(worker_store_->writes().size(), 2u);
  EXPECT_TRUE(no_row_pending());
  EXPECT_EQ(model_->find_setting("language")->shown, SettingValue::text("fr"));
}

TEST_F(PersistenceWorkerTest, AStoreThatCannotOpenFailsEveryJobWithItsError) {
  load();
  auto worker = SettingsPersistenceWorker::start_settings_persistence_worker(
      []() -> vesk::expected<std::unique_ptr<SettingsStore>, SettingsStoreError> {
        // Starting still gives a usable handle; the failure to open is told through the jobs and
        // not to the caller that starts the worker.
        return vesk::unexpected(SettingsStoreError::schema_unavailable());
      });
  edit(worker, "sounds", SettingValue::boolean(false));
  edit(worker, "language", SettingValue::text("fr"));
  ASSERT_TRUE(iterate_until([&] { return no_row_pending(); }));
  const SettingsStoreError error = SettingsStoreError::schema_unavailable();
  std::vector<SettingWriteEvent> failures;
  // The value events that put the old values back are left out here, so the list shows the
  // failures alone, in the order of the edits.
  for (const auto& event : events_)
    if (std::holds_alternative<SettingFailedEvent>(event))
      failures.push_back(event);
  EXPECT_THAT(failures, ElementsAre(SettingWriteEvent(SettingFailedEvent{"sounds", error}),
                                    SettingWriteEvent(SettingFailedEvent{"language", error})));
  // Both rows are back at their loaded values, as nothing was written.
  EXPECT_EQ(model_->find_setting("sounds")->shown, SettingValue::boolean(true));
  EXPECT_EQ(model_->find_setting("language")->shown, SettingValue::text(""));
}

TEST_F(PersistenceWorkerTest, AWriteWithoutAWorkerFailsAsAnUnavailableQueue) {
  load();
  // The edit itself is accepted and shown as pending, so the failure must come back as an ordinary
  // answer or the row would stay pending for good.
  edit(nullptr, "language", SettingValue::text("fr"));
  ASSERT_TRUE(iterate_until([&] { return no_row_pending(); }));
  // The failure is the last event because the value put back is sent before it.
  EXPECT_EQ(
      events_.back(),
      SettingWriteEvent(SettingFailedEvent{
          "language", SettingsStoreError::open("the settings persistence queue is unavailable")}));
}

// A write from a copy of the file that missed a change made elsewhere
// would undo that change.
TEST(PersistenceWorkerKeyfile, AWriteKeepsWhatAnotherProgramWroteMeanwhile) {
  PrivateContext context;
  TempDir home;
  const std::string config = (home / "config").string();
  // The lookup answers for just two names, which selects the keyfile backend and places its file
  // inside the temporary directory, away from the settings of the user running the test.
  const EnvironmentLookup environment = [config](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "GSETTINGS_BACKEND")
      return std::string("keyfile");
    if (std::string_view(name) == "XDG_CONFIG_HOME")
      return config;
    return std::nullopt;
  };
  auto opened = open_settings_store_from(g_settings_schema_source_get_default(), environment);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::shared_ptr<SettingsStore> store = std::move(*opened);
  auto model = SettingsModel::load_settings_model(store);
  int notices = 0;
  // This watch is apart from the model's own and only counts. Its handle has to be kept, because
  // dropping it ends the watch, and it is declared after the counter it refers to, so it goes
  // first.
  auto watch = store->watch_settings([&](const SettingChange&) { ++notices; });
  auto worker = SettingsPersistenceWorker::start_settings_persistence_worker(
      [environment]() -> vesk::expected<std::unique_ptr<SettingsStore>, SettingsStoreError> {
        // The worker opens a store of its own on the same file, from its own copy of the lookup.
        // The two stores can therefore differ until each has heard of a change.
        auto store = open_settings_store_from(g_settings_schema_source_get_default(), environment);
        if (!store)
          return vesk::unexpected(store.error());
        return std::unique_ptr<SettingsStore>(std::move(*store));
      });

  auto first = model->prepare_setting_write("language", SettingValue::text("fr"));
  ASSERT_TRUE(first.has_value());
  submit_setting_write(worker, model, std::move(*first));
  // The first write must be finished before the other program runs, so that the worker already
  // holds a copy of the file that can become outdated.
  ASSERT_TRUE(iterate_until([&] { return !model->find_setting("language")->pending; }));

  // Another program changes another key; the main thread's store hears of
  // it, and by then the worker's context has the same file notice queued.
  const int before = notices;
  // The lookup above is unknown to a child process, so the same two settings are passed to it as
  // real environment variables.
  std::string command = "env XDG_CONFIG_HOME=" + config +
                        " GSETTINGS_BACKEND=keyfile gsettings set com.halvaren.Vesk.Dictation "
                        "hud-style ribbon";
  int status = 0;
  // The call returns after the child has ended, so with a status of 0 the other program's change
  // has been made.
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(iterate_until([&] { return notices > before; }));

  // The worker has to take in the queued file notice before this write; otherwise it would write
  // from a copy that lacks hud-style.
  auto second = model->prepare_setting_write("language", SettingValue::text("de"));
  ASSERT_TRUE(second.has_value());
  submit_setting_write(worker, model, std::move(*second));
  ASSERT_TRUE(iterate_until([&] { return !model->find_setting("language")->pending; }));
  const std::string keyfile =
      read_file(std::filesystem::path(config) / "glib-2.0/settings/keyfile");
  // Both values must be in the file: hud-style from the other program and language from the
  // worker's second write. A write from the outdated copy would leave only the language.
  EXPECT_NE(keyfile.find("hud-style='ribbon'"), std::string::npos) << keyfile;
  EXPECT_NE(keyfile.find("language='de'"), std::string::npos) << keyfile;
}

} // namespace
} // namespace vesk::test
