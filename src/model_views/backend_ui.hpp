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
#include "backends/operation_tracker.hpp"
#include "backends/provider_slot.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "drupd/drupd_records.hpp"
#include "model_views/chooser_controller.hpp"
#include "model_views/diagnostics_controller.hpp"
#include "model_views/model_offers.hpp"
#include "backends/system_configurator_port.hpp"
#include "platform/desktop_ports.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/subscription.hpp"
#include "settings/operation_gate.hpp"
#include "settings/settings_model.hpp"
#include "model_views/install_controller.hpp"
#include "model_views/provider_pages_controller.hpp"
#include "async/timer.hpp"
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

// What tests and self-checks put in place of a window's defaults.
struct ModelViewsOptions {
  // The waits of a setting change (see ProviderPagesController); main-loop
  // timers when empty.
  std::shared_ptr<Timer> read_back_timer;
  std::shared_ptr<Timer> progress_timer;
  // The pause between two reads of a followed install's change.
  std::chrono::milliseconds install_poll_interval{1000};
  // Whether the machine has an NVIDIA GPU; read from it when none.
  std::optional<bool> nvidia_gpu;
  // The desktop whose shortcuts the set-up action's wizard shows and binds:
  // this thread's platform's by default.
  ShortcutDesktop wizard_desktop;
  // Opens the settings store through which the set-up action's wizard reads
  // and writes the spoken language, each time a wizard opens; none: that
  // wizard has no store.
  std::function<std::shared_ptr<SettingsStore>()> open_wizard_settings;
  // The application's long operation, shared with its other windows (the
  // application gives each main window its own); none: the views get one
  // of their own, as a window on its own has.
  std::shared_ptr<OperationTracker> operations;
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
  // The long operation of the whole application, with its gate.
  std::shared_ptr<OperationTracker> operations;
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
  ModelViewsOptions options;
};

// Shared by reference counting: the main window keeps it for its actions and
// its close handling, while handlers, the controller's observer and tasks
// hold it weakly and do nothing once it is gone. It composes the flows'
// controllers (the chooser, the Model tab, the Diagnostics page and the
// installs), each the one owner of its flow's state, and owns the task
// scope they share. Their state is plain main-thread data, each part used
// for one step at a time and never across an await; a render re-entered
// from inside itself is a broken invariant and stops the program.
class BackendUi final : public ModelTabController, public std::enable_shared_from_this<BackendUi> {
public:
  // The state with the parts given and every other part as a new window
  // has it; the Model tab's visibility from the view stack's visible child.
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
  const std::shared_ptr<OperationTracker> operations;
  const OperationGate operation_gate; // the operations' gate
  const std::optional<GeneralModelGroup> general_page;
  const std::shared_ptr<SettingsModel> settings_model;
  const std::vector<FamilyGroup> family_groups;
  const std::function<std::int64_t()> clock;
  const std::shared_ptr<DesktopComponents> components;
  const ShortcutDesktop wizard_desktop;
  const std::function<std::shared_ptr<SettingsStore>()> open_wizard_settings;

  // The chooser's providers, their connection and the pending switch.
  ActiveBackend& active_backend() { return active_backend_; }
  const ActiveBackend& active_backend() const { return active_backend_; }
  // The chooser's rows and marks (rendered by model_chooser.hpp).
  ChooserController& chooser() { return chooser_; }
  const ChooserController& chooser() const { return chooser_; }
  // The Model tab's pages and applies (rendered by model_tab.hpp).
  ProviderPagesController& model_tab() { return model_tab_; }
  const ProviderPagesController& model_tab() const { return model_tab_; }
  // The Diagnostics page's packages and facts (rendered by
  // diagnostics_views.hpp).
  DiagnosticsController& diagnostics() { return diagnostics_; }
  const DiagnosticsController& diagnostics() const { return diagnostics_; }
  // The installs and the install dialog (model_installs.hpp).
  InstallController& installs() { return installs_; }
  const InstallController& installs() const { return installs_; }

  // The user's languages, none until the lookup stored them.
  const std::optional<std::vector<std::string>>& user_languages() const { return user_languages_; }
  void set_user_languages(std::vector<std::string> languages) {
    user_languages_ = std::move(languages);
  }

  // Whether a refresh request at `now` (monotonic µs) is accepted: at most
  // one per 250 ms, a clock read before the last accepted one counting as
  // no time at all. An accepted request is remembered.
  bool accept_refresh_request(std::int64_t now);

  // The refresh, inspection, language, apply-scheduling and set-up tasks.
  TaskScope& tasks() { return tasks_; }
  bool tasks_idle() const { return tasks_.empty(); }

  // Hears the end of each long operation until the state goes or stops.
  void observe_operation_ends();
  void stop_observing_operation_ends() { operation_ends_.unsubscribe(); }

private:
  explicit BackendUi(BackendUiParts parts);

  ActiveBackend active_backend_;
  ChooserController chooser_;
  ProviderPagesController model_tab_;
  DiagnosticsController diagnostics_;
  InstallController installs_;
  std::optional<std::int64_t> last_refresh_request_; // monotonic µs
  std::optional<std::vector<std::string>> user_languages_;
  Subscription operation_ends_;
  // Destroyed first, so that no task outlives the state it works on.
  TaskScope tasks_;
};

// What closing the window ends: every pending setting apply's token is
// cancelled (which ends its read-back, not its privileged run); the pending
// switch is let go without stopping it; every provider inspection and the
// pending refresh are cancelled, and so is the install token (which ends
// the following of installs, not a request drupd is still answering). The
// switches, applies and installs hold the application until they end, and
// a switch or an apply keeps the gate until then: another window of the
// application shows it running and cannot start a second one. The closing
// window hears no more ends: what it let go of ends without it.
void cancel_model_tab_work(BackendUi& ui);

// The long operation that runs while this window did not start it (a
// window closed since did, or another window): what the window shows as
// running besides its own pending switch and applies. None while the gate
// is idle or the operation is this window's own.
std::optional<TrackedOperation> operation_from_elsewhere(const BackendUi& ui);

// Its switch target when it is a model switch.
std::optional<ProviderSlot> switch_from_elsewhere(const BackendUi& ui);

// What the package's page shows as being applied: this window's own apply,
// else the one from elsewhere for this package (its initial text, as no
// progress of it is followed here); none when nothing is.
std::optional<PendingApplyView> shown_apply(const BackendUi& ui, const std::string& package);

// A long operation from elsewhere ended: after an apply the chooser and the
// provider's page leave their busy states and the provider is read again;
// after a switch a visible refresh reads the providers and connections as
// it left them. An operation of this window's own is left to its flow.
void show_operation_end(BackendUi& ui, const TrackedOperation& ended);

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
