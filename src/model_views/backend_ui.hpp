// BackendUi: the hub of the main window's model views (the General tab's
// model chooser, the Model tab and the About and Diagnostics page), built
// right after the General tab page and torn down with the window. It alone
// coordinates their flows; each flow's state belongs to one controller it
// holds privately. Main thread only.
#pragma once

#include "ui/toast_overlay.hpp"
#include "async/application_hold.hpp"
#include "async/task.hpp"
#include "async/timer.hpp"
#include "backends/active_backend.hpp"
#include "backends/backend_connections.hpp"
#include "backends/backend_controller.hpp"
#include "backends/backend_port.hpp"
#include "backends/backend_switch.hpp"
#include "backends/model_setting_apply.hpp"
#include "backends/modelctl_outputs.hpp"
#include "backends/operation_tracker.hpp"
#include "backends/provider_slot.hpp"
#include "backends/system_configurator_port.hpp"
#include "diagnostics/diagnostics_input.hpp"
#include "drupd/drup_changes.hpp"
#include "failures/failure_report.hpp"
#include "model_views/chooser_controller.hpp"
#include "model_views/diagnostics_controller.hpp"
#include "model_views/install_controller.hpp"
#include "model_views/model_offers.hpp"
#include "model_views/provider_pages.hpp"
#include "model_views/provider_pages_controller.hpp"
#include "platform/desktop_ports.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/subscription.hpp"
#include "settings/settings_model.hpp"
#include "ui/model_views_controller.hpp"
#include "ui/navigation_view.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui/status_page.hpp"
#include "ui/ui_helpers.hpp"

#include <adwaita.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The General tab's model group and the two widgets under it, and the
// group at its top that says dictation cannot type yet, with its row.
struct GeneralModelGroup {
  Ref<GtkWidget> page; // the VeskPage
  Ref<AdwPreferencesGroup> model_group;
  Ref<GtkButton> install_button;
  Ref<GtkLabel> install_hint;
  Ref<AdwPreferencesGroup> typing_group;
  Ref<AdwActionRow> typing_row;
};

// The General tab's model group and the widgets under it, when the page is
// the General tab's VeskPage (a status page shown instead gives none).
std::optional<GeneralModelGroup> general_model_group_of(NavigationPage* page);

// What tests and self-checks put in place of a window's defaults.
struct ModelViewsOptions {
  // The waits of a setting change (see ProviderPagesController); main-loop
  // timers when empty.
  std::shared_ptr<Timer> read_back_timer;
  std::shared_ptr<Timer> progress_timer;
  // The pause between two reads of a followed install's change, and the
  // timer each install paces its reads with (a main-loop timer when empty).
  std::chrono::milliseconds install_poll_interval{1000};
  std::function<std::unique_ptr<Timer>()> install_timer;
  // Where the Diagnostics page's facts come from; the machine's collections
  // where empty.
  FactSources facts;
  // Whether the machine has an NVIDIA GPU; read from it when none.
  std::optional<bool> nvidia_gpu;
  // The desktop whose shortcuts the set-up action's wizard shows and binds:
  // this thread's platform's by default.
  ShortcutDesktop wizard_desktop;
  // Opens the settings store through which the set-up action's wizard reads
  // and writes the spoken language, each time a wizard opens; none: that
  // wizard has no store.
  std::function<std::shared_ptr<SettingsStore>()> open_wizard_settings;
  // The application's long operation, shared with its other windows and
  // its wizards (the application gives each main window its own); none: the
  // views get one of their own, as a window on its own has.
  std::shared_ptr<OperationTracker> operations;
  // Where the work allowed to outlive the window runs (a switch, an apply,
  // an install's end, and the set-up action's wizard's run and plan):
  // borrowed, it outlives the views (the application's scope, object_tasks
  // of the application, which main_window_services gives). None: the
  // views' own scope, as a window on its own has, whose closing ends that
  // work with it.
  TaskScope* lasting_tasks = nullptr;
};

// What the model views are built over: the window's widgets and adapters.
// Every widget may be missing (some probes and tests build without a tab).
struct BackendUiParts {
  std::shared_ptr<BackendPort> backend; // none: nothing is read
  std::shared_ptr<SystemConfiguratorPort> configurator;
  Ref<AdwViewStack> view_stack;
  Ref<NavigationView> model_navigation;       // the Model tab's
  Ref<NavigationView> diagnostics_navigation; // the Diagnostics tab's
  // Shown on the Diagnostics tab until its first render.
  Ref<StatusPage> diagnostics_placeholder;
  Ref<VeskToastOverlay> toasts;
  std::optional<GeneralModelGroup> general_page; // none: the settings are unreadable
  // The General tab's Language group: it moves onto a Whisper provider's
  // page while the Model tab shows one.
  Ref<AdwPreferencesGroup> language_group;
  // The monotonic clock (µs) the refresh throttle reads; g_get_monotonic_time
  // when empty.
  std::function<std::int64_t()> clock;
  // The desktop's components the set-up action assesses; none for those of
  // this thread's platform.
  std::shared_ptr<DesktopComponents> components;
  // Told whether the active model streams; none without the settings.
  std::shared_ptr<SettingsModel> settings_model;
  ModelViewsOptions options;
};

// Looks the user's languages up (on a worker thread): the session's locale
// names and the account's language when empty.
using UserLanguageLookup = std::function<std::vector<std::string>()>;

// Shared by reference counting: the main window keeps it for its actions and
// its close handling, while handlers, the controller's observer and tasks
// hold it weakly and do nothing once it is gone.
//
// The hub hears the backend controller, the begins and ends of the long
// operations, the view stack and the widgets of its views, and turns each
// event into the operations of its controllers (the chooser's rows, the
// Model tab's pages and applies, the Diagnostics page's facts, the installs
// and the active backend), which nobody else reaches: tests and self-checks read them
// through the const accessors and change them only as a user or a port
// would. Its members are defined next to the flow they belong to: the
// refresh in model_refresh.cpp, the chooser in model_chooser.cpp, the switch
// in model_switch.cpp, the installs in model_installs.cpp, the Model tab in
// model_tab.cpp and model_tab_apply.cpp, the Diagnostics page in
// diagnostics_views.cpp and the set-up action in setup_action.cpp. The state
// is plain main-thread data, each part used for one step at a time and never
// across an await; a render re-entered from inside itself is a broken
// invariant and stops the program.
class BackendUi final : public ModelViewsController,
                        public ProviderPageOwner,
                        public std::enable_shared_from_this<BackendUi> {
public:
  // The views over `parts`, every other part as a new window has it: the
  // backend controller is built over the backend, the hub hears it, the
  // view stack, the install button and the begins and ends of the long
  // operations, and
  // the first visible refresh starts. The machine's GPU is read once here
  // unless the options give it.
  static std::shared_ptr<BackendUi> create(BackendUiParts parts);
  // Runs cancel_pending_work.
  ~BackendUi() override;
  BackendUi(const BackendUi&) = delete;
  BackendUi& operator=(const BackendUi&) = delete;

  // What the main window asks of its Model and Diagnostics tabs.
  //
  // At most one accepted request per 250 ms; a refresh starts when no
  // visible one runs, else one more starts once it ended (one for every
  // request kept meanwhile). The gate is not consulted.
  void request_backend_refresh() override;
  // The window became active at `now` (monotonic µs): a background refresh,
  // unless an operation runs, a refresh is pending or the last ticket is
  // under 2 s old.
  void refresh_backend_on_focus(std::int64_t now) override;
  // The body of win.setup: a toast "Wait for the current change to finish."
  // while an operation holds the gate; nothing without a backend or outside
  // a libadwaita application; otherwise `action` is disabled, the set-up is
  // assessed and the wizard opens over `window` (modal, transient) with the
  // window's adapters, the store that open_wizard_settings gives (none
  // without one) and the user's languages when they are known. Once the
  // wizard's window is gone (or the task is, before it opened one) the
  // action is enabled again; the wizard's going also refreshes the views.
  void run_setup_action(GSimpleAction* action, GtkWindow* window) override;
  // The body of win.report-issue: fresh system facts, each provider
  // inspected in turn, then the issue form opened over `window`. It says
  // at once that it is under way (a toast) and keeps `action` disabled
  // until the form is opened or the report ends otherwise.
  void report_issue(GSimpleAction* action, GtkWindow* window) override;
  // What closing the window ends: every pending setting apply's token is
  // cancelled (which ends its read-back, not its privileged run); the
  // pending switch is let go without stopping it; every provider inspection
  // and the pending refresh are cancelled (a request kept for after it is
  // dropped), and so is the install token
  // (which ends the following of installs, not a request drupd is still
  // answering). The switches, applies and installs hold the application
  // until they end, and a switch or an apply keeps the gate until then:
  // another window of the application shows it running and cannot start a
  // second one. The closing window hears no more ends: what it let go of
  // ends without it.
  void cancel_pending_work() override;

  // A setting row's edit: the change begins from a task once the main
  // context is idle (at the default idle priority), out of the row's handler.
  void change_model_setting(const std::string& package, const std::string& key,
                            ConfigValue value) override;

  // The backend controller's observer: brings the chooser, the Model tab
  // and the Diagnostics page in line with the change.
  void on_backend_change(const BackendChange& change);
  // A chooser row's radio became active: makes `target` the active model. A
  // model being installed or a switch of this window's already running only
  // put the radios back; a gate held by another operation (this window's
  // apply, or any change another window started) puts them back with the
  // toast "Wait for the current change to finish."; a provider that is gone
  // is said so and refreshed; otherwise the switch is recorded as the
  // application's long operation and runs in the application's task scope,
  // so that it ends, releases the gate and logs even when the window is
  // gone.
  void switch_to_provider(const ProviderSlot& target);
  // An install dialog row's Install: installs the family's provider
  // package, unless an install runs already.
  void start_family_install(ModelFamily family);

  // Looks the user's languages up on a worker thread (`lookup` runs there)
  // and, once they are known, re-renders the chooser with them.
  void load_user_languages(UserLanguageLookup lookup = {});

  // What the views were built over.
  const std::shared_ptr<BackendController> controller;
  const std::shared_ptr<SystemConfiguratorPort> configurator;
  const Ref<AdwViewStack> view_stack;
  const Ref<NavigationView> model_navigation;
  const Ref<NavigationView> diagnostics_navigation;
  const Ref<StatusPage> diagnostics_placeholder;
  const Ref<VeskToastOverlay> toasts;
  // The application's long operation and its gate.
  const std::shared_ptr<OperationTracker> operations;
  const std::optional<GeneralModelGroup> general_page;
  const std::shared_ptr<SettingsModel> settings_model;
  const std::vector<FamilyGroup> family_groups;
  const std::function<std::int64_t()> clock;
  const std::shared_ptr<DesktopComponents> components;
  const ShortcutDesktop wizard_desktop;
  const std::function<std::shared_ptr<SettingsStore>()> open_wizard_settings;

  // The controllers as the last event left them, to read.
  const ActiveBackend& active_backend() const { return active_backend_; }
  const ChooserController& chooser() const { return chooser_; }
  const ProviderPagesController& provider_pages() const { return provider_pages_; }
  const InstallController& installs() const { return installs_; }
  const DiagnosticsController& diagnostics() const { return diagnostics_; }
  // The record the report is written from (see DiagnosticsController::input).
  DiagnosticsInput diagnostics_input() const;
  // The install state of the package's family.
  std::optional<InstallState> package_install_state(std::string_view package) const;
  // The user's languages, none until the lookup stored them.
  const std::optional<std::vector<std::string>>& user_languages() const { return user_languages_; }
  // Whether no task of the hub is left.
  bool tasks_idle() const;

private:
  explicit BackendUi(BackendUiParts parts);
  std::weak_ptr<BackendUi> weak() { return weak_from_this(); }

  // The hub's own (backend_ui.cpp): what it hears, and what every flow
  // asks of it.
  void start_observing();
  void on_connections_changed();
  // A long operation another window or a wizard began: the chooser and the
  // Model tab show it running at once. This window's own begins (`own`)
  // its flow shows once the begin returned.
  void on_operation_begin(const TrackedOperation& begun, bool own);
  // One that ended: this window's own end (`own`) its flow shows.
  void on_operation_end(const TrackedOperation& ended, bool own);
  // The Model tab shows the new connection: a provider's page, or a status
  // page for no model or for several.
  void bring_shown_provider_in_line(const ActiveConnection& now);
  // The change of the connections under way, from here or elsewhere: this
  // window's pending switch, or a switch, a set-up run or a set-up plan
  // that connects a model, begun by another window or a wizard. None while
  // none runs (an apply changes no connection, nor does a plan that only
  // installs).
  std::optional<OperationSubject> connection_change() const;
  // While a connection change runs the Model tab says so on a status page
  // of its own and offers nothing to edit (its provider's rows, and
  // whether it is active, would not be true for long); otherwise it is
  // brought in line with `now`.
  void settle_model_tab(const ActiveConnection& now);
  void show_connection_change(const OperationSubject& change);
  // Whether this window began gate operation `id` (its switch or one of its
  // applies), which has not ended yet: then its own flow shows it and its
  // end.
  bool began_here(std::uint64_t id) const;
  // The long operation that runs while this window did not start it (a
  // window closed since did, or another window): what the window shows as
  // running besides its own pending switch and applies. None while the
  // gate is idle or the operation is this window's own.
  std::optional<TrackedOperation> operation_from_elsewhere() const;
  // Its switch target when it is a model switch.
  std::optional<ProviderSlot> switch_from_elsewhere() const;
  // Whether it changes the connections (changes_connections).
  bool connections_change_elsewhere() const;
  // What the package's page shows as being applied: this window's own
  // apply, else the one from elsewhere for this package (its initial text,
  // as no progress of it is followed here); none when nothing is.
  std::optional<PendingApplyView> shown_apply(const std::string& package) const;
  // The scope of the work allowed to outlive the window (see
  // ModelViewsOptions::lasting_tasks).
  TaskScope& lasting_tasks() { return lasting_tasks_ ? *lasting_tasks_ : tasks_; }
  // The clock's time (monotonic µs).
  std::int64_t now() const;
  void show_toast(std::string_view text);
  // Says `text` to a screen reader with the focus of the General tab's
  // window; nothing without the General tab or while it has no focus.
  void announce_in_chooser(std::string_view text);
  // The toast of a failed model change: the heading and a "Details" button
  // that opens the full report over the window.
  void show_failure_toast(const FailureReport& report);

  // The refresh (model_refresh.cpp).
  //
  // Whether a refresh request at `now` (monotonic µs) is accepted: at most
  // one per 250 ms, a clock read before the last accepted one counting as
  // no time at all. An accepted request is remembered.
  bool accept_refresh_request(std::int64_t now);
  // A visible refresh, when the controller can read the providers.
  // `connections`, when given, were read a moment ago (a switch's last
  // read): the refresh takes them and reads only the packages.
  void start_visible_refresh(std::optional<BackendConnections> connections = std::nullopt);
  // Runs the refresh of `ticket` (RefreshTasks::run_backend_refresh);
  // nothing without a backend.
  void spawn_backend_refresh(RefreshTicket ticket,
                             std::optional<BackendConnections> connections = std::nullopt);
  void handle_visible_tab_change();
  std::string visible_tab() const;
  // Inspects the package's provider (the Model tab's and the visible
  // refresh's read), in the hub's scope.
  void start_provider_inspection(const std::string& package);
  // Replaces the user's languages and re-renders the chooser.
  void store_user_languages(std::vector<std::string> languages);

  // The chooser (model_chooser.cpp).
  //
  // (Re)builds the General tab's "Model" group: one row per installed
  // provider, the recommended family's first; radios when there is a
  // choice to make; pills, language buttons, install progress and the
  // spinner of a pending switch. Rows are rebuilt only when the slots or
  // the radio mode change. Does nothing to the page when there is none.
  void render_model_chooser();
  ModelRow build_model_row(const ProviderSlot& slot, bool radio_mode);
  // The focus in the rows of `group` as it turns insensitive (a switch or
  // an apply runs), and back on the same row's radio or row once it takes
  // input again, unless the user has focused something else meanwhile.
  void hold_chooser_focus(GtkWidget* group);
  void give_back_chooser_focus(GtkWidget* group);
  // The target of the switch that runs: this window's own, or one from
  // elsewhere.
  std::optional<ProviderSlot> running_switch_target() const;
  std::optional<std::string> group_description(const ActiveConnection& active) const;
  void set_row_states(std::optional<ModelFamily> recommended);
  // Shows on each chooser row the install of its family: the progress text
  // in the row's install control, the radio insensitive, and the radio (or
  // the row) busy and described by its subtitle, the progress and the pill.
  void update_chooser_install_state();
  // The hint under the install button: the running install, else the
  // better model for the user's language, else none.
  void update_install_hint(std::optional<ModelFamily> better);
  // The recommendation for the user's languages among the installed
  // providers; none while the languages have not been read.
  std::optional<ModelRecommendation> model_recommendation() const;
  // What the install dialog offers now.
  InstallOfferState install_offer_state() const;
  // The user's language code, when the languages are known.
  std::optional<std::string> user_language_code() const;

  // The switch (model_switch.cpp).
  //
  // Once the switch task ended while the state exists: unless the switch
  // was abandoned, re-renders the chooser, reports a failure and refreshes
  // the model views.
  void finish_switch(std::uint64_t operation, const ProviderSlot& target,
                     const BackendSwitchOutcome& outcome);

  // The installs (model_installs.cpp).
  //
  // Brings every install control in line with the install states: the hint
  // under the install button, the chooser rows, and the open install
  // dialog's rows (installed mark, progress, or an offer that is insensitive
  // while any install runs).
  void update_install_controls();
  void update_dialog_controls();
  // Looks for installs that drupd runs for a model family without an
  // install state here, and follows the first one of each.
  void watch_running_installs();
  void follow_found_installs(const std::vector<ChangeInProgress>& changes);
  // Opens the install dialog over the main window (the install button's
  // click), records it with the installs until it is destroyed, and looks
  // for installs already running.
  void present_install_models_dialog();
  // The offer changed: the open dialog's rows follow it (rebuilt unless
  // they can stay).
  void follow_install_offer();
  void rebuild_install_dialog_rows();
  std::function<void(ModelFamily)> install_callback();
  InstallProgressCallback progress_callback(ModelFamily family);
  // Follows an install drupd runs already (change `change_id`).
  void follow_running_install(ModelFamily family, const std::string& change_id,
                              std::uint64_t expected_bytes);
  // An install's download percent (none: running, no percent yet).
  void report_install_progress(ModelFamily family, std::optional<std::uint8_t> percent);
  // An install or its following ended while the state exists: logs it,
  // updates the family's install state, refreshes the views after a success
  // and shows a failure toast after a failure (not after a cancel).
  void install_ended(ModelFamily family, const InstallOutcome& outcome);

  // The Model tab (model_tab.cpp and model_tab_apply.cpp).
  //
  // Re-renders the package's page from the controller's entry, creating it
  // on first use, and shows it when the Model tab shows that provider,
  // keeping the focused row. Nothing without an entry.
  void render_provider_page(const std::string& package);
  // Plans the change, takes the operation gate (refused while any window's
  // change holds it, with the toast "Wait for the current change to
  // finish."), records it as the application's long operation, marks the
  // page as applying and starts the apply (in the application's task scope,
  // so that it ends through its outcome when the window closes) and the
  // progress task (in the hub's).
  void begin_model_setting_change(const std::string& package, const std::string& key,
                                  ConfigValue value);
  // Ends the package's apply: stores the read-back inspection (or
  // re-renders), gives the focus back, re-renders the chooser and reports a
  // failure or an unconfirmed change in a toast. Nothing when the apply is
  // no longer pending (the window closed).
  void finish_model_setting_change(ModelSettingOutcome outcome, const std::string& package);

  // The Diagnostics page (diagnostics_views.cpp).
  //
  // Re-renders the About and Diagnostics page from the controller, the
  // installed packages, the inventory error line and the stored facts; the
  // page's Refresh asks for a refresh and its Copy copies this render's text.
  // It changes no state.
  void render_diagnostics_page();
  // Shows at the top of the General tab, from the stored facts, that
  // dictation cannot type yet and why, where the input method is not set
  // up and cannot be set up here; hides it otherwise. Nothing without the
  // General tab's page.
  void render_typing_note();

  // The flows' tasks: one type per flow, defined in the flow's file, whose
  // static tasks each take one struct of what they need. Being the hub's
  // own types they reach its members, through the hub they lock after each
  // co_await.
  struct RefreshTasks;     // model_refresh.cpp: a refresh, the languages' lookup
  struct SwitchTasks;      // model_switch.cpp: the switch
  struct InstallTasks;     // model_installs.cpp: the look for running installs, an install's end
  struct ModelTabTasks;    // model_tab_apply.cpp: the scheduled change, the apply, its progress
  struct DiagnosticsTasks; // diagnostics_views.cpp: the issue report
  struct SetupTasks;       // setup_action.cpp: the assessment and the wizard over the window

  ActiveBackend active_backend_;
  ChooserController chooser_;
  ProviderPagesController provider_pages_;
  DiagnosticsController diagnostics_;
  InstallController installs_;
  std::optional<std::int64_t> last_refresh_request_; // monotonic µs
  // A refresh request arrived while a visible refresh ran, which may have
  // read the machine before it: one more runs when that one ends, unless a
  // newer refresh that reads the connections itself began meanwhile.
  bool refresh_kept_ = false;
  std::optional<std::vector<std::string>> user_languages_;
  TaskScope* const lasting_tasks_; // borrowed; none: tasks_
  // Who this window is at the tracker: its own begins and ends are told to
  // it as its own.
  const OperationCaller caller_;
  Subscription operation_begins_;
  Subscription operation_ends_;
  // Every task the flows start for the window's length (the refresh, the
  // language lookup, the set-up action, the look for running installs, the
  // scheduled changes and the progress reads, the issue report): each
  // resumes on the hub and reads or changes more than one controller, so
  // they belong to the hub, and the controllers start none. The provider
  // reads the backend controller makes for the hub run here too, so that
  // they end with the window. Declared last, so destroyed first: no task
  // outlives the state it works on.
  TaskScope tasks_;
};

// Removes each group from the preferences page it sits in, if any.
void detach_family_groups(const std::vector<FamilyGroup>& groups);

} // namespace vesk
