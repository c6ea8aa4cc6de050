// BackendUi: the main window's one state behind its model views (the
// General tab's model chooser, the Model tab and the About and Diagnostics
// page), built right after the General tab page and torn down with the
// window. Main thread only.
#pragma once

#include "ui/toast_overlay.hpp"
#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/active_backend.hpp"
#include "backends/backend_connections.hpp"
#include "backends/backend_controller.hpp"
#include "backends/backend_port.hpp"
#include "backends/modelctl_outputs.hpp"
#include "backends/provider_slot.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "backends/drup_install.hpp"
#include "drupd/drupd_records.hpp"
#include "model_views/chooser_controller.hpp"
#include "model_views/diagnostics_controller.hpp"
#include "model_views/model_offers.hpp"
#include "backends/system_configurator_port.hpp"
#include "platform/desktop_ports.hpp"
#include "platform-core/glib_ptr.hpp"
#include "settings/operation_gate.hpp"
#include "settings/settings_model.hpp"
#include "model_views/install_control.hpp"
#include "ui/model_tab_controller.hpp"
#include "ui/navigation_view.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui/status_page.hpp"

#include <adwaita.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The General tab's model group and the two widgets under it.
struct GeneralModelGroup {
  Ref<GtkWidget> page; // the VeskPage
  Ref<AdwPreferencesGroup> model_group;
  Ref<GtkButton> install_button;
  Ref<GtkLabel> install_hint;
};

// A group that moves onto the shown provider's page when `accepts` its family.
struct FamilyGroup {
  Ref<AdwPreferencesGroup> group;
  std::function<bool(ModelFamily)> accepts;
};

// A model-setting change that holds the gate, by provider package.
struct PendingSettingApply {
  std::string key;
  std::string initial_text;                 // "Applying and restarting the model…"
  std::optional<std::string> progress_text; // the latest progress, none at first
  ConfigValue requested;
  std::optional<std::string> focus; // the focused setting row's widget name
  CancellationToken token;          // the gate operation's
  std::uint64_t operation = 0;
};

// The open install dialog: what it was built from and its rows.
struct InstallDialogRow {
  Ref<AdwActionRow> row;
  InstallControl* control = nullptr; // borrowed from the row
  ModelFamily family = ModelFamily::Parakeet;
};
struct InstallDialogRecord {
  InstallOfferState offer;
  std::vector<InstallDialogRow> rows;
  WeakRef<GtkWidget> dialog;
};

// What the model views are built over: the window's widgets and adapters.
struct BackendUiParts {
  std::shared_ptr<BackendController> controller;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  Ref<AdwViewStack> view_stack;
  Ref<NavigationView> model_navigation;       // the Model tab's
  Ref<NavigationView> diagnostics_navigation; // the Diagnostics tab's
  Ref<StatusPage> diagnostics_placeholder;
  Ref<VeskToastOverlay> toasts;
  OperationGate operation_gate;
  std::optional<GeneralModelGroup> general_page; // none: the settings are unreadable
  std::vector<FamilyGroup> family_groups;
  // The monotonic clock (µs) the refresh throttle reads; g_get_monotonic_time
  // when empty.
  std::function<std::int64_t()> clock;
  // The desktop's components the set-up action assesses; none for those of
  // this thread's platform.
  std::shared_ptr<DesktopComponents> components;
  // Told whether the active model streams; none without the settings.
  std::shared_ptr<SettingsModel> settings_model;
};

// Shared by reference counting: the main window keeps it for its actions and
// its close handling, while handlers, the controller's observer and tasks
// hold it weakly and do nothing once it is gone. The fields are plain
// main-thread members, each used for one step at a time and never across an
// await; a render re-entered from inside itself is a broken invariant and
// stops the program.
class BackendUi final : public ModelTabController, public std::enable_shared_from_this<BackendUi> {
public:
  // The state with the parts given and every other field as a new window
  // has it; `model_tab_visible` from the view stack's visible child.
  static std::shared_ptr<BackendUi> create(BackendUiParts parts);
  // Runs cancel_model_tab_work.
  ~BackendUi();
  BackendUi(const BackendUi&) = delete;
  BackendUi& operator=(const BackendUi&) = delete;

  std::int64_t now() const;

  // What the main window asks of its Model and Diagnostics tabs.
  void request_backend_refresh() override;
  void refresh_backend_on_focus(std::int64_t now) override;
  void run_setup_action(GSimpleAction* action, GtkWindow* window) override;
  void report_issue(GtkWindow* window) override;
  void cancel_model_tab_work() override;

  const std::shared_ptr<BackendController> controller;
  const std::shared_ptr<SystemConfiguratorPort> configurator;
  const Ref<AdwViewStack> view_stack;
  const Ref<NavigationView> model_navigation;
  const Ref<NavigationView> diagnostics_navigation;
  const Ref<StatusPage> diagnostics_placeholder;
  const Ref<VeskToastOverlay> toasts;
  const OperationGate operation_gate;
  ActiveBackend active_backend;
  const std::optional<GeneralModelGroup> general_page;
  const std::shared_ptr<SettingsModel> settings_model;
  const std::vector<FamilyGroup> family_groups;
  const std::function<std::int64_t()> clock;
  const std::shared_ptr<DesktopComponents> components;

  // The chooser's rows and marks (rendered by model_chooser.hpp).
  ChooserController chooser;

  // The Model tab.
  std::map<std::string, Ref<GtkWidget>> provider_pages; // by package; BackendPage
  // What the Model tab shows; none until the first bringing in line, which
  // it agrees with nothing.
  std::optional<ActiveConnection> shown_provider;
  std::map<std::string, PendingSettingApply> pending_applies;
  bool model_tab_visible = false;
  // The waits of a setting change: between two read-back reads of the
  // provider, and between two reads of drupd's changes for its progress.
  // Main-loop timers; tests put shorter or held ones in their place.
  std::shared_ptr<Timer> read_back_timer = std::make_shared<MainLoopTimer>();
  std::shared_ptr<Timer> progress_timer = std::make_shared<MainLoopTimer>();

  // The desktop whose shortcuts the set-up action's wizard shows and binds:
  // this thread's platform's by default. A self-check puts one of its own in
  // its place before its first action.
  ShortcutDesktop wizard_desktop;

  // Refreshes and the Diagnostics tab.
  std::optional<std::int64_t> last_view_refresh_request; // monotonic µs
  std::optional<std::vector<std::string>> user_languages;
  // The Diagnostics page's packages and facts (rendered by
  // diagnostics_views.hpp).
  DiagnosticsController diagnostics;

  // Installs.
  InstallStates install_states;
  std::optional<InstallDialogRecord> install_dialog;
  CancellationToken install_token;
  std::chrono::milliseconds install_poll_interval{1000};
  bool nvidia_gpu = false;

  // The refresh, inspection, language and set-up tasks; destroyed first, so
  // that no task outlives the fields it works on.
  TaskScope tasks;

private:
  explicit BackendUi(BackendUiParts parts);
};

// What closing the window ends: every pending setting apply leaves the gate
// and its token is cancelled (which ends its read-back, not its privileged
// run); the pending switch is let go without stopping it; every provider
// inspection and the pending refresh are cancelled, and so is the install
// token (which ends the following of installs, not a request drupd is
// still answering). The switches, applies and installs hold the
// application until they end.
void cancel_model_tab_work(BackendUi& ui);

// Removes each group from the preferences page it sits in, if any.
void detach_family_groups(const std::vector<FamilyGroup>& groups);

// Whether the provider page shows the one connected provider `package`.
bool shows_provider(const BackendUi& ui, const std::string& package);

// A toast with `text` shown literally.
void show_toast(BackendUi& ui, std::string_view text);

// The toast of a failed model change: the heading and a "Details" button
// that opens the full report over the window.
void show_failure_toast(BackendUi& ui, std::string_view heading, std::string_view summary,
                        std::string_view details);

} // namespace vesk
