// What the backends probe's checks share: the run that holds the main
// window over the user's settings store and the probe machine, its lookups
// of what the tabs show and its waits, and the checks, grouped by the tab
// they drive. Main thread only.
#pragma once

#include "app/main_window.hpp"
#include "async/task.hpp"
#include "backends/backend_port.hpp"
#include "model_views/backend_ui.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_machine.hpp"
#include "settings/setting_value.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "ui/navigation_view.hpp"
#include "ui/toast_overlay.hpp"

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Everything the run keeps on the main thread for its whole length. The
// members go in reverse order: the state before the window, the window
// before the settings, and the user's kept values last of all.
struct BackendsRun {
  // The user's own values of the keys the run writes (or could through the
  // wizard it opens) as they were stored before the first check, put back
  // when the run ends, whichever way it ends: a value the user had comes
  // back as it was, a key at its default is reset.
  class KeptSettings {
  public:
    // None when the store cannot be opened (the run then fails at once).
    static std::optional<KeptSettings> read();

    KeptSettings(KeptSettings&&) = default;
    KeptSettings& operator=(KeptSettings&&) = default;
    ~KeptSettings();

  private:
    KeptSettings() = default;
    std::vector<std::pair<std::string, std::optional<Ref<GVariant>>>> values_;
  };

  std::optional<KeptSettings> kept;
  Ref<AdwApplication> application;
  std::shared_ptr<SettingsModel> model;
  std::shared_ptr<SettingsPersistenceWorker> worker;
  Ref<AdwPreferencesGroup> language_group;
  Ref<NavigationPage> general_page;
  Ref<MainWindow> window;
  VeskToastOverlay* overlay = nullptr;
  AdwViewStack* view_stack = nullptr;
  NavigationView* general_nav = nullptr;
  NavigationView* backend_nav = nullptr;
  NavigationView* diagnostics_nav = nullptr;
  std::shared_ptr<ProbeMachine> machine;
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<BackendUi> state;
  // The inspections the probe starts itself: the General tab inspects none.
  TaskScope inspections;
  bool asked = false;

  BackendsRun() = default;
  BackendsRun(const BackendsRun&) = delete;
  BackendsRun& operator=(const BackendsRun&) = delete;
  ~BackendsRun();

  // ---- Texts of the failure sentences ------------------------------------------

  static std::string quote_text(std::string_view text);
  static std::string quoted_list(const std::vector<std::string>& items);

  // ---- Lookups, each evaluated afresh -----------------------------------------

  Ref<GtkWidget> model_group() const;
  std::vector<WidgetPair> radio_rows() const;
  std::vector<std::pair<std::string, std::string>> row_list() const;
  std::vector<std::string> chosen() const;
  std::vector<std::string> spinner_rows() const;
  bool rows_insensitive() const;
  WidgetList general_widgets() const;
  Ref<GtkWidget> mode_row() const;
  std::string mode_text() const;
  Ref<GtkWidget> sounds_switch() const;
  Ref<GtkWidget> sound_style_row() const;
  Ref<GtkWidget> preview_button() const;
  WidgetList toasts() const;
  std::vector<std::string> toast_texts() const;
  WidgetList toast_close_buttons() const;
  bool shows_dialog() const;
  bool gate_idle() const;

  // ---- Waits ------------------------------------------------------------------------

  // A predicate for wait_for_probe_condition that notes a dialog the window
  // shows meanwhile (it never closes it).
  std::function<bool()> watch_for_dialog(std::function<bool()> predicate);
  std::uint64_t wait_for_backend_quiet();
  bool has_journal_entry(const std::vector<std::string>& entry) const;
  std::string journal_text() const;
  std::optional<SettingValue> read_stored_streaming_mode() const;
  std::optional<SettingValue> read_stored_sounds() const;

  // ---- The Diagnostics tab's lookups -------------------------------------------------

  Ref<GtkWidget> diagnostics_page() const;
  std::string report_text() const;
  void show_tab(const char* name);
  void activate_refresh();

  // ---- The Model tab's lookups ----------------------------------------------------

  Ref<GtkWidget> model_page() const;
  Ref<GtkWidget> idle_entry() const;
  std::optional<std::string> idle_text() const;
  static bool has_vocabulary_link(GtkWidget* root);
  bool journal_has_word(const std::string& word) const;
  // Types into the idle entry and confirms it, as Enter does.
  bool enter_idle(const char* text);
  bool activate_row(const std::optional<WidgetPair>& row);

  // ---- The checks -----------------------------------------------------------------------

  // Each gives nothing when it passed (its line printed), or the exit
  // status. run_backends_probe runs them in its own order.

  // The General tab's model group (backends_model_group_scenarios.cpp).
  std::optional<int> discovery();
  std::optional<int> model_list();
  std::optional<int> dismissed_prompt();
  std::optional<int> pending_switch();
  std::optional<int> completed_switch();
  std::optional<int> refused_switch();

  // The General tab's order, mode and sounds (backends_general_scenarios.cpp).
  std::optional<int> general_order();
  std::optional<int> mode_default();
  std::optional<int> stored_mode();
  std::optional<int> sounds_switch_check();
  std::optional<int> sound_style();

  // The Model tab (backends_model_tab_scenarios.cpp).
  std::optional<int> model_snapshot();
  std::optional<int> vocabulary_place();
  std::optional<int> accepted_setting();
  std::optional<int> refused_setting();

  // The Diagnostics tab and the window's refresh and set-up actions
  // (backends_diagnostics_scenarios.cpp).
  std::optional<int> diagnostics_report();
  std::optional<int> refresh_accelerator();
  std::optional<int> setup_reopens_wizard();
  std::optional<int> no_model_diagnostics();
};

} // namespace vesk
