// The set-up wizard's flow over its window.
#include "setup/setup_wizard.hpp"

#include "setup/setup_wizard_state.hpp"
#include "ui/accessible_announce.hpp"

#include "diagnostics/input_method_advice.hpp"

#include "ui/appearance.hpp"
#include "async/application_hold.hpp"
#include "diagnostics/gpu_devices.hpp"
#include "async/timer.hpp"
#include "failures/apply_error.hpp"
#include "failures/failure_report.hpp"
#include "failures/redaction.hpp"
#include "platform-core/signal_connect.hpp"
#include "platform-core/text.hpp"
#include "setup/setup_install.hpp"
#include "setup/setup_recheck.hpp"
#include "ui/balanced_label.hpp"
#include "ui/navigation_view.hpp"
#include "ui/onboarding_welcome.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>

namespace vesk {

std::string_view onboarding_step_tag(OnboardingStep step) {
  switch (step) {
  case OnboardingStep::Welcome:
    return "welcome";
  case OnboardingStep::Components:
    return "components";
  case OnboardingStep::Shortcut:
    return "shortcut";
  }
  return {};
}

std::string onboarding_step_title(OnboardingStep step) {
  switch (step) {
  case OnboardingStep::Welcome:
    return _("Dictation");
  case OnboardingStep::Components:
    return _("Install components");
  case OnboardingStep::Shortcut:
    return _("How to dictate");
  }
  return {};
}

SetupWizard::SetupWizard(OnboardingWindow* window) : state_(std::make_unique<State>(window)) {}

SetupWizard::~SetupWizard() {
  // The delays' tasks hold the wizard weakly; drop them before the fields they read.
  for (std::unique_ptr<TaskScope>& scope : state_->armed)
    scope.reset();
}

void SetupWizard::window_closing() {
  dispatch_wizard_event(*this, WizardEvent::closed());
}

void SetupWizard::window_gone() {
  for (std::unique_ptr<TaskScope>& scope : state_->armed)
    scope.reset();
  state_->tasks.cancel_all();
  state_->window = nullptr;
}

OnboardingWindow* SetupWizard::onboarding_window() const {
  return state_->window;
}

OnboardingComponents* SetupWizard::components_step() const {
  return state_->components_page.get();
}

OnboardingShortcut* SetupWizard::shortcut_step() const {
  return state_->shortcut_page.get();
}

Ref<GtkButton> SetupWizard::shortcut_button() const {
  return get_shortcut_step_button(state_->shortcut_page);
}

std::shared_ptr<ShortcutController> SetupWizard::shortcut_controller() const {
  return state_->shortcut;
}

bool SetupWizard::recheck_running() const {
  return state_->flow.rechecking;
}

void SetupWizard::restart_recheck_delay() {
  dispatch_wizard_event(*this, WizardEvent::recheck_delay_restarted());
}

void SetupWizard::cancel_reading_tasks() {
  state_->tasks.cancel_all();
}

SetupWizard::State& wizard_state(SetupWizard& wizard) {
  return *wizard.state_;
}

const SetupWizard::State& wizard_state(const SetupWizard& wizard) {
  return *wizard.state_;
}

namespace {

using Weak = std::weak_ptr<SetupWizard>;

constexpr std::chrono::milliseconds busy_delay{1000};

std::optional<OnboardingStep> step_of_tag(std::string_view tag) {
  for (OnboardingStep step :
       {OnboardingStep::Welcome, OnboardingStep::Components, OnboardingStep::Shortcut})
    if (onboarding_step_tag(step) == tag)
      return step;
  return std::nullopt;
}

std::optional<ComponentStatus> status_of(const SetupAssessment& assessment,
                                         SetupComponent component) {
  for (const auto& [c, status] : assessment)
    if (c == component)
      return status;
  return std::nullopt;
}

bool is_missing(const SetupAssessment& assessment, SetupComponent component) {
  return status_of(assessment, component) == ComponentStatus::Missing;
}

void set_class(GtkWidget* widget, const char* name, bool present) {
  if (present == static_cast<bool>(gtk_widget_has_css_class(widget, name)))
    return;
  if (present)
    gtk_widget_add_css_class(widget, name);
  else
    gtk_widget_remove_css_class(widget, name);
}

std::string install_label(SetupComponent component) {
  switch (component) {
  case SetupComponent::UserDaemons:
    return _("Enabling user daemons support");
  case SetupComponent::Vesk:
    return _("Installing Dictation app");
  case SetupComponent::Model:
    return _("Installing speech-to-text model");
  case SetupComponent::InputMethod:
    return _("Setting up the input method");
  case SetupComponent::StatusSurface:
    return _("Setting up the dictation indicator");
  }
  return {};
}

NavigationView* navigation_of(const SetupWizard& wizard) {
  return get_onboarding_navigation(wizard_state(wizard).window).get();
}

// Why the input method cannot be set up here and what the user can do,
// for the components step's lines.
std::string obstacle_advice(const std::optional<SetUpObstacle>& obstacle) {
  return obstacle ? set_up_obstacle_advice(*obstacle)
                  : _("Nothing on this computer lets the set-up turn it on.");
}

// The line of an install that failed at `component`, while the component
// is still to be put in place; none once it is (put in place meanwhile).
std::optional<StatusLine> install_failure_line(const StepFailure& failure,
                                               const SetupAssessment& effective,
                                               const std::optional<SetUpObstacle>& obstacle) {
  if (!failure.component)
    return std::nullopt;
  const std::optional<ComponentStatus> status = status_of(effective, *failure.component);
  if (status == ComponentStatus::Missing)
    return StatusLine::failure(failure.report.heading, failure.report);
  // An input method that cannot be set up here: the line says what stands
  // in the way, what the user can do, and that the user can go on.
  if (status == ComponentStatus::CannotSetUp)
    return StatusLine::failure(
        replace_placeholder(
            _("Setting up the input method failed. {advice} Select Next to go on without it."),
            "{advice}", obstacle_advice(obstacle)),
        failure.report);
  return std::nullopt;
}

// The status line: the first rule that applies. A failed install's line
// comes first and stays until the next attempt; a failed set-up run keeps
// its retry line, with the run's report.
StatusLine status_line(const SetupWizard& wizard, const SetupAssessment& effective,
                       const std::optional<std::string>& step_text, const std::string& offer_text) {
  const bool complete = is_setup_complete(effective);
  const std::optional<ComponentStatus> input = status_of(effective, SetupComponent::InputMethod);
  const WizardState& flow = wizard_state(wizard).flow;
  const std::optional<StepFailure>& failure = wizard_state(wizard).failure;
  if (failure && !flow.installing && !flow.setup_running)
    if (std::optional<StatusLine> line =
            install_failure_line(*failure, effective, wizard_state(wizard).input_method_obstacle))
      return *line;
  const bool input_problem = !flow.setup_running && (input == ComponentStatus::NotInstalled ||
                                                     input == ComponentStatus::Incompatible);
  const bool retry = flow.setup_failed && !flow.setup_running && complete;
  if (input_problem || retry) {
    if (step_text)
      return StatusLine::busy(*step_text);
    if (input == ComponentStatus::NotInstalled && !flow.setup_running)
      return StatusLine::warning(_("The input method IBus is not installed. Install the “ibus” "
                                   "package, then log out and back in."));
    if (input == ComponentStatus::Incompatible && !flow.setup_running)
      return StatusLine::warning(_("Another input method is in use, and Dictation types through "
                                   "IBus. Choose IBus in the system settings."));
    std::string retry = _("Dictation is not set up yet. Select Next to try again.");
    if (failure && !failure->component)
      return StatusLine::failure(std::move(retry), failure->report);
    return StatusLine::warning(std::move(retry));
  }
  if (!complete && wizard_state(wizard).assessment_error) {
    if (step_text)
      return StatusLine::busy(*step_text);
    return StatusLine::plain(_("Setup status unavailable. The log has the details."));
  }
  // Nothing left to install but an input method that cannot be set up
  // here: no Install is offered, and the line says why before any attempt.
  if (!step_text && !flow.installing && !flow.setup_running &&
      input == ComponentStatus::CannotSetUp && missing_components(effective).empty())
    return StatusLine::warning(replace_placeholder(
        _("The input method cannot be set up here. {advice} Select Next to go on without it."),
        "{advice}", obstacle_advice(wizard_state(wizard).input_method_obstacle)));
  if (step_text)
    return StatusLine::busy(*step_text);
  if (!offer_text.empty())
    return StatusLine::plain(offer_text);
  return StatusLine::hidden();
}

void render_forward_button(SetupWizard& wizard, const SetupAssessment& effective) {
  Ref<GtkButton> button = get_onboarding_forward_button(wizard_state(wizard).window);
  GtkWidget* widget = GTK_WIDGET(button.get());
  const WizardState& flow = wizard_state(wizard).flow;
  const bool last = flow.step == OnboardingStep::Shortcut;
  gtk_button_set_label(button, last ? _("Done") : _("Next"));
  // On the welcome step Next has the focus as the window opens, and a
  // reader reads no more than the focused button: it says the step's text.
  std::string description =
      last ? _("Close Vesk Settings.") : _("Continue to the next onboarding step.");
  if (flow.step == OnboardingStep::Welcome)
    description = std::string(_("Set up Dictation")) + "\n" +
                  _("Dictation runs locally, with no data leaving your computer.") + "\n" +
                  description;
  set_accessible_description(widget, description);
  const bool capturing =
      wizard_state(wizard).shortcut && wizard_state(wizard).shortcut->capturing();
  const bool blocked =
      (flow.step == OnboardingStep::Components && (flow.setup_running || flow.installing)) ||
      (last && capturing);
  bool sensitive = false;
  bool suggested = false;
  if (!blocked) {
    switch (flow.step) {
    case OnboardingStep::Welcome:
      sensitive = suggested = true;
      break;
    case OnboardingStep::Components:
      sensitive = suggested = is_setup_complete(effective);
      break;
    case OnboardingStep::Shortcut:
      sensitive = true;
      suggested = !(wizard_state(wizard).shortcut &&
                    wizard_state(wizard).shortcut->status().kind == ShortcutStatus::Kind::NotSetUp);
      break;
    }
  }
  gtk_widget_set_sensitive(widget, sensitive);
  set_class(widget, "suggested-action", suggested);
}

// Where the input method cannot be set up here, the last step says beside
// its own texts that dictation cannot type yet, and why.
void render_typing_note(SetupWizard& wizard, const SetupAssessment& effective) {
  const bool cannot =
      status_of(effective, SetupComponent::InputMethod) == ComponentStatus::CannotSetUp;
  Ref<BalancedLabel> note = get_shortcut_typing_note(wizard_state(wizard).shortcut_page);
  gtk_widget_set_visible(GTK_WIDGET(note.get()), cannot);
  if (cannot)
    balanced_label_set_label(
        note, replace_placeholder(_("Dictation cannot type yet. {advice}"), "{advice}",
                                  obstacle_advice(wizard_state(wizard).input_method_obstacle))
                  .c_str());
}

void render_relogin_note(SetupWizard& wizard, const SetupAssessment& effective) {
  const bool input_later =
      status_of(effective, SetupComponent::InputMethod) == ComponentStatus::ReadyAfterRelogin;
  const bool surface_later =
      status_of(effective, SetupComponent::StatusSurface) == ComponentStatus::ReadyAfterRelogin;
  Ref<BalancedLabel> note = get_shortcut_relogin_note(wizard_state(wizard).shortcut_page);
  gtk_widget_set_visible(GTK_WIDGET(note.get()), input_later || surface_later);
  balanced_label_set_label(
      note, input_later && !surface_later
                ? _("Log out and back in to finish setting up the input method.")
                : _("Log out and back in to turn on the dictation indicator (GNOME Shell "
                    "extension)."));
}

std::optional<OnboardingStep> visible_step(NavigationView* navigation) {
  NavigationPage* page = navigation_view_get_visible_page(navigation);
  const char* tag = page ? navigation_page_get_tag(page) : nullptr;
  return tag ? step_of_tag(tag) : std::nullopt;
}

std::unique_ptr<TaskScope>& armed_scope(SetupWizard& wizard, WizardTimer timer) {
  return wizard_state(wizard).armed.at(static_cast<std::size_t>(timer));
}

Task<void> fire_after(Weak weak, std::shared_ptr<Timer> timer, std::chrono::milliseconds delay,
                      WizardTimer which) {
  co_await timer->sleep(delay);
  if (std::shared_ptr<SetupWizard> wizard = weak.lock())
    dispatch_wizard_event(*wizard, WizardEvent::timer_fired(which));
}

// Arms `which`, replacing the wait armed before (even the one now firing,
// whose task ends once it returns); its end goes back to the flow.
void arm_timer(SetupWizard& wizard, WizardTimer which, std::chrono::milliseconds delay) {
  auto scope = std::make_unique<TaskScope>(G_OBJECT(wizard_state(wizard).window));
  scope->spawn(fire_after(wizard.weak_from_this(), wizard_state(wizard).timer, delay, which));
  armed_scope(wizard, which) = std::move(scope);
}

// The language lookup: stores the answer, then the flow logs the offer and renders.
Task<void> look_up_wizard_languages(Weak weak, LanguageLookup lookup) {
  std::optional<std::vector<std::string>> answer = co_await look_up_languages(std::move(lookup));
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!answer || !wizard)
    co_return;
  wizard_state(*wizard).languages = std::move(*answer);
  const ModelOffer offer =
      model_offer(*wizard_state(*wizard).languages, wizard_state(*wizard).has_nvidia_gpu);
  dispatch_wizard_event(*wizard, WizardEvent::languages_answered(debug_repr(offer)));
}

void report_setup_stage(const Weak& weak, const SetupStage& stage) {
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard)
    return;
  wizard_state(*wizard).setup_stage = stage;
  dispatch_wizard_event(*wizard, WizardEvent::setup_stage_reported(setup_stage_log_text(stage)));
}

DaemonOwnerReading read_daemon_owner(const Weak& weak) {
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard || !wizard_state(*wizard).setup_token || !wizard_state(*wizard).shortcut)
    return {DaemonOwnerReading::Kind::Stop, {}};
  const DaemonNameOwner owner = wizard_state(*wizard).shortcut->daemon_name_owner();
  switch (owner.kind) {
  case DaemonNameOwner::Kind::NoProxy:
    return {DaemonOwnerReading::Kind::NoProxy, {}};
  case DaemonNameOwner::Kind::Unowned:
    return {DaemonOwnerReading::Kind::Unowned, {}};
  case DaemonNameOwner::Kind::Owner:
    return {DaemonOwnerReading::Kind::Owner, owner.owner};
  }
  return {};
}

// The set-up run (not the set-up plan, which the install run starts).
// `hold` keeps the application until the run ends, even when its wizard
// closed meanwhile: the process must not end between a disconnect and its
// connect, nor before the restart. The run holds the gate of `operations`
// as operation `operation` until then, the wait for the daemon included,
// and releases it whether or not the wizard is still there.
Task<void> run_wizard_setup_run([[maybe_unused]] ApplicationHold hold, Weak weak,
                                SetupRunInputs inputs, std::shared_ptr<OperationTracker> operations,
                                std::uint64_t operation) {
  vesk::expected<SetupRunSuccess, SetupError> result = co_await run_setup(std::move(inputs));
  operations->finish(operation);
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard)
    co_return;
  wizard_state(*wizard).setup_token.reset();
  wizard_state(*wizard).setup_stage.reset();
  dispatch_wizard_event(
      *wizard, WizardEvent::setup_run_ended(result ? std::nullopt : std::optional(result.error())));
}

// Begins the run at the application's gate, builds its inputs from the
// wizard and spawns it into lasting_tasks. False, and nothing started, when
// another change holds the gate: the flow hears that as SetupRunRefused.
bool spawn_setup_run(SetupWizard& wizard) {
  const std::shared_ptr<OperationTracker> operations = wizard_state(wizard).operations;
  std::optional<BegunOperation> begun = operations->begin(RunningSetUp{});
  if (!begun)
    return false;
  // The gate's token: closing the wizard ends the run's waits through it.
  wizard_state(wizard).setup_token = begun->token;
  const Weak weak = wizard.weak_from_this();
  SetupRunInputs inputs;
  inputs.backend = wizard_state(wizard).backend;
  inputs.configurator = wizard_state(wizard).configurator;
  inputs.token = *wizard_state(wizard).setup_token;
  if (wizard_state(wizard).languages) {
    const ModelFamily family =
        recommend_model_family(*wizard_state(wizard).languages, model_families)
            .value_or(ModelFamily::Whisper);
    inputs.target_package = std::string(family_package_name(family));
  }
  if (wizard_state(wizard).shortcut) {
    const DaemonNameOwner owner = wizard_state(wizard).shortcut->daemon_name_owner();
    if (owner.kind == DaemonNameOwner::Kind::Owner)
      inputs.owner_before = owner.owner;
  }
  inputs.poll_interval = wizard_state(wizard).delays.recheck_interval;
  inputs.change_wait_limit = wizard_state(wizard).delays.change_wait_limit;
  inputs.daemon_wait = wizard_state(wizard).delays.daemon_wait;
  inputs.timer = wizard_state(wizard).timer;
  inputs.report_stage = [weak](const SetupStage& stage) { report_setup_stage(weak, stage); };
  inputs.read_owner = [weak] { return read_daemon_owner(weak); };
  inputs.log = [weak](std::string_view line) {
    if (std::shared_ptr<SetupWizard> alive = weak.lock())
      log_onboarding(*alive, line);
  };
  // The model switch and the restart must reach their end even when the
  // wizard closes meanwhile; the close ends only the run's waits.
  lasting_tasks(wizard).spawn(run_wizard_setup_run(ApplicationHold::of_default(), weak,
                                                   std::move(inputs), operations, begun->id));
  return true;
}

FailureReport setup_failure_report(std::string_view details) {
  const std::string heading = _("Could not set up Dictation");
  return {heading, heading, redact_report_text(details)};
}

// The report of a failed set-up run's toast; none for a cancelled run,
// which shows no toast.
std::optional<FailureReport> setup_error_report(const SetupError& error) {
  switch (error.kind) {
  case SetupError::Kind::StillBusy:
    return FailureReport{_("Could not set up Dictation"),
                         _("The system is busy installing software. Try again in a moment."),
                         error.text};
  case SetupError::Kind::Apply:
    if (error.apply)
      return apply_failure_report(_("Could not set up Dictation"), *error.apply);
    return std::nullopt;
  case SetupError::Kind::Message:
    return setup_failure_report(error.text);
  case SetupError::Kind::Cancelled:
    return std::nullopt;
  }
  return std::nullopt;
}

// Keeps the failure's report for the status line and shows its toast.
// Where the components step shows the failure with its own Details, the
// page keeps it: its toast draws the eye for a while and says nothing, and
// a screen reader hears the status line, once, with the focus (the
// render says a new warning). Elsewhere
// the toast keeps the report until the user closes it.
void show_step_failure(SetupWizard& wizard, FailureReport report,
                       std::optional<SetupComponent> component) {
  wizard_state(wizard).failure = StepFailure{report, component};
  render_setup_wizard(wizard);
  OnboardingWindow* window = wizard_state(wizard).window;
  if (!window)
    return;
  OnboardingComponents* page = wizard_state(wizard).components_page;
  const Ref<GtkButton> details = page ? get_components_status_details(page) : Ref<GtkButton>();
  const bool kept = details && gtk_widget_get_mapped(GTK_WIDGET(details.get()));
  show_failure_toast(get_onboarding_overlay(window), GTK_WINDOW(window), report,
                     kept ? ReportKept::OnPage : ReportKept::InToast);
}

void close_wizard(SetupWizard& wizard) {
  GtkWindow* window = GTK_WINDOW(wizard_state(wizard).window);
  if (wizard_state(wizard).has_parent) {
    gtk_window_close(window);
    return;
  }
  std::vector<Ref<GtkWindow>> windows;
  if (GtkApplication* application = gtk_window_get_application(window))
    windows = collect_object_list<GtkWindow>(gtk_application_get_windows(application));
  // The wizard's own close may end the wizard: keep the window meanwhile.
  Ref<GtkWindow> keep = retain(window);
  gtk_window_close(keep);
  for (const Ref<GtkWindow>& other : windows)
    if (other.get() != keep.get())
      gtk_window_close(other);
}

void carry_out(SetupWizard& wizard, const WizardEffect& effect) {
  using Kind = WizardEffect::Kind;
  switch (effect.kind) {
  case Kind::Render:
    render_setup_wizard(wizard);
    return;
  case Kind::Log:
    log_onboarding(wizard, effect.text);
    return;
  case Kind::ArmTimer:
    arm_timer(wizard, effect.timer, effect.delay);
    return;
  case Kind::CancelTimer:
    armed_scope(wizard, effect.timer).reset();
    return;
  case Kind::StartSetupRun:
    wizard_state(wizard).failure.reset();
    if (!spawn_setup_run(wizard))
      dispatch_wizard_event(wizard, WizardEvent::setup_run_refused());
    return;
  case Kind::CancelSetupRun:
    if (std::optional<CancellationToken> run =
            std::exchange(wizard_state(wizard).setup_token, std::nullopt))
      run->cancel();
    return;
  case Kind::CancelWork:
    wizard_state(wizard).token.cancel();
    return;
  case Kind::StartRecheck:
    wizard_state(wizard).tasks.spawn(run_recheck(
        wizard.weak_from_this(), wizard_state(wizard).generation, wizard_state(wizard).backend,
        wizard_state(wizard).configurator, wizard_state(wizard).components));
    return;
  case Kind::StartInstall:
    wizard_state(wizard).failure.reset();
    if (std::optional<ModelOffer> offer = wizard_model_offer(wizard))
      lasting_tasks(wizard).spawn(
          run_component_install(ApplicationHold::of_default(), wizard.weak_from_this(), *offer));
    return;
  case Kind::ShowPage:
    show_wizard_page(wizard, effect.step);
    return;
  case Kind::CloseWindows:
    close_wizard(wizard);
    return;
  case Kind::SetupFailureToast:
    if (effect.setup_error)
      if (std::optional<FailureReport> report = setup_error_report(*effect.setup_error))
        show_step_failure(wizard, std::move(*report), std::nullopt);
    return;
  case Kind::InstallFailureToast:
    if (effect.apply_error)
      show_step_failure(
          wizard,
          apply_failure_report(install_failure_heading(effect.component), *effect.apply_error),
          effect.component);
    return;
  case Kind::WaitToast:
    add_text_toast(get_onboarding_overlay(wizard_state(wizard).window),
                   _("Wait for the current change to finish."));
    return;
  }
}

} // namespace

WizardFacts wizard_facts(const SetupWizard& wizard) {
  const SetupAssessment effective = effective_assessment(wizard);
  WizardFacts facts;
  facts.assessed = !effective.empty();
  facts.complete = is_setup_complete(effective);
  facts.missing = !missing_components(effective).empty();
  facts.core_missing = !missing_core_components(effective, {}).empty();
  facts.offer = wizard_state(wizard).languages.has_value();
  facts.marked = !wizard_state(wizard).installs.empty();
  facts.gate_held = wizard_state(wizard).operations->running_kind().has_value();
  facts.delays = {busy_delay, wizard_state(wizard).delays.advance_delay,
                  wizard_state(wizard).delays.recheck_interval};
  return facts;
}

void dispatch_wizard_event(SetupWizard& wizard, const WizardEvent& event) {
  if (!wizard_state(wizard).window)
    return;
  // An effect may close the window, which lets go of the wizard, and the
  // wizard of the window: the effects after it find the window gone.
  const std::shared_ptr<SetupWizard> keep = wizard.shared_from_this();
  const WizardEffects effects =
      reduce_wizard(wizard_state(wizard).flow, event, wizard_facts(wizard));
  for (const WizardEffect& effect : effects) {
    if (!wizard_state(wizard).window)
      return;
    carry_out(wizard, effect);
  }
}

SetupAssessment effective_assessment(const SetupWizard& wizard) {
  SetupAssessment effective = wizard_state(wizard).assessment;
  for (auto& [component, status] : effective)
    if (wizard_state(wizard).installs.contains(component))
      status = ComponentStatus::Missing;
  return effective;
}

std::optional<ModelOffer> wizard_model_offer(const SetupWizard& wizard) {
  if (!wizard_state(wizard).languages)
    return std::nullopt;
  return model_offer(*wizard_state(wizard).languages, wizard_state(wizard).has_nvidia_gpu);
}

namespace {

// A step change, or a button that turned insensitive, leaves the window
// with no focus, and the next Tab would start again at its top: the focus
// goes to the step's first control that acts (the install button on the
// components step), else to the forward button, else into the page.
void give_lost_focus_to_step(SetupWizard& wizard, GtkWidget* install, GtkWidget* forward) {
  GtkWindow* window = GTK_WINDOW(wizard_state(wizard).window);
  if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || gtk_root_get_focus(GTK_ROOT(window)))
    return;
  const auto can_take = [](GtkWidget* widget) {
    return gtk_widget_get_visible(widget) && gtk_widget_is_sensitive(widget) &&
           gtk_widget_get_focusable(widget);
  };
  if (wizard_state(wizard).flow.step == OnboardingStep::Components && can_take(install))
    gtk_widget_grab_focus(install);
  else if (can_take(forward))
    gtk_widget_grab_focus(forward);
  else if (NavigationPage* page = navigation_view_get_visible_page(navigation_of(wizard)))
    gtk_widget_child_focus(GTK_WIDGET(page), GTK_DIR_TAB_FORWARD);
}

// A warning that appears on the components step is said with the focus,
// once: it is no Tab stop, and says what the user must decide on (to go on
// without a component, or what to do about it). A failure the step keeps
// has a quiet toast (show_step_failure), so the line is said whole.
void announce_new_warning(SetupWizard& wizard, const StatusLine& line) {
  SetupWizard::State& state = wizard_state(wizard);
  if (state.flow.step != OnboardingStep::Components || line.kind != StatusLine::Kind::Warning) {
    state.announced_warning.reset();
    return;
  }
  if (state.announced_warning == line.text)
    return;
  state.announced_warning = line.text;
  announce_with_focus(GTK_WINDOW(state.window), line.text);
}

} // namespace

void render_setup_wizard(SetupWizard& wizard) {
  const SetupAssessment effective = effective_assessment(wizard);
  const bool complete = is_setup_complete(effective);
  const std::vector<SetupComponent> missing = missing_components(effective);

  gtk_window_set_title(GTK_WINDOW(wizard_state(wizard).window),
                       onboarding_step_title(wizard_state(wizard).flow.step).c_str());

  NavigationView* navigation = navigation_of(wizard);
  const WizardState& flow = wizard_state(wizard).flow;
  const bool hold_back =
      flow.step == OnboardingStep::Components && flow.setup_running && flow.busy_shown;
  if (NavigationPage* components =
          navigation_view_find_page(navigation, onboarding_step_tag(OnboardingStep::Components)))
    navigation_page_set_can_pop(components, !hold_back);

  OnboardingComponents* page = wizard_state(wizard).components_page;
  Ref<GtkButton> install = get_components_install_button(page);
  GtkWidget* install_widget = GTK_WIDGET(install.get());
  // The window's focus widget, whether or not the window is active now.
  const bool install_focused = gtk_widget_is_focus(install_widget);

  std::optional<SetupComponent> current = wizard_state(wizard).install_component;
  if (!current && !wizard_state(wizard).installs.empty())
    current = wizard_state(wizard).installs.begin()->first;
  std::optional<std::uint8_t> percent;
  if (current)
    if (auto mark = wizard_state(wizard).installs.find(*current);
        mark != wizard_state(wizard).installs.end() &&
        mark->second.kind == InstallMark::Kind::Downloading)
      percent = mark->second.percent;

  const char* state = install_state_offer;
  bool hidden = false;
  if (current)
    state = install_state_installing;
  else if (!complete)
    hidden = missing.empty();
  else if (missing.empty() && has_component_that_cannot_be_set_up(effective))
    // Neither offered again (it would fail the same way) nor shown as
    // installed: the status line says why.
    hidden = true;
  else if (missing.empty())
    state = install_state_installed;
  set_install_state(page, state);
  gtk_widget_set_visible(install_widget, !hidden);

  const bool busy = flow.installing || flow.setup_running;
  const bool offering = state == std::string_view(install_state_offer) && !hidden;
  // Until the languages are known there is nothing to offer, and Install
  // would do nothing: the button waits for them.
  gtk_widget_set_sensitive(install_widget, (offering && wizard_state(wizard).languages) || busy);
  gtk_widget_set_can_target(install_widget, !busy);
  set_class(install_widget, "dim-label", busy);
  set_class(install_widget, "suggested-action", offering && !complete);

  std::optional<std::string> step_text;
  if (flow.step == OnboardingStep::Components && flow.setup_running && flow.busy_shown &&
      wizard_state(wizard).setup_stage) {
    step_text = setup_stage_text(*wizard_state(wizard).setup_stage);
  } else if (current) {
    step_text = install_label(*current);
    if (percent)
      step_text =
          replace_placeholder(replace_placeholder(_("{step} ({percent}%)"), "{step}", *step_text),
                              "{percent}", std::to_string(*percent));
  }

  std::string offer;
  if (state == std::string_view(install_state_offer))
    if (std::optional<ModelOffer> model = wizard_model_offer(wizard))
      offer = offer_text(*model, is_missing(effective, SetupComponent::Vesk),
                         is_missing(effective, SetupComponent::Model));

  set_install_button_description(page, step_text ? *step_text : offer);
  const StatusLine line = status_line(wizard, effective, step_text, offer);
  set_component_status(page, line);
  render_typing_note(wizard, effective);
  render_relogin_note(wizard, effective);
  render_forward_button(wizard, effective);

  Ref<GtkButton> forward = get_onboarding_forward_button(wizard_state(wizard).window);
  if (install_focused && !gtk_widget_get_sensitive(install_widget) &&
      gtk_widget_get_sensitive(GTK_WIDGET(forward.get())))
    gtk_widget_grab_focus(GTK_WIDGET(forward.get()));
  give_lost_focus_to_step(wizard, install_widget, GTK_WIDGET(forward.get()));
  // Once the focus has settled, where the reader hears what is said.
  announce_new_warning(wizard, line);
}

void show_wizard_page(SetupWizard& wizard, OnboardingStep step) {
  navigation_view_push_by_tag(navigation_of(wizard), onboarding_step_tag(step));
  if (step == OnboardingStep::Shortcut && wizard_state(wizard).shortcut) {
    // The controller renders, and its changed handler renders the wizard.
    std::shared_ptr<ShortcutController> shortcut = wizard_state(wizard).shortcut;
    shortcut->arm_default_shortcut();
  }
}

void start_setup_run(SetupWizard& wizard, OnboardingStep next, bool delayed) {
  dispatch_wizard_event(wizard, WizardEvent::setup_run_requested(next, delayed));
}

void recheck_components(SetupWizard& wizard) {
  dispatch_wizard_event(wizard, WizardEvent::recheck_requested());
}

void advance_setup_wizard(SetupWizard& wizard) {
  dispatch_wizard_event(wizard, WizardEvent::forward_pressed());
}

void log_onboarding(SetupWizard& wizard, std::string_view line) {
  if (!wizard_state(wizard).log_filter.admits(line))
    return;
  const std::string text = "onboarding " + std::string(line);
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, "%s", text.c_str());
}

TaskScope& lasting_tasks(SetupWizard& wizard) {
  TaskScope* handed_in = wizard_state(wizard).lasting_tasks;
  return handed_in ? *handed_in : wizard_state(wizard).tasks;
}

void show_onboarding_failure_toast(SetupWizard& wizard, const FailureReport& report) {
  if (!wizard_state(wizard).window)
    return;
  Ref<VeskToastOverlay> overlay = get_onboarding_overlay(wizard_state(wizard).window);
  Ref<AdwToast> toast =
      show_failure_toast(overlay, GTK_WINDOW(wizard_state(wizard).window), report);
}

void show_apply_failure_toast(SetupWizard& wizard, std::string_view heading,
                              const ApplyError& error) {
  show_onboarding_failure_toast(wizard, apply_failure_report(heading, error));
}

void show_setup_failure_toast(SetupWizard& wizard, std::string_view details) {
  show_onboarding_failure_toast(wizard, setup_failure_report(details));
}

void apply_assessment(SetupWizard& wizard, AssessmentOutcome outcome) {
  std::erase_if(wizard_state(wizard).installs,
                [](const auto& entry) { return entry.second.kind == InstallMark::Kind::Finished; });
  log_onboarding(wizard,
                 "assessment: " + (outcome.failure_text ? *outcome.failure_text
                                                        : describe_assessment(outcome.assessment)));
  wizard_state(wizard).assessment_error = std::move(outcome.failure_text);
  wizard_state(wizard).assessment = std::move(outcome.assessment);
  wizard_state(wizard).input_method_obstacle = outcome.input_method_obstacle;
}

Ref<GtkButton> get_wizard_shortcut_button(const SetupWizard& wizard) {
  return get_shortcut_step_button(wizard_state(wizard).shortcut_page);
}

// ---- Builders ---------------------------------------------------------------

std::shared_ptr<SetupWizard> build_setup_wizard(SetupWizardOptions options) {
  OnboardingWindow* window = onboarding_window_new(options.application);
  if (options.parent) {
    gtk_window_set_transient_for(GTK_WINDOW(window), options.parent);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  }

  OnboardingWelcome* welcome = onboarding_welcome_new();
  OnboardingComponents* components = onboarding_components_new();
  OnboardingShortcut* shortcut = onboarding_shortcut_new();
  Ref<NavigationView> navigation = get_onboarding_navigation(window);
  const std::pair<GtkWidget*, OnboardingStep> pages[] = {
      {GTK_WIDGET(welcome), OnboardingStep::Welcome},
      {GTK_WIDGET(components), OnboardingStep::Components},
      {GTK_WIDGET(shortcut), OnboardingStep::Shortcut}};
  for (const auto& [content, step] : pages) {
    GtkWidget* frame = toolbar_view_new_with_header(content);
    // The steps' bars carry no title: the page says where the user is.
    for (GtkWidget* bar : toolbar_view_get_top_bars(VESK_TOOLBAR_VIEW(frame)))
      if (ADW_IS_HEADER_BAR(bar))
        header_bar_set_show_title(ADW_HEADER_BAR(bar), false);
    navigation_view_add(navigation, navigation_page_new_with_tag(frame, onboarding_step_title(step),
                                                                 onboarding_step_tag(step)));
  }

  Ref<VeskToastOverlay> overlay = get_onboarding_overlay(window);
  Ref<GtkLabel> description = get_shortcut_step_description(shortcut);
  Ref<CommandBox> command = get_shortcut_step_command(shortcut);
  const ShortcutCaptureWidgets capture = get_shortcut_capture_widgets(shortcut);
  Ref<GtkStack> capture_stack = retain(capture.stack);
  ShortcutRenderHook write_description = [description, command,
                                          capture_stack](const ShortcutStatus& status,
                                                         const std::optional<std::string>&) {
    gtk_label_set_text(description, format_shortcut_description(status).c_str());
    // Without a shortcut service the command the user binds by hand stands
    // under the sentence, to be selected or copied whole.
    show_manual_command(GTK_WIDGET(command.get()), command, status);
    // Nothing is captured then, so the step keeps no room for a capture and
    // sits centred like the other two.
    gtk_stack_set_vhomogeneous(capture_stack, status.kind != ShortcutStatus::Kind::Unsupported);
  };
  Ref<GtkBox> keys = get_shortcut_step_box(shortcut);
  Ref<GtkButton> shortcut_button = get_shortcut_step_button(shortcut);
  std::shared_ptr<ShortcutController> controller =
      new_shortcut_controller_on({options.shortcuts, options.daemon_watch}, keys, shortcut_button,
                                 overlay, false, capture, std::move(write_description));

  auto wizard = std::make_shared<SetupWizard>(window);
  wizard_state(*wizard).has_nvidia_gpu = options.has_nvidia_gpu.value_or(false);
  if (!options.has_nvidia_gpu)
    wizard_state(*wizard).has_nvidia_gpu = has_nvidia_gpu();
  wizard_state(*wizard).assessment = std::move(options.assessment);
  wizard_state(*wizard).settings = std::move(options.ports.settings);
  wizard_state(*wizard).backend = std::move(options.ports.backend);
  wizard_state(*wizard).configurator = std::move(options.ports.configurator);
  wizard_state(*wizard).components = std::move(options.ports.components);
  // The assessment handed over carries the statuses alone: the reason of
  // one that cannot be set up is read again from the desktop.
  if (wizard_state(*wizard).components &&
      has_component_that_cannot_be_set_up(wizard_state(*wizard).assessment))
    wizard_state(*wizard).input_method_obstacle =
        read_input_method_obstacle(*wizard_state(*wizard).components);
  wizard_state(*wizard).operations =
      options.operations ? std::move(options.operations) : std::make_shared<OperationTracker>();
  wizard_state(*wizard).lasting_tasks = options.lasting_tasks;
  wizard_state(*wizard).timer =
      options.timer ? std::move(options.timer) : std::make_shared<MainLoopTimer>();
  wizard_state(*wizard).components_page = retain(components);
  wizard_state(*wizard).shortcut_page = retain(shortcut);
  wizard_state(*wizard).shortcut = controller;
  wizard_state(*wizard).has_parent = options.parent != nullptr;
  wizard_state(*wizard).delays = options.delays;

  const Weak weak = wizard;
  controller->set_shortcut_changed_handler([weak] {
    if (std::shared_ptr<SetupWizard> alive = weak.lock())
      dispatch_wizard_event(*alive, WizardEvent::shortcut_changed());
  });

  // The handlers hold the wizard weakly.
  Ref<GtkButton> install = get_components_install_button(components);
  Ref<GtkButton> forward = get_onboarding_forward_button(window);
  connect_weak(install.get(), "clicked", weak, [](SetupWizard& alive, GtkButton*) {
    dispatch_wizard_event(alive, WizardEvent::install_pressed());
  });
  connect_weak(forward.get(), "clicked", weak, [](SetupWizard& alive, GtkButton*) {
    dispatch_wizard_event(alive, WizardEvent::forward_pressed());
  });
  connect_weak(navigation.get(), "notify::visible-page", weak,
               [](SetupWizard& alive, NavigationView* view, GParamSpec*) {
                 if (const std::optional<OnboardingStep> step = visible_step(view))
                   dispatch_wizard_event(alive, WizardEvent::page_shown(*step));
               });
  connect_weak(window, "notify::is-active", weak,
               [](SetupWizard& alive, GtkWindow* shown, GParamSpec*) {
                 if (gtk_window_is_active(shown))
                   dispatch_wizard_event(alive, WizardEvent::window_activated());
               });
  onboarding_window_own_flow(window, wizard);

  install_appearance(GTK_WINDOW(window));
  wizard_state(*wizard).tasks.spawn(look_up_wizard_languages(weak, std::move(options.languages)));
  render_setup_wizard(*wizard);
  gtk_window_present(GTK_WINDOW(window));
  return wizard;
}

} // namespace vesk
