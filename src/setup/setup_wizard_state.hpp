// The set-up wizard's state and the operations over it, for the wizard's own
// files only (setup/): the rendering of that state into its window, the
// forward button, the set-up run's start and end, the re-check, the
// installs, the language answer, the log and the failure toasts.
#pragma once

#include "failures/failure_report.hpp"
#include "setup/setup_wizard.hpp"

namespace vesk {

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

// A failure the components step keeps showing until the next install or
// set-up run begins: the report its toast carried, and the component an
// install failed at (none for a set-up run).
struct StepFailure {
  FailureReport report;
  std::optional<SetupComponent> component;
};

// The state of one wizard window. Fields are touched only between
// suspensions.
struct SetupWizard::State {
  explicit State(OnboardingWindow* window) : window(window), tasks(G_OBJECT(window)) {}

  SetupAssessment assessment;
  // Why the input method cannot be set up here, while `assessment` says
  // CannotSetUp.
  std::optional<SetUpObstacle> input_method_obstacle;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> assessment_error;
  std::map<SetupComponent, InstallMark> installs;
  OnboardingLogFilter log_filter;
  OnboardingWindow* window; // borrowed from its owner; none once it closed
  std::shared_ptr<SettingsStore> settings;
  // The set-up run's stage and token (the gate's), while it runs.
  std::optional<SetupStage> setup_stage;
  std::optional<CancellationToken> setup_token;
  SetupWizardDelays delays;
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<DesktopComponents> components;
  // The application's long operation, whose gate the set-up plan holds
  // while pkexec runs it (InstallingComponents, setup_install.cpp) and the
  // set-up run holds from its start to its end (RunningSetUp).
  std::shared_ptr<OperationTracker> operations;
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
  std::optional<StepFailure> failure;
  // The components step's warning last said to a screen reader; none while
  // the step shows none (or is not shown).
  std::optional<std::string> announced_warning;
  bool has_parent = false;
  bool has_nvidia_gpu = false;

  // Borrowed from the options (SetupWizardOptions::lasting_tasks); none:
  // `tasks`.
  TaskScope* lasting_tasks = nullptr;
  // The wizard's tasks that only read or wait: the language lookup, the
  // re-checks and the following of installs started elsewhere. Cancelled
  // by the window's dispose, or with the wizard.
  TaskScope tasks;
};

// The wizard's state.
SetupWizard::State& wizard_state(SetupWizard& wizard);
const SetupWizard::State& wizard_state(const SetupWizard& wizard);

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
// install run, its set-up plan): the scope its options handed in, so that
// it reaches its end after the wizard closed; a wizard given none keeps it
// in its own scope.
TaskScope& lasting_tasks(SetupWizard& wizard);

// After a successful install of a Whisper model: writes the user's
// language into "language" unless the user chose one, and logs the outcome.
void apply_spoken_language(SetupWizard& wizard, const ModelOffer& offer);

// The failure toasts of the components step, with "Details".
void show_apply_failure_toast(SetupWizard& wizard, std::string_view heading,
                              const ApplyError& error);
void show_setup_failure_toast(SetupWizard& wizard, std::string_view details);
void show_onboarding_failure_toast(SetupWizard& wizard, const FailureReport& report);

// The install button's handler: installs every missing component, the
// user daemons, the app and the model under one prompt (setup_install.cpp).
void install_all_components(SetupWizard& wizard);
// Stores a new assessment: drops the finished install marks, logs it and
// keeps its failure text (none clears it) and its input method's obstacle.
// Does not render.
void apply_assessment(SetupWizard& wizard, AssessmentOutcome outcome);
// Marks the component as followed, logs it and follows drupd's change
// `change_id` with its percentage (an install started elsewhere).
void watch_install_change(SetupWizard& wizard, SetupComponent component, std::string package,
                          std::string change_id, std::uint64_t expected_bytes);

// The shortcut step's button, through the wizard (a new reference).
Ref<GtkButton> get_wizard_shortcut_button(const SetupWizard& wizard);

} // namespace vesk
