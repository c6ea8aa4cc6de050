// Whether everything the dictation needs is in place: the set-up assessment
// of the five components, the rule that decides whether the set-up is
// complete, and the texts that describe an assessment.
#pragma once

#include "async/task.hpp"
#include "drupd/drupd_records.hpp"
#include "platform/desktop_ports.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class BackendPort;
class SystemConfiguratorPort;
struct BackendError;

// What dictation needs, in the order of every assessment list.
enum class SetupComponent : std::uint8_t {
  UserDaemons,   // drupd's user-daemons feature is switched on
  Vesk,          // the dictation daemon's package "vesk" is installed
  Model,         // an installed package offers a speech-to-text provider slot
  InputMethod,   // the desktop's input-method component
  StatusSurface, // the shell extension or the HUD host
};

// A component that is there but cannot be used; installing does not help.
enum class ComponentState : std::uint8_t {
  NotInstalled,
  Shadowed,
  TurnedOff,
  Failed,
  Incompatible,
  Locked,
};

// A component's status: the six states (same values), or in place, in place
// after the next login, or still to be installed or enabled (Missing, which
// the wizard can do). CannotSetUp is an input method still to be enabled,
// or with another one chosen, whose set-up cannot succeed on this machine
// (a SetUpObstacle: IBus that KWin cannot start, a .xinputrc im-config
// leaves alone, no im-config, a program run as root): the install button
// does not offer it, a run that puts other components in place still tries
// it, and the set-up is complete without it, so that such a machine is not
// held in the wizard for good.
enum class ComponentStatus : std::uint8_t {
  NotInstalled,
  Shadowed,
  TurnedOff,
  Failed,
  Incompatible,
  Locked,
  Ready,
  ReadyAfterRelogin,
  Missing,
  CannotSetUp,
};

using SetupPair = std::pair<SetupComponent, ComponentStatus>;

// One pair per component in SetupComponent order; InputMethod only when the
// desktop has an input-method component. A small value, copied freely.
using SetupAssessment = std::vector<SetupPair>;

// What the assessment reads before it derives the statuses.
struct SetupFacts {
  bool user_daemons = false;
  bool vesk_installed = false;
  bool model_installed = false; // a provider slot, connected or not
  std::optional<DesktopComponentStatus> status_surface =
      DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled);
  std::optional<DesktopComponentStatus> input_method; // none: no such component
  // What keeps the input method's set-up from succeeding here
  // (set_up_obstacle); none where it can.
  std::optional<SetUpObstacle> input_method_obstacle;
};

struct AssessmentOutcome {
  SetupAssessment assessment;
  // Why the input method cannot be set up here, when the assessment says
  // CannotSetUp; none otherwise.
  std::optional<SetUpObstacle> input_method_obstacle;
  // The texts of the failed reads in the order they ran, a text equal to
  // the one before it dropped, joined by "; "; none when every read worked.
  std::optional<std::string> failure_text;
};

// The name of the value ("UserDaemons", "ReadyAfterRelogin"), as logs write it.
std::string_view setup_component_name(SetupComponent component);
std::string_view component_status_name(ComponentStatus status);
std::string debug_repr(SetupComponent component);
std::string debug_repr(ComponentStatus status);

// The state inside a status, none for Ready, ReadyAfterRelogin and Missing.
std::optional<ComponentState> component_state(ComponentStatus status);

// The assessment's reading of a desktop component's status: Active is
// Ready, ActiveAfterLogin ReadyAfterRelogin, NotRunning and NotSetUp
// Missing, a block its state (Unsupported: Incompatible), Failed and
// NotInstalled themselves.
ComponentStatus component_status_of(const DesktopComponentStatus& status);

// The pair of one component, or none for an InputMethod the desktop lacks.
// StatusSurface without a status counts as NotInstalled; an InputMethod that
// would be Missing or Incompatible is CannotSetUp when its set-up cannot
// succeed. Pure.
std::optional<SetupPair> derive_component_status(const SetupFacts& facts, SetupComponent component);

// UserDaemons, Vesk and Model: the components a set-up needs in place before
// dictation can run, which the privileged set-up installs. Pure.
bool is_core_component(SetupComponent component);

// The one rule of a complete set-up: UserDaemons, Vesk and Model Ready or
// ReadyAfterRelogin; InputMethod anything but NotInstalled, Incompatible and
// Missing (CannotSetUp passes); StatusSurface anything. An empty list is
// complete. Pure.
bool is_setup_complete(const SetupAssessment& assessment);

// The components whose status is Missing, in list order: what the install
// button offers to put in place. Pure.
std::vector<SetupComponent> missing_components(const SetupAssessment& assessment);

// The components whose status is Missing or CannotSetUp, in list order:
// what an install run tries, so that a component that cannot be set up
// here still reports what stood in its way when the run puts the others in
// place. Pure.
std::vector<SetupComponent> components_to_set_up(const SetupAssessment& assessment);

// Whether some component is CannotSetUp. Pure.
bool has_component_that_cannot_be_set_up(const SetupAssessment& assessment);

// The obstacle of the first input-method component `components` lists;
// none without one or where it can be set up. Reads what the port reads.
std::optional<SetUpObstacle> read_input_method_obstacle(DesktopComponents& components);

// For the log: "UserDaemons found, Vesk missing, StatusSurface unavailable
// (NotInstalled)"; "found, after a re-login" for ReadyAfterRelogin, "missing,
// cannot be set up here" for CannotSetUp. Pure.
std::string describe_assessment(const SetupAssessment& assessment);

// The error's standard error trimmed at both ends, or its message when that
// leaves nothing. Pure.
std::string backend_error_text(const BackendError& error);

// Reads, one after the other: drupd's user-daemons switch, the installed
// packages, the provider connections, then the status of each desktop
// component in the order the desktop lists them (a later component of a
// kind overrides an earlier one). Only reads; a failed read leaves its
// component not in place and adds its text to the failure text. Never fails.
// Main thread; the task keeps the three ports alive.
Task<AssessmentOutcome> assess_components(std::shared_ptr<BackendPort> backend,
                                          std::shared_ptr<SystemConfiguratorPort> configurator,
                                          std::shared_ptr<DesktopComponents> components);

// assess_components, then the log message "onboarding assessment: {}" with
// the failure text, or without one the description of the list. Yields the
// list either way. Main thread.
Task<SetupAssessment> inspect_setup(std::shared_ptr<BackendPort> backend,
                                    std::shared_ptr<SystemConfiguratorPort> configurator,
                                    std::shared_ptr<DesktopComponents> components);

} // namespace vesk
