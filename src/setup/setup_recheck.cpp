// The re-check of the components step.
#include "setup/setup_recheck.hpp"

#include "setup/setup_install.hpp"
#include "setup/setup_wizard_state.hpp"

#include <utility>

namespace vesk {

namespace {

// ReadyAfterRelogin counts too: a component that waits only for a new login neither makes an
// assessment short nor holds back the adopting of installs.
bool in_place(ComponentStatus status) {
  return status == ComponentStatus::Ready || status == ComponentStatus::ReadyAfterRelogin;
}

// Moves on to the set-up run when the step's components just became
// complete, and otherwise shows the step as it now stands.
void finish_recheck(SetupWizard& wizard, const SetupAssessment& previous) {
  dispatch_wizard_event(wizard, WizardEvent::recheck_finished(
                                    setup_became_complete(previous, effective_assessment(wizard))));
}

} // namespace

// True only for the change from short to complete. With Model Missing before and everything Ready
// now it returns true; with everything Ready both times was_short stays false, so a repeated
// re-check does not report completion again. An empty `previous` also gives false.
bool setup_became_complete(const SetupAssessment& previous, const SetupAssessment& current) {
  bool was_short = false;
  for (const auto& [component, status] : previous)
    if (is_core_component(component) && !in_place(status))
      was_short = true;
  return was_short && is_setup_complete(current) && missing_components(current).empty();
}

Task<void> run_recheck(std::weak_ptr<SetupWizard> weak, std::uint64_t generation,
                       std::shared_ptr<BackendPort> backend,
                       std::shared_ptr<SystemConfiguratorPort> configurator,
                       std::shared_ptr<DesktopComponents> components) {
  AssessmentOutcome assessed = co_await assess_components(backend, configurator, components);
  std::vector<InstallEntry> entries;
  SetupAssessment previous;
  {
    std::shared_ptr<SetupWizard> wizard = weak.lock();
    if (!wizard)
      co_return;
    // Install steps raise the wizard's generation as they begin or end. An assessment started at 4
    // that finds 5 here may predate such a change, so it is reported as stale and never applied.
    const bool stale = wizard_state(*wizard).generation != generation;
    dispatch_wizard_event(*wizard, WizardEvent::recheck_answered(stale));
    if (stale)
      co_return;
    // Read before apply_assessment, so that finish_recheck compares the state before this re-check
    // with the one after it.
    previous = effective_assessment(*wizard);
    // A copy, because the next statement moves `assessed` away and the daemons check below still
    // needs it.
    const SetupAssessment fresh = assessed.assessment;
    apply_assessment(*wizard, std::move(assessed));

    // Adopt the installs of the app and the model that run already, once
    // the user daemons they need are on.
    if (!wizard_state(*wizard).flow.installing) {
      if (std::optional<ModelOffer> offer = wizard_model_offer(*wizard)) {
        const SetupAssessment view = effective_assessment(*wizard);
        std::vector<SetupComponent> unfollowed;
        for (SetupComponent component : missing_components(view))
          if ((component == SetupComponent::Vesk || component == SetupComponent::Model) &&
              !wizard_state(*wizard).installs.contains(component))
            unfollowed.push_back(component);
        bool daemons_on = false;
        for (const auto& [component, status] : fresh)
          if (component == SetupComponent::UserDaemons && in_place(status))
            daemons_on = true;
        if (daemons_on)
          entries = install_entries_for(unfollowed, *offer);
      }
    }

    // With nothing to adopt, the step ends without asking drupd for its changes.
    if (entries.empty()) {
      finish_recheck(*wizard, previous);
      co_return;
    }
  }

  CancellationToken token;
  vesk::expected<std::vector<ChangeInProgress>, std::string> changes =
      co_await configurator->changes_in_progress(token);
  std::shared_ptr<SetupWizard> wizard = weak.lock();
  if (!wizard)
    co_return;
  // Checked again because an install run or another follow may have begun during the await. A
  // failed query adopts nothing, yet the re-check still finishes below.
  if (changes && !wizard_state(*wizard).flow.installing) {
    for (const InstallEntry& entry : entries) {
      if (wizard_state(*wizard).installs.contains(entry.component))
        continue;
      // watch_install_change marks the component in `installs` at once, so a later re-check does
      // not follow it twice.
      if (const ChangeInProgress* change = install_change_of(*changes, entry.package))
        watch_install_change(*wizard, entry.component, entry.package, change->id,
                             entry.expected_bytes);
    }
  }
  finish_recheck(*wizard, previous);
}

} // namespace vesk
