// The install run of the components step and the following of installs
// that other parts of the program started.
#include "setup/setup_install.hpp"

#include "async/async.hpp"
#include "plans/model_family.hpp"
#include "drupd/drup_changes.hpp"
#include "backends/drup_install.hpp"
#include "platform/desktop_support.hpp"
#include "setup/setup_wizard_state.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <map>
#include <utility>

namespace vesk {

namespace {

using Weak = std::weak_ptr<SetupWizard>;
using SetUpOutcome = vesk::expected<void, ApplyError>;

// The wizard's timer lent to an install follow, which owns its timer.
class SharedTimer final : public Timer {
public:
  explicit SharedTimer(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
  Task<void> sleep(std::chrono::nanoseconds duration) override { return timer_->sleep(duration); }
  Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                    CancellationToken token) override {
    return timer_->sleep_unless_cancelled(duration, std::move(token));
  }
  std::chrono::steady_clock::time_point now() const override { return timer_->now(); }

private:
  std::shared_ptr<Timer> timer_;
};

bool contains(const std::vector<SetupComponent>& list, SetupComponent component) {
  return std::find(list.begin(), list.end(), component) != list.end();
}

std::optional<ComponentStatus> status_in(const SetupAssessment& assessment,
                                         SetupComponent component) {
  for (const auto& [listed, status] : assessment)
    if (listed == component)
      return status;
  return std::nullopt;
}

// How one step of the run ended.
struct StepOutcome {
  // Refused: another change holds the application's gate.
  enum class Kind { Succeeded, Cancelled, Failed, Gone, Refused };
  Kind kind = Kind::Gone;
  std::vector<SetupComponent> done; // Succeeded: the step's components
  SetupComponent component{};       // Failed: the component it stands for
  std::optional<ApplyError> error;  // Failed

  static StepOutcome succeeded(std::vector<SetupComponent> done) {
    return {Kind::Succeeded, std::move(done), {}, std::nullopt};
  }
  static StepOutcome cancelled() { return {Kind::Cancelled, {}, {}, std::nullopt}; }
  static StepOutcome failed(SetupComponent component, ApplyError error) {
    return {Kind::Failed, {}, component, std::move(error)};
  }
  static StepOutcome gone() { return {}; }
  static StepOutcome refused() { return {Kind::Refused, {}, {}, std::nullopt}; }
};

// The set-up plan's step: begins the plan at the application's gate, spawns
// its privileged run, and follows drupd's installs until it ends.
Task<StepOutcome> run_plan_step(Weak weak, ModelOffer offer, std::vector<SetupComponent> list) {
  const SetUpPlan plan = set_up_plan_for(list, offer);
  const std::vector<InstallEntry> entries = install_entries_for(list, offer);
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<Timer> timer;
  CancellationToken token;
  std::chrono::milliseconds interval{1000};
  SetUpResultCell cell = std::make_shared<std::optional<SetUpOutcome>>();
  {
    std::shared_ptr<SetupWizard> wizard = weak.lock();
    if (!wizard)
      co_return StepOutcome::gone();
    configurator = wizard_state(*wizard).configurator;
    timer = wizard_state(*wizard).timer;
    token = wizard_state(*wizard).token;
    interval = wizard_state(*wizard).delays.change_poll_interval;
    // One privileged change of the application at a time, whichever window
    // or wizard starts it: a second prompt would apply the same plan twice.
    const std::shared_ptr<OperationTracker> operations = wizard_state(*wizard).operations;
    const std::optional<BegunOperation> begun = operations->begin(InstallingComponents{plan});
    if (!begun)
      co_return StepOutcome::refused();
    ++wizard_state(*wizard).generation;
    log_onboarding(*wizard, "set-up: " + debug_repr(plan) + " under one prompt");
    // The privileged plan reaches its end after the wizard closed, and holds
    // the gate until then; this step only waits for it and reads drupd's
    // progress meanwhile.
    lasting_tasks(*wizard).spawn(run_set_up_plan_task(ApplicationHold::of_default(), configurator,
                                                      plan, cell, operations, begun->id));
  }

  // The highest percentage seen per component in this step: drupd may
  // report a lower one once another task of the change starts.
  std::map<SetupComponent, std::uint8_t> highest;
  while (!cell->has_value()) {
    if (token.is_cancelled())
      co_return StepOutcome::cancelled();
    vesk::expected<std::vector<ChangeInProgress>, std::string> changes =
        co_await configurator->changes_in_progress(token);
    if (changes) {
      std::shared_ptr<SetupWizard> wizard = weak.lock();
      if (!wizard)
        co_return StepOutcome::gone();
      for (const InstallEntry& entry : entries) {
        const ChangeInProgress* change = install_change_of(*changes, entry.package);
        if (!change)
          continue;
        const std::optional<std::uint8_t> percent =
            install_download_percent(*change, entry.expected_bytes);
        if (percent)
          highest[entry.component] = std::max(highest[entry.component], *percent);
        wizard_state(*wizard).install_component = entry.component;
        wizard_state(*wizard).installs[entry.component] =
            percent ? InstallMark::downloading(highest[entry.component]) : InstallMark::following();
        dispatch_wizard_event(*wizard, WizardEvent::installs_changed());
      }
    }
    if (cell->has_value())
      break;
    co_await timer->sleep(interval);
  }

  const SetUpOutcome result = std::move(**cell);
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard)
    co_return StepOutcome::gone();
  ++wizard_state(*wizard).generation;
  for (const InstallEntry& entry : entries) {
    if (result)
      wizard_state(*wizard).installs[entry.component] = InstallMark::finished();
    else
      wizard_state(*wizard).installs.erase(entry.component);
  }
  if (result) {
    log_onboarding(*wizard, "set-up: done");
    if (plan.connect)
      apply_spoken_language(*wizard, offer);
    co_return StepOutcome::succeeded(std::move(list));
  }
  if (result.error().kind() == ApplyError::Kind::Cancelled) {
    log_onboarding(*wizard, "set-up: the prompt was dismissed");
    co_return StepOutcome::cancelled();
  }
  const SetupComponent component = failed_component_of(result.error());
  log_onboarding(*wizard,
                 "set-up: " + debug_repr(component) + " failed: " + result.error().message());
  co_return StepOutcome::failed(component, result.error());
}

// Runs with or without the wizard: a step once begun goes on when the
// wizard closes, and logs only while the wizard is there.
Task<StepOutcome> run_desktop_step(Weak weak, std::shared_ptr<DesktopComponents> components,
                                   SetupComponent component) {
  const DesktopComponentKind kind = component == SetupComponent::InputMethod
                                        ? DesktopComponentKind::InputMethod
                                        : DesktopComponentKind::StatusSurface;
  std::string id;
  bool listed = false;
  for (const DesktopComponent& listed_component : components->components())
    if (listed_component.kind == kind) {
      id = listed_component.id;
      listed = true;
      break;
    }
  // A component the desktop no longer lists has nothing to enable.
  std::vector<SetupComponent> done{component};
  if (!listed)
    co_return StepOutcome::succeeded(std::move(done));
  if (std::shared_ptr<SetupWizard> wizard = weak.lock()) {
    ++wizard_state(*wizard).generation;
    log_onboarding(*wizard, "desktop: enabling " + id);
  }
  vesk::expected<void, DesktopComponentError> result = co_await components->set_up(id);
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (wizard)
    ++wizard_state(*wizard).generation;
  if (result) {
    if (wizard)
      log_onboarding(*wizard, "desktop: enabled " + id);
    co_return StepOutcome::succeeded(std::move(done));
  }
  ApplyError error = describe_component_failure(result.error());
  if (wizard)
    log_onboarding(*wizard, "desktop: " + id + " failed: " + error.message());
  if (error.kind() == ApplyError::Kind::Cancelled)
    co_return StepOutcome::cancelled();
  co_return StepOutcome::failed(component, std::move(error));
}

void end_install_run(SetupWizard& wizard, const StepOutcome& outcome) {
  wizard_state(wizard).install_component.reset();
  WizardEvent::InstallEnd end;
  switch (outcome.kind) {
  case StepOutcome::Kind::Succeeded:
    end.kind = WizardEvent::InstallEnd::Kind::Succeeded;
    break;
  case StepOutcome::Kind::Cancelled:
    end.kind = WizardEvent::InstallEnd::Kind::Cancelled;
    break;
  case StepOutcome::Kind::Gone:
    end.kind = WizardEvent::InstallEnd::Kind::Gone;
    break;
  case StepOutcome::Kind::Refused:
    end.kind = WizardEvent::InstallEnd::Kind::Refused;
    break;
  case StepOutcome::Kind::Failed:
    end.kind = WizardEvent::InstallEnd::Kind::Failed;
    end.component = outcome.component;
    end.error = outcome.error;
    break;
  }
  dispatch_wizard_event(wizard, WizardEvent::install_run_ended(std::move(end)));
}

void record_install_progress(const Weak& weak, SetupComponent component,
                             std::optional<std::uint8_t> percent) {
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard)
    return;
  wizard_state(*wizard).installs[component] =
      percent ? InstallMark::downloading(*percent) : InstallMark::following();
  dispatch_wizard_event(*wizard, WizardEvent::installs_changed());
}

} // namespace

const ChangeInProgress* install_change_of(const std::vector<ChangeInProgress>& changes,
                                          const std::string& package) {
  const std::vector<std::string> names{package};
  for (const ChangeInProgress& change : changes)
    if (change.kind == "install-drup" && mentions_any_name(change.summary, names))
      return &change;
  return nullptr;
}

std::vector<SetupComponent> missing_core_components(const SetupAssessment& assessment,
                                                    const std::vector<SetupComponent>& attempted) {
  std::vector<SetupComponent> core;
  for (SetupComponent component : missing_components(assessment))
    if (is_core_component(component) && !contains(attempted, component))
      core.push_back(component);
  return core;
}

std::vector<std::string> plan_packages(const std::vector<SetupComponent>& components,
                                       const ModelOffer& offer) {
  std::vector<std::string> packages;
  for (const InstallEntry& entry : install_entries_for(components, offer))
    packages.push_back(entry.package);
  return packages;
}

std::vector<InstallEntry> install_entries_for(const std::vector<SetupComponent>& components,
                                              const ModelOffer& offer) {
  std::vector<InstallEntry> entries;
  for (SetupComponent component : components) {
    if (component == SetupComponent::Vesk)
      entries.push_back({"vesk", component, vesk_download_bytes});
    else if (component == SetupComponent::Model)
      entries.push_back(
          {std::string(family_package_name(offer.family)), component, offer.download_bytes});
  }
  return entries;
}

SetUpPlan set_up_plan_for(const std::vector<SetupComponent>& components, const ModelOffer& offer) {
  SetUpPlan plan;
  plan.flag = contains(components, SetupComponent::UserDaemons);
  plan.installs = plan_packages(components, offer);
  if (contains(components, SetupComponent::Model))
    plan.connect = std::string(family_package_name(offer.family));
  return plan;
}

SetupComponent failed_component_of(const ApplyError& error) {
  const std::optional<FailedOperation>& operation = error.operation();
  if (!operation)
    return SetupComponent::UserDaemons;
  const auto* command = std::get_if<FailedCommand>(&*operation);
  // pkexec's own refusal names pkexec: the prompt stood for the whole plan,
  // whose first part is the background switch.
  if (!command || command->executable != "drup" || command->arguments.empty())
    return SetupComponent::UserDaemons;
  const std::string& first = command->arguments.front();
  if (first == "install")
    return command->arguments.back() == "vesk" ? SetupComponent::Vesk : SetupComponent::Model;
  if (first == "connect")
    return SetupComponent::Model;
  return SetupComponent::UserDaemons;
}

std::string install_failure_heading(SetupComponent component) {
  switch (component) {
  case SetupComponent::UserDaemons:
    return _("Could not let Vesk run in the background");
  case SetupComponent::Vesk:
    return _("Installing the Dictation app failed");
  case SetupComponent::Model:
    return _("Installing the speech-to-text model failed");
  case SetupComponent::InputMethod:
    return _("Setting up the input method failed");
  case SetupComponent::StatusSurface:
    return _("Setting up the dictation indicator failed");
  }
  return {};
}

Task<void> run_set_up_plan_task([[maybe_unused]] ApplicationHold hold,
                                std::shared_ptr<SystemConfiguratorPort> configurator,
                                SetUpPlan plan, SetUpResultCell cell,
                                std::shared_ptr<OperationTracker> operations,
                                std::uint64_t operation) {
  // A token of its own that nothing cancels: the prompt's answer decides.
  CancellationToken token;
  SetUpOutcome result = co_await configurator->run_privileged_set_up(std::move(plan), token);
  // The gate first: the install run that reads the cell next may start the
  // set-up run, which begins at the same gate.
  operations->finish(operation);
  *cell = std::move(result);
}

Task<void> run_component_install([[maybe_unused]] ApplicationHold hold,
                                 std::weak_ptr<SetupWizard> weak, ModelOffer offer) {
  std::vector<SetupComponent> attempted;
  StepOutcome outcome = StepOutcome::succeeded({});
  // The ports, taken at the start: a desktop step works on after the
  // wizard closed.
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<DesktopComponents> components;
  {
    std::shared_ptr<SetupWizard> wizard = weak.lock();
    if (!wizard)
      co_return;
    backend = wizard_state(*wizard).backend;
    configurator = wizard_state(*wizard).configurator;
    components = wizard_state(*wizard).components;
  }
  // The effective assessment last read from the wizard.
  SetupAssessment effective;
  bool desktop_begun = false;
  // The failure of a step that cannot succeed on this machine: it does not
  // hold back the components after it, and the run ends with it.
  std::optional<StepOutcome> lasting_failure;
  for (;;) {
    std::optional<SetupComponent> component;
    std::vector<SetupComponent> core;
    {
      std::shared_ptr<SetupWizard> wizard = weak.lock();
      // Without the wizard only the desktop steps go on, over the last
      // assessment it had: the input method and the status surface are set
      // up together or not at all.
      if (wizard)
        effective = effective_assessment(*wizard);
      else if (!desktop_begun)
        co_return;
      for (SetupComponent missing : components_to_set_up(effective))
        if (!contains(attempted, missing)) {
          component = missing;
          break;
        }
      if (!component)
        break;
      core = missing_core_components(effective, attempted);
      if (!wizard && !core.empty())
        co_return;
      if (wizard) {
        wizard_state(*wizard).install_component = component;
        dispatch_wizard_event(*wizard, WizardEvent::installs_changed());
      }
    }

    // One await per statement: g++ 12 runs both arms of a conditional
    // whose arms await.
    if (core.empty()) {
      desktop_begun = true;
      outcome = co_await run_desktop_step(weak, components, *component);
    } else {
      outcome = co_await run_plan_step(weak, offer, std::move(core));
    }
    if (outcome.kind == StepOutcome::Kind::Failed &&
        status_in(effective, *component) == ComponentStatus::CannotSetUp) {
      attempted.push_back(*component);
      lasting_failure = std::move(outcome);
      outcome = StepOutcome::succeeded({});
      continue;
    }
    if (outcome.kind != StepOutcome::Kind::Succeeded)
      break;
    attempted.insert(attempted.end(), outcome.done.begin(), outcome.done.end());

    // Assessed again only for a wizard to show it.
    if (weak.expired())
      continue;
    AssessmentOutcome assessed = co_await assess_components(backend, configurator, components);
    if (std::shared_ptr<SetupWizard> wizard = weak.lock())
      apply_assessment(*wizard, std::move(assessed));
  }
  if (lasting_failure && outcome.kind == StepOutcome::Kind::Succeeded)
    outcome = std::move(*lasting_failure);
  if (std::shared_ptr<SetupWizard> wizard = weak.lock())
    end_install_run(*wizard, outcome);
}

Task<void> follow_adopted_install(std::weak_ptr<SetupWizard> weak, SetupComponent component,
                                  std::string package, std::string change_id,
                                  std::uint64_t expected_bytes) {
  std::shared_ptr<SystemConfiguratorPort> configurator;
  auto context = std::make_shared<InstallContext>();
  {
    std::shared_ptr<SetupWizard> wizard = weak.lock();
    if (!wizard)
      co_return;
    context->timer = std::make_unique<SharedTimer>(wizard_state(*wizard).timer);
    configurator = wizard_state(*wizard).configurator;
    context->token = wizard_state(*wizard).token;
    context->poll_interval = wizard_state(*wizard).delays.change_poll_interval;
  }
  InstallProgressCallback progress = [weak, component](std::optional<std::uint8_t> percent) {
    record_install_progress(weak, component, percent);
  };
  vesk::expected<void, ChangeFollowError> followed = co_await follow_install_change(
      configurator, change_id, context, std::move(progress), expected_bytes);

  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard)
    co_return;
  ++wizard_state(*wizard).generation;
  if (followed) {
    log_onboarding(*wizard, "install: " + package + " installed");
    wizard_state(*wizard).installs[component] = InstallMark::finished();
  } else {
    log_onboarding(*wizard,
                   "install: change " + change_id + " ended: " + debug_repr(followed.error()));
    wizard_state(*wizard).installs.erase(component);
  }
  dispatch_wizard_event(*wizard, WizardEvent::adopted_install_ended(followed.has_value()));
}

void install_all_components(SetupWizard& wizard) {
  dispatch_wizard_event(wizard, WizardEvent::install_pressed());
}

void watch_install_change(SetupWizard& wizard, SetupComponent component, std::string package,
                          std::string change_id, std::uint64_t expected_bytes) {
  wizard_state(wizard).installs[component] = InstallMark::following();
  log_onboarding(wizard, "install: following change " + change_id + " installing " + package);
  wizard_state(wizard).tasks.spawn(follow_adopted_install(wizard.weak_from_this(), component,
                                                          std::move(package), std::move(change_id),
                                                          expected_bytes));
}

} // namespace vesk
