// The components step's re-check: a fresh assessment while something is
// missing, adopting installs already running elsewhere and starting the
// set-up run once the set-up has just become complete.
#pragma once

#include "async/task.hpp"
#include "backends/backend_port.hpp"
#include "platform/desktop_ports.hpp"
#include "backends/system_configurator_port.hpp"
#include "setup/setup_assessment.hpp"

#include <cstdint>
#include <memory>

namespace vesk {

class SetupWizard;

// Whether the set-up has just become complete: a core component (the user
// daemons, the app, the model) was not in place before, the new view is
// complete, and nothing of it is Missing, the status surface included. Pure.
bool setup_became_complete(const SetupAssessment& previous, const SetupAssessment& current);

// One re-check, started by the flow with the wizard's generation
// at that moment: an answer that finds the generation moved on is dropped
// and a new re-check starts. Main thread; ends quietly once the wizard is
// gone; the tokens it makes itself are never cancelled.
Task<void> run_recheck(std::weak_ptr<SetupWizard> wizard, std::uint64_t generation,
                       std::shared_ptr<BackendPort> backend,
                       std::shared_ptr<SystemConfiguratorPort> configurator,
                       std::shared_ptr<DesktopComponents> components);

} // namespace vesk
