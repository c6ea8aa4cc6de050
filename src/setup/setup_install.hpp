// Installing the missing components from the wizard's components step: one
// privileged set-up plan for the user daemons, the app and the model, the
// download percentages of its installs, the desktop's components after it,
// and following an install that another part of the program started.
#pragma once

#include "async/application_hold.hpp"
#include "async/task.hpp"
#include "failures/apply_error.hpp"
#include "platform-core/expected.hpp"
#include "backends/operation_tracker.hpp"
#include "backends/system_configurator_port.hpp"
#include "setup/model_offer.hpp"
#include "setup/setup_assessment.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class SetupWizard;

// One package whose install the wizard follows for its percentage.
struct InstallEntry {
  std::string package;
  SetupComponent component = SetupComponent::Vesk;
  // The lower bound of the download total.
  std::uint64_t expected_bytes = 0;
  bool operator==(const InstallEntry&) const = default;
};

// Where the set-up plan puts its result; the install run and the plan's
// own task share it. Main thread only.
using SetUpResultCell = std::shared_ptr<std::optional<vesk::expected<void, ApplyError>>>;

// The first install change of drupd that names `package` in its summary,
// or none. Pure.
const ChangeInProgress* install_change_of(const std::vector<ChangeInProgress>& changes,
                                          const std::string& package);

// The Missing components among UserDaemons, Vesk and Model that are not in
// `attempted`, in assessment order. Pure.
std::vector<SetupComponent> missing_core_components(const SetupAssessment& assessment,
                                                    const std::vector<SetupComponent>& attempted);
// One package per Vesk or Model among `components`, in their order. Pure.
std::vector<std::string> plan_packages(const std::vector<SetupComponent>& components,
                                       const ModelOffer& offer);
std::vector<InstallEntry> install_entries_for(const std::vector<SetupComponent>& components,
                                              const ModelOffer& offer);
// The plan for the core components: the switch when UserDaemons is among
// them, the packages, the model's connect when Model is. Pure.
SetUpPlan set_up_plan_for(const std::vector<SetupComponent>& components, const ModelOffer& offer);

// Which component a failed plan stands for: its failed command's first
// argument "install" (Vesk for the package "vesk", else Model) or "connect"
// (Model); UserDaemons for every other failure, pkexec's own included. Pure.
SetupComponent failed_component_of(const ApplyError& error);
// The toast heading of a failed step ("Installing the Dictation app
// failed"), translated.
std::string install_failure_heading(SetupComponent component);

// The install run of one press of "Install all components": the set-up
// plan for the core components first, under the application's gate (a gate
// another change holds ends the run at once, refused), then the desktop's
// components. Once the wizard is gone it ends quietly, except while its
// desktop steps run: a step under way finishes, and so do the desktop steps
// after it, so that the input method is never chosen without the status
// surface that goes with it. `hold` keeps the application meanwhile. Main
// thread; spawned into lasting_tasks (setup_wizard_state.hpp).
Task<void> run_component_install(ApplicationHold hold, std::weak_ptr<SetupWizard> wizard,
                                 ModelOffer offer);

// The set-up plan: awaits the privileged set-up with a token nothing
// cancels, finishes operation `operation` at `operations` (the plan holds
// the application's gate from the start of its pkexec to its end), then
// puts its result into the cell, holding the application (`hold`) until it
// is in. Lives in a scope that outlasts the wizard, so that the privileged
// run reaches its end when the window closes meanwhile, its prompt open or
// not, and holds the gate until then.
Task<void> run_set_up_plan_task(ApplicationHold hold,
                                std::shared_ptr<SystemConfiguratorPort> configurator,
                                SetUpPlan plan, SetUpResultCell cell,
                                std::shared_ptr<OperationTracker> operations,
                                std::uint64_t operation);

// Follows an install change the wizard did not start, with its percentage.
Task<void> follow_adopted_install(std::weak_ptr<SetupWizard> wizard, SetupComponent component,
                                  std::string package, std::string change_id,
                                  std::uint64_t expected_bytes);

} // namespace vesk
