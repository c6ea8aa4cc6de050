// The set-up assessment: the reads, the statuses derived from them and the
// completeness rule.
#include "setup/setup_assessment.hpp"

#include "backends/backend_port.hpp"
#include "backends/system_configurator_port.hpp"
#include "platform-core/text.hpp"

#include <glib.h>

#include <array>

namespace vesk {
namespace {

// assess_components walks this list, which therefore fixes the order of an assessment. A component
// left out here would not appear in one, and is_setup_complete would not check it.
constexpr std::array all_components = {SetupComponent::UserDaemons, SetupComponent::Vesk,
                                       SetupComponent::Model, SetupComponent::InputMethod,
                                       SetupComponent::StatusSurface};

// Collects the texts of failed reads, dropping a repeat of the one before.
class FailureTexts {
public:
  // Only neighbours are compared: the texts A, A, B, A end up as "A; B; A". This keeps one cause
  // that fails two reads in a row from being told twice.
  void add(std::string text) {
    if (!texts_.empty() && texts_.back() == text)
      return;
    texts_.push_back(std::move(text));
  }
  std::optional<std::string> joined() const {
    if (texts_.empty())
      return std::nullopt;
    std::string out;
    for (const std::string& text : texts_) {
      if (!out.empty())
        out += "; ";
      out += text;
    }
    return out;
  }

private:
  std::vector<std::string> texts_;
};

} // namespace

// The views point at string literals, so they stay valid however long a caller keeps them.
std::string_view setup_component_name(SetupComponent component) {
  switch (component) {
  case SetupComponent::UserDaemons:
    return "UserDaemons";
  case SetupComponent::Vesk:
    return "Vesk";
  case SetupComponent::Model:
    return "Model";
  case SetupComponent::InputMethod:
    return "InputMethod";
  case SetupComponent::StatusSurface:
    return "StatusSurface";
  }
  return "UserDaemons";
}

std::string_view component_status_name(ComponentStatus status) {
  switch (status) {
  case ComponentStatus::NotInstalled:
    return "NotInstalled";
  case ComponentStatus::Shadowed:
    return "Shadowed";
  case ComponentStatus::TurnedOff:
    return "TurnedOff";
  case ComponentStatus::Failed:
    return "Failed";
  case ComponentStatus::Incompatible:
    return "Incompatible";
  case ComponentStatus::Locked:
    return "Locked";
  case ComponentStatus::Ready:
    return "Ready";
  case ComponentStatus::ReadyAfterRelogin:
    return "ReadyAfterRelogin";
  case ComponentStatus::Missing:
    return "Missing";
  case ComponentStatus::CannotSetUp:
    return "CannotSetUp";
  }
  return "Missing";
}

std::string debug_repr(SetupComponent component) {
  return std::string(setup_component_name(component));
}

std::string debug_repr(ComponentStatus status) {
  return std::string(component_status_name(status));
}

// CannotSetUp has no state either, so callers must tell it from Ready and Missing by the status
// itself.
std::optional<ComponentState> component_state(ComponentStatus status) {
  switch (status) {
  case ComponentStatus::NotInstalled:
    return ComponentState::NotInstalled;
  case ComponentStatus::Shadowed:
    return ComponentState::Shadowed;
  case ComponentStatus::TurnedOff:
    return ComponentState::TurnedOff;
  case ComponentStatus::Failed:
    return ComponentState::Failed;
  case ComponentStatus::Incompatible:
    return ComponentState::Incompatible;
  case ComponentStatus::Locked:
    return ComponentState::Locked;
  case ComponentStatus::Ready:
  case ComponentStatus::ReadyAfterRelogin:
  case ComponentStatus::Missing:
  case ComponentStatus::CannotSetUp:
    return std::nullopt;
  }
  return std::nullopt;
}

// `block` is read only when the kind is Blocked. The returns after the two switches serve values
// outside the enumerators, which therefore never count as Ready.
ComponentStatus component_status_of(const DesktopComponentStatus& status) {
  using Kind = DesktopComponentStatus::Kind;
  switch (status.kind) {
  case Kind::Active:
    return ComponentStatus::Ready;
  case Kind::ActiveAfterLogin:
    return ComponentStatus::ReadyAfterRelogin;
  case Kind::NotRunning:
  case Kind::NotSetUp:
    return ComponentStatus::Missing;
  case Kind::Blocked:
    switch (status.block) {
    case DesktopComponentBlock::TurnedOff:
      return ComponentStatus::TurnedOff;
    case DesktopComponentBlock::Locked:
      return ComponentStatus::Locked;
    case DesktopComponentBlock::Shadowed:
      return ComponentStatus::Shadowed;
    case DesktopComponentBlock::Unsupported:
      return ComponentStatus::Incompatible;
    }
    return ComponentStatus::TurnedOff;
  case Kind::Failed:
    return ComponentStatus::Failed;
  case Kind::NotInstalled:
    return ComponentStatus::NotInstalled;
  }
  return ComponentStatus::NotInstalled;
}

std::optional<SetupPair> derive_component_status(const SetupFacts& facts,
                                                 SetupComponent component) {
  // A failed read leaves its fact false, so a core component whose read failed comes out as
  // Missing, the same as one that is really absent.
  const auto found = [](bool fact) {
    return fact ? ComponentStatus::Ready : ComponentStatus::Missing;
  };
  switch (component) {
  case SetupComponent::UserDaemons:
    return SetupPair{component, found(facts.user_daemons)};
  case SetupComponent::Vesk:
    return SetupPair{component, found(facts.vesk_installed)};
  case SetupComponent::Model:
    return SetupPair{component, found(facts.model_installed)};
  case SetupComponent::InputMethod: {
    // No pair at all, rather than a status, lets a desktop without an input-method component pass
    // is_setup_complete.
    if (!facts.input_method)
      return std::nullopt;
    // An obstacle changes only Missing and Incompatible. An input method that is Ready stays Ready
    // with one, and TurnedOff or Locked keep their own status.
    const ComponentStatus status = component_status_of(*facts.input_method);
    // Another input method chosen where the set-up cannot choose IBus (in a
    // ~/.xinputrc im-config leaves alone, say) is no more the user's to
    // mend in the wizard than IBus still to be enabled there.
    if ((status == ComponentStatus::Missing || status == ComponentStatus::Incompatible) &&
        facts.input_method_obstacle)
      return SetupPair{component, ComponentStatus::CannotSetUp};
    return SetupPair{component, status};
  }
  case SetupComponent::StatusSurface:
    return SetupPair{component, facts.status_surface ? component_status_of(*facts.status_surface)
                                                     : ComponentStatus::NotInstalled};
  }
  return std::nullopt;
}

bool is_core_component(SetupComponent component) {
  return component == SetupComponent::UserDaemons || component == SetupComponent::Vesk ||
         component == SetupComponent::Model;
}

// A component absent from the list is not checked, so only the pairs present can make the set-up
// incomplete.
bool is_setup_complete(const SetupAssessment& assessment) {
  for (const auto& [component, status] : assessment) {
    switch (component) {
    case SetupComponent::UserDaemons:
    case SetupComponent::Vesk:
    case SetupComponent::Model:
      // Every other status fails a core component, CannotSetUp included, unlike for the input
      // method below.
      if (status != ComponentStatus::Ready && status != ComponentStatus::ReadyAfterRelogin)
        return false;
      break;
    case SetupComponent::InputMethod:
      // CannotSetUp passes: no attempt can enable it here, and a set-up that
      // waited for it would bring every start-up back to the wizard.
      if (status == ComponentStatus::NotInstalled || status == ComponentStatus::Incompatible ||
          status == ComponentStatus::Missing)
        return false;
      // TurnedOff, Locked, Shadowed and Failed get here too: the input method is present but
      // unusable, and that does not hold the set-up back.
      break;
    case SetupComponent::StatusSurface:
      // The status surface is not needed for a complete set-up, so even NotInstalled passes.
      break;
    }
  }
  return true;
}

std::vector<SetupComponent> missing_components(const SetupAssessment& assessment) {
  std::vector<SetupComponent> missing;
  for (const auto& [component, status] : assessment)
    if (status == ComponentStatus::Missing)
      missing.push_back(component);
  return missing;
}

// With Vesk Missing and InputMethod CannotSetUp this gives both, while missing_components gives
// Vesk alone. With only the CannotSetUp one left, missing_components is empty and this list is
// not.
std::vector<SetupComponent> components_to_set_up(const SetupAssessment& assessment) {
  std::vector<SetupComponent> components;
  for (const auto& [component, status] : assessment)
    if (status == ComponentStatus::Missing || status == ComponentStatus::CannotSetUp)
      components.push_back(component);
  return components;
}

bool has_component_that_cannot_be_set_up(const SetupAssessment& assessment) {
  for (const auto& [component, status] : assessment)
    if (status == ComponentStatus::CannotSetUp)
      return true;
  return false;
}

std::optional<SetUpObstacle> read_input_method_obstacle(DesktopComponents& components) {
  // The search ends at the first input-method component, even when that one has no obstacle.
  for (const DesktopComponent& component : components.components())
    if (component.kind == DesktopComponentKind::InputMethod)
      return components.set_up_obstacle(component.id);
  return std::nullopt;
}

// The six states that installing does not help share the last branch, so a locked input method
// reads "InputMethod unavailable (Locked)".
std::string describe_assessment(const SetupAssessment& assessment) {
  std::string text;
  for (const auto& [component, status] : assessment) {
    if (!text.empty())
      text += ", ";
    text += setup_component_name(component);
    text += ' ';
    if (status == ComponentStatus::Ready)
      text += "found";
    else if (status == ComponentStatus::ReadyAfterRelogin)
      text += "found, after a re-login";
    else if (status == ComponentStatus::Missing)
      text += "missing";
    else if (status == ComponentStatus::CannotSetUp)
      text += "missing, cannot be set up here";
    else
      text += "unavailable (" + std::string(component_status_name(status)) + ")";
  }
  return text;
}

std::string backend_error_text(const BackendError& error) {
  // The trimmed view points into the error's own text, so the result is copied into a string
  // before it is returned. A standard error of blanks and line breaks alone counts as empty and
  // gives way to the message.
  const std::string_view trimmed = trim_white_space(error.standard_error);
  return trimmed.empty() ? error.message : std::string(trimmed);
}

// Each read is awaited before the next one starts, which fixes the order of the failure texts. A
// failed read does not stop the later ones, so the outcome still covers every component: if the
// package list fails, Vesk is Missing and the failure text says why.
Task<AssessmentOutcome> assess_components(std::shared_ptr<BackendPort> backend,
                                          std::shared_ptr<SystemConfiguratorPort> configurator,
                                          std::shared_ptr<DesktopComponents> components) {
  // Only this task holds the token, so nothing can cancel the reads.
  const CancellationToken token;
  SetupFacts facts;
  FailureTexts failures;

  auto user_daemons = co_await configurator->user_daemons_enabled(token);
  if (user_daemons)
    facts.user_daemons = *user_daemons;
  else
    failures.add(user_daemons.error());

  auto packages = co_await backend->list_installed_packages(token);
  if (packages) {
    // The fact is carried along with ||, so packages listed after "vesk" do not set it back to
    // false.
    for (const InstalledDrup& package : *packages)
      facts.vesk_installed = facts.vesk_installed || package.name == "vesk";
  } else {
    failures.add(backend_error_text(packages.error()));
  }

  auto connections = co_await backend->read_backend_connections(token);
  // One provider of any kind is enough.
  if (connections)
    facts.model_installed = !connections->providers.empty();
  else
    failures.add(backend_error_text(connections.error()));

  // The list is held in a local of its own because the loop suspends at each status read, and the
  // iteration must not depend on anything that could change meanwhile.
  const std::vector<DesktopComponent> listed = components->components();
  for (const DesktopComponent& component : listed) {
    // This read has no error branch: whatever goes wrong shows in the status itself and adds
    // nothing to the failure text.
    const DesktopComponentStatus status = co_await components->status(component.id);
    // Status and obstacle are stored together, so when a second input-method component overrides
    // the first, the two still belong to the same one. Every other kind of component is taken as
    // the status surface.
    if (component.kind == DesktopComponentKind::InputMethod) {
      facts.input_method = status;
      facts.input_method_obstacle = components->set_up_obstacle(component.id);
    } else
      facts.status_surface = status;
  }

  AssessmentOutcome outcome;
  outcome.failure_text = failures.joined();
  for (SetupComponent component : all_components)
    if (std::optional<SetupPair> pair = derive_component_status(facts, component)) {
      // The obstacle is passed on only when it decided the status. With an input method that is
      // Ready, an obstacle read above stays out of the outcome.
      if (pair->second == ComponentStatus::CannotSetUp)
        outcome.input_method_obstacle = facts.input_method_obstacle;
      outcome.assessment.push_back(*pair);
    }
  co_return outcome;
}

Task<SetupAssessment> inspect_setup(std::shared_ptr<BackendPort> backend,
                                    std::shared_ptr<SystemConfiguratorPort> configurator,
                                    std::shared_ptr<DesktopComponents> components) {
  AssessmentOutcome outcome = co_await assess_components(backend, configurator, components);
  // A failure text takes the place of the description in the log, since statuses derived from
  // failed reads would look like real findings.
  const std::string text =
      outcome.failure_text ? *outcome.failure_text : describe_assessment(outcome.assessment);
  // The text goes through "%s" because it can hold a backend's error output, where a percent sign
  // would otherwise be taken as a format directive.
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, "%s", ("onboarding assessment: " + text).c_str());
  // A member of a local is not moved implicitly, so without std::move the list would be copied.
  co_return std::move(outcome.assessment);
}

} // namespace vesk
