// The set-up wizard: its shared state, the builders that open it (at
// start-up, over the main window, for the self-checks), the rendering of
// that state into its window, the forward button, the set-up run's start
// and end, the language answer, the log and the failure toasts.
#pragma once

#include "async/async.hpp"
#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/backend_port.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "backends/system_configurator_port.hpp"
#include "settings/settings_store.hpp"
#include "setup/language_lookup.hpp"
#include "setup/model_offer.hpp"
#include "setup/setup_assessment.hpp"
#include "setup/setup_run.hpp"
#include "setup/wizard_flow.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/shortcut_controller.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Timer;

// "welcome", "components", "shortcut": the navigation pages' tags.
std::string_view onboarding_step_tag(OnboardingStep step);
// "Dictation", "Install components", "How to dictate", translated.
std::string onboarding_step_title(OnboardingStep step);

// A component whose install the wizard follows; while it has a mark the
// component counts as Missing.
struct InstallMark {
  enum class Kind { Following, Downloading, Finished };
  Kind kind = Kind::Following;
  std::uint8_t percent = 0; // Downloading only, 0 to 100

  static InstallMark following() { return {Kind::Following, 0}; }
  static InstallMark downloading(std::uint8_t percent) { return {Kind::Downloading, percent}; }
  static InstallMark finished() { return {Kind::Finished, 0}; }
  bool operator==(const InstallMark&) const = default;
};

// The ports one wizard works through.
struct SetupWizardPorts {
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<DesktopComponents> components;
  // The dictation settings; none when they cannot be opened (or, for the
  // self-checks, a ProbeStore, never the user's).
  std::shared_ptr<SettingsStore> settings;
};

// The wizard's waits besides the busy delay; only tests and the
// self-checks shorten them.
struct SetupWizardDelays {
  // Between reads of an install's progress.
  std::chrono::milliseconds change_poll_interval{1000};
  // The re-check's repeat, and the set-up run's polls.
  std::chrono::milliseconds recheck_interval{2000};
  // A delayed run's pause before the next step.
  std::chrono::milliseconds advance_delay{1000};
  // The set-up run's wait for the daemon's new name owner.
  std::chrono::milliseconds daemon_wait{10000};
  // The wait for other software changes.
  std::chrono::milliseconds change_wait_limit{900000};
};

// What the one builder takes; the five named builders fill it.
struct SetupWizardOptions {
  GtkApplication* application = nullptr; // may be null (no application)
  SetupAssessment assessment;
  SetupWizardPorts ports;
  LanguageLookup languages;
  GtkWindow* parent = nullptr; // the wizard is then modal and transient for it
  // The desktop's shortcut port: unset takes this thread's platform's; a
  // null port stands for a desktop without shortcuts.
  std::optional<std::shared_ptr<DesktopShortcuts>> shortcuts;
  // Whether the shortcut step follows the daemon's name on the session bus.
  DaemonWatch daemon_watch = DaemonWatch::SessionBus;
  // Unset reads the machine's graphics adapters.
  std::optional<bool> has_nvidia_gpu;
  // Every wait of the wizard: its busy, advance and re-check delays and the
  // pauses between reads of an install's progress. Unset: the main loop's.
  std::shared_ptr<Timer> timer;
  SetupWizardDelays delays;
};

// The shared state of one wizard window. Main thread only. Its window
// owns it (onboarding_window_own_flow) until it closes, and it borrows the
// window back until then; handlers, timers and tasks hold it weakly and do
// nothing once it is gone. Fields are touched only between suspensions.
class SetupWizard : public OnboardingFlow, public std::enable_shared_from_this<SetupWizard> {
public:
  explicit SetupWizard(OnboardingWindow* window) : window(window), tasks(G_OBJECT(window)) {}
  SetupWizard(const SetupWizard&) = delete;
  SetupWizard& operator=(const SetupWizard&) = delete;
  ~SetupWizard() override;

  // Feeds the close to the flow.
  void window_closing() override;
  // Cancels the delays and the wizard's own tasks and lets go of the window.
  void window_gone() override;

  // Its window, borrowed from its owner; none once it closed.
  OnboardingWindow* onboarding_window() const;
  // The components and shortcut steps' pages, and the shortcut step's
  // button (a new reference), for reading what they show.
  OnboardingComponents* components_step() const;
  OnboardingShortcut* shortcut_step() const;
  Ref<GtkButton> shortcut_button() const;
  // The shortcut step's controller: its capture and the daemon's name owner.
  std::shared_ptr<ShortcutController> shortcut_controller() const;
  // Whether a re-assessment of the components is under way.
  bool recheck_running() const;
  // Starts the re-check's delay over, as if it had just been armed.
  void restart_recheck_delay();
  // Ends the wizard's tasks that only read or wait: the language lookup,
  // the re-checks and the following of installs started elsewhere.
  void cancel_reading_tasks();

  SetupAssessment assessment;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> assessment_error;
  std::map<SetupComponent, InstallMark> installs;
  OnboardingLogFilter log_filter;
  OnboardingWindow* window; // borrowed from its owner; none once it closed
  std::shared_ptr<SettingsStore> settings;
  std::optional<SetupStage> setup_stage;
  std::optional<CancellationToken> setup_token;
  SetupWizardDelays delays;
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<DesktopComponents> components;
  std::shared_ptr<Timer> timer;
  // One scope per armed delay of the flow (busy, advance, re-check):
  // re-arming or cancelling one drops its scope and with it the wait.
  std::array<std::unique_ptr<TaskScope>, 3> armed;
  std::uint64_t generation = 0;
  Ref<OnboardingComponents> components_page;
  Ref<OnboardingShortcut> shortcut_page;
  std::shared_ptr<ShortcutController> shortcut;
  CancellationToken token;
  // The flow's state; only dispatch_wizard_event changes it.
  WizardState flow;
  std::optional<SetupComponent> install_component;
  bool has_parent = false;
  bool has_nvidia_gpu = false;

  // The wizard's tasks that only read or wait: the language lookup, the
  // re-checks and the following of installs started elsewhere. Cancelled
  // by the window's dispose, or with the wizard.
  TaskScope tasks;
};

// ---- Builders -------------------------------------------------------------
// Each builds the window with its three steps, starts the language lookup,
// renders and presents the window, and gives the wizard. Main thread.

// The one builder behind the five below.
std::shared_ptr<SetupWizard> build_setup_wizard(SetupWizardOptions options);

// The start-up builder, open_setup_wizard, is the application's
// (app/setup_wizard_entry.hpp): it builds its own adapters first.

// Over the main window: the caller's adapters, its language list when it
// has one (else the user's real languages), modal over `parent`.
std::shared_ptr<SetupWizard> open_setup_wizard_with_ports(
    GtkApplication* application, SetupAssessment assessment, std::shared_ptr<BackendPort> backend,
    std::shared_ptr<SystemConfiguratorPort> configurator,
    std::shared_ptr<DesktopComponents> components, std::shared_ptr<SettingsStore> settings,
    std::optional<std::vector<std::string>> languages, GtkWindow* parent,
    ShortcutDesktop desktop = {});

// For the self-checks, over their scripted ports: the languages "en_US",
// "bn_IN", or the list sent through the gate.
std::shared_ptr<SetupWizard>
open_setup_wizard_on_probe_machine(GtkApplication* application, SetupAssessment assessment,
                                   SetupWizardPorts ports, GtkWindow* parent = nullptr,
                                   ShortcutDesktop desktop = {}, SetupWizardDelays delays = {});
std::shared_ptr<SetupWizard>
open_setup_wizard_with_bengali_locale(GtkApplication* application, SetupAssessment assessment,
                                      SetupWizardPorts ports, GtkWindow* parent = nullptr,
                                      ShortcutDesktop desktop = {}, SetupWizardDelays delays = {});
struct GatedSetupWizard {
  std::shared_ptr<SetupWizard> wizard;
  LanguageGate gate;
};
GatedSetupWizard
open_setup_wizard_with_gated_language(GtkApplication* application, SetupAssessment assessment,
                                      SetupWizardPorts ports, GtkWindow* parent = nullptr,
                                      ShortcutDesktop desktop = {}, SetupWizardDelays delays = {});

// ---- Operations -------------------------------------------------------------

// The assessment with every component that has an install mark counted as Missing.
SetupAssessment effective_assessment(const SetupWizard& wizard);
// The model offer once the languages are known.
std::optional<ModelOffer> wizard_model_offer(const SetupWizard& wizard);

// What the wizard's data says now, for the flow: the effective assessment,
// the languages, the install marks and the delays.
WizardFacts wizard_facts(const SetupWizard& wizard);
// Feeds one event to the flow and carries out the effects it returns, in
// their order. The set-up run it may start holds the application and runs
// in lasting_tasks: closing the wizard ends its waits, never its switch or
// restart.
void dispatch_wizard_event(SetupWizard& wizard, const WizardEvent& event);

// Writes the state into the window's widgets; nothing else.
void render_setup_wizard(SetupWizard& wizard);
// The forward button: Next on the first two steps, Done on the last.
void advance_setup_wizard(SetupWizard& wizard);
// Pushes the step's page; on the shortcut step it also arms the one-time
// default shortcut and refreshes the shortcut state.
void show_wizard_page(SetupWizard& wizard, OnboardingStep step);
// Starts a set-up run unless one is under way. A delayed run that succeeds
// on the components step moves on after the advance delay; one started by
// Next moves on at once.
void start_setup_run(SetupWizard& wizard, OnboardingStep next, bool delayed);
// Starts one re-assessment of the components unless one runs.
void recheck_components(SetupWizard& wizard);
// Logs "onboarding {line}" at message level unless the line repeats the last one.
void log_onboarding(SetupWizard& wizard, std::string_view line);

// Where the wizard's work that changes the system runs (the set-up run, the
// install run, the privileged plan): the application's scope, so that it
// reaches its end after the wizard closed; a wizard without an application
// (the tests' own) keeps it in its own scope.
TaskScope& lasting_tasks(SetupWizard& wizard);

// After a successful install of a Whisper model: writes the user's
// language into "language" unless the user chose one, and logs the outcome.
void apply_spoken_language(SetupWizard& wizard, const ModelOffer& offer);

// The failure toasts of the components step, with "Details".
void show_apply_failure_toast(SetupWizard& wizard, std::string_view heading,
                              const ApplyError& error);
void show_setup_failure_toast(SetupWizard& wizard, std::string_view details);
void show_onboarding_failure_toast(SetupWizard& wizard, std::string_view heading,
                                   std::string_view body, std::string_view details);

// The install button's handler: installs every missing component, the
// user daemons, the app and the model under one prompt (setup_install.cpp).
void install_all_components(SetupWizard& wizard);
// Stores a new assessment: drops the finished install marks, logs it and
// keeps its failure text (none clears it). Does not render.
void apply_assessment(SetupWizard& wizard, SetupAssessment assessment,
                      std::optional<std::string> failure_text);
// Marks the component as followed, logs it and follows drupd's change
// `change_id` with its percentage (an install started elsewhere).
void watch_install_change(SetupWizard& wizard, SetupComponent component, std::string package,
                          std::string change_id, std::uint64_t expected_bytes);

// The shortcut step's button, through the wizard (a new reference).
Ref<GtkButton> get_wizard_shortcut_button(const SetupWizard& wizard);

} // namespace vesk
