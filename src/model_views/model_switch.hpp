// Switching the active model from the General tab's chooser. Main thread.
#pragma once

#include "async/task.hpp"
#include "backends/active_backend.hpp"
#include "backends/backend_switch.hpp"
#include "model_views/backend_ui.hpp"

#include <memory>

namespace vesk {

// A row's radio became active: makes `target` the active model. A model
// being installed, a switch already running or a gate held by another
// operation only put the radios back; a provider that is gone is said so
// and refreshed; otherwise the switch runs in the application's task scope,
// so that it ends, releases the gate and logs even when the window is gone.
void switch_to_provider(BackendUi& ui, const ProviderSlot& target);

// The switch task: runs the plan, releases the gate, logs a failure as
// "switch to {package}: {explanation}", and, when the state still exists and
// the switch was not abandoned, re-renders the chooser, reports a failure
// and refreshes the model views.
Task<void> run_chooser_switch(std::shared_ptr<SystemConfiguratorPort> configurator,
                              std::shared_ptr<BackendPort> backend, SwitchStart start,
                              OperationGate gate, std::weak_ptr<BackendUi> ui, ProviderSlot target);

// The toast with the switch's report; nothing for a switch that worked.
void show_switch_failure_report(BackendUi& ui, const ProviderSlot& target,
                                const BackendSwitchOutcome& outcome);

} // namespace vesk
