// The General tab on a real keyfile store in a window of its own: the
// main thread's store, a persistence worker whose store counts its writes
// (and can hold or refuse them), the settings model, a toast overlay, and
// the page in a navigation view above the Language group.
#pragma once

#include "ui/toast_overlay.hpp"
#include "adapters/client_settings.hpp"
#include "fake_timer.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "thread_gate.hpp"
#include "ui/general_rows.hpp"
#include "ui/toast_slots.hpp"
#include "ui_test_support.hpp"

#include <adwaita.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test {

// What the worker's store did, shared with the test (any thread).
struct WriteRecord {
  struct Write {
    std::string key;
    SettingValue value;
  };
  std::mutex mutex;
  std::vector<Write> writes;
  std::map<std::string, SettingsStoreError> refusals;
  std::shared_ptr<Gate> gate; // writes wait here when set
  int arrived = 0;            // writes that reached the store, gate or not

  std::vector<Write> copy() {
    std::lock_guard lock(mutex);
    return writes;
  }
  int arrivals() {
    std::lock_guard lock(mutex);
    return arrived;
  }
};

// A ClientSettings that records every write into a WriteRecord.
class CountingStore final : public SettingsStore {
public:
  CountingStore(std::unique_ptr<ClientSettings> store, std::shared_ptr<WriteRecord> record)
      : store_(std::move(store)), record_(std::move(record)) {}
  vesk::expected<std::vector<SettingDescriptor>, SettingsStoreError> list_settings() override {
    return store_->list_settings();
  }
  vesk::expected<SettingValue, SettingsStoreError> get_setting(std::string_view key) override {
    return store_->get_setting(key);
  }
  vesk::expected<void, SettingsStoreError> set_setting(std::string_view key,
                                                       SettingValue value) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(record_->mutex);
      ++record_->arrived;
      gate = record_->gate;
    }
    if (gate)
      gate->wait();
    {
      std::lock_guard lock(record_->mutex);
      record_->writes.push_back({std::string(key), value});
      if (auto it = record_->refusals.find(std::string(key)); it != record_->refusals.end())
        return vesk::unexpected(it->second);
    }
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
  std::unique_ptr<ClientSettings> store_;
  std::shared_ptr<WriteRecord> record_;
};

// A schema source of one of the fixture variants (tests/fixtures/schemas);
// none: the daemon's schema fixture.
inline Ref<GSettingsSchemaSource> schema_variant(const char* variant) {
  if (!variant)
    return retain(g_settings_schema_source_get_default());
  const std::string directory = std::string(g_getenv("VESK_TEST_SCHEMA_DIR")) + "/" + variant;
  return adopt(
      g_settings_schema_source_new_from_directory(directory.c_str(), nullptr, TRUE, nullptr));
}

class GeneralTab {
public:
  explicit GeneralTab(const char* variant = nullptr) : source_(schema_variant(variant)) {}

  // A store of its own on this tab's keyfile (as another program would
  // have), on the calling thread.
  std::unique_ptr<ClientSettings> open_store() const {
    auto store = open_settings_store_from(source_, environment());
    if (!store) {
      ADD_FAILURE() << store.error().message();
      return nullptr;
    }
    return std::move(*store);
  }

  // The model, the worker and the page, in a presented window of
  // `width` by `height`.
  void show(int width = 720, int height = 900) {
    store_ = std::shared_ptr<SettingsStore>(open_store());
    model_ = SettingsModel::load_settings_model(store_);
    auto source = source_;
    auto environment = this->environment();
    auto record = record_;
    worker_ = SettingsPersistenceWorker::start_settings_persistence_worker(
        [source, environment,
         record]() -> vesk::expected<std::unique_ptr<SettingsStore>, SettingsStoreError> {
          auto store = open_settings_store_from(source, environment);
          if (!store)
            return vesk::unexpected(store.error());
          return std::unique_ptr<SettingsStore>(
              std::make_unique<CountingStore>(std::move(*store), record));
        });
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    language_group_ = build_language_row();
    NavigationPage* page = general_page_content(model_, worker_, overlay_, language_group_,
                                                std::make_shared<FakeTimer>(debounce_), desktop_);
    page_ = page;
    view_ = VESK_NAVIGATION_VIEW(navigation_view_new());
    navigation_view_add(view_, page);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(view_));
    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(language_group_));
    gtk_widget_set_margin_bottom(clamp, 12);
    gtk_box_append(GTK_BOX(box), clamp);
    vesk_toast_overlay_set_child(overlay_, box);
    window_ = GTK_WINDOW(adw_window_new());
    gtk_window_set_default_size(window_, width, height);
    adw_window_set_content(ADW_WINDOW(window_), GTK_WIDGET(overlay_));
    EXPECT_TRUE(present_and_wait(window_));
  }

  EnvironmentLookup environment() const {
    const std::string config = (home_ / "config").string();
    return [config](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "GSETTINGS_BACKEND")
        return std::string("keyfile");
      if (std::string_view(name) == "XDG_CONFIG_HOME")
        return config;
      return std::nullopt;
    };
  }

  std::string keyfile() const {
    const auto path = home_.path() / "config/glib-2.0/settings/keyfile";
    return std::filesystem::exists(path) ? read_file(path) : std::string();
  }

  // The rows of the "Dictation" group (or of `group`), in order.
  std::vector<AdwPreferencesRow*> rows(GtkWidget* group = nullptr) const {
    if (!group)
      group = GTK_WIDGET(vesk_page_settings_group(VESK_VESK_PAGE(page_)).get());
    std::vector<AdwPreferencesRow*> found;
    for (GtkWidget* w : find_widgets(group, [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); }))
      found.push_back(ADW_PREFERENCES_ROW(w));
    return found;
  }
  std::vector<std::string> titles(GtkWidget* group = nullptr) const {
    std::vector<std::string> texts;
    for (AdwPreferencesRow* row : rows(group))
      texts.emplace_back(adw_preferences_row_get_title(row));
    return texts;
  }
  GtkWidget* row(const std::string& title) const {
    for (AdwPreferencesRow* row : rows())
      if (title == adw_preferences_row_get_title(row))
        return GTK_WIDGET(row);
    for (AdwPreferencesRow* row : rows(GTK_WIDGET(language_group_)))
      if (title == adw_preferences_row_get_title(row))
        return GTK_WIDGET(row);
    ADD_FAILURE() << "no row titled " << title;
    return nullptr;
  }

  // The titles of the toasts shown now.
  std::vector<std::string> toasts() const {
    std::vector<std::string> texts;
    for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay_), [](GtkWidget* w) {
           return g_strcmp0(G_OBJECT_TYPE_NAME(w), "VeskToastWidget") == 0;
         }))
      for (const std::string& text : label_texts(toast))
        if (!text.empty())
          texts.push_back(text);
    return texts;
  }

  // Whether no row of the model has a write in flight.
  bool settled() const {
    for (const SettingRow& row : model_->settings_state_copy().rows)
      if (row.pending)
        return false;
    return true;
  }

  // Ends the held pause in progress; false when none is.
  bool end_pause() const {
    std::optional<OneShotSender<bool>> waiting = std::exchange(debounce_->waiting, std::nullopt);
    if (!waiting)
      return false;
    std::move(*waiting).send(true);
    return true;
  }

  std::vector<WriteRecord::Write> writes_of(const std::string& key) const {
    std::vector<WriteRecord::Write> found;
    for (auto& write : record_->copy())
      if (write.key == key)
        found.push_back(write);
    return found;
  }

  TempDir home_;
  Ref<GSettingsSchemaSource> source_;
  // The shortcut row's desktop (by default this thread's), set before show.
  ShortcutDesktop desktop_;
  std::shared_ptr<WriteRecord> record_ = std::make_shared<WriteRecord>();
  // The text rows' 250 ms pauses. Unheld, a pause ends at the next iteration;
  // held, the test ends it (see end_pause).
  std::shared_ptr<FakeTimer::Record> debounce_ = std::make_shared<FakeTimer::Record>();
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<SettingsModel> model_;
  std::shared_ptr<SettingsPersistenceWorker> worker_;
  VeskToastOverlay* overlay_ = nullptr;           // borrowed: inside the window
  AdwPreferencesGroup* language_group_ = nullptr; // borrowed: inside the window
  NavigationPage* page_ = nullptr;                // borrowed: inside the view
  NavigationView* view_ = nullptr;                // borrowed: inside the window
  GtkWindow* window_ = nullptr;                   // owned by GTK's window list
};

} // namespace vesk::test
