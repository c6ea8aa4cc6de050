// Switching the active model from the General tab's chooser. Main thread.
#pragma once

#include "async/task.hpp"
#include "backends/active_backend.hpp"
#include "backends/backend_switch.hpp"
#include "model_views/backend_ui.hpp"

#include <memory>

namespace vesk {

// A row's radio became active: makes `target` the active model. A model
// being installed or a switch of this window's already running only put the
// radios back; a gate held by another operation (this window's apply, or
// any change another window started) puts them back with the toast "Wait
// for the current change to finish."; a provider that is gone is said so
// and refreshed; otherwise the switch is recorded as the application's long
// operation and runs in the application's task scope, so that it ends,
// releases the gate and logs even when the window is gone.
void switch_to_provider(BackendUi& ui, const ProviderSlot& target);

// The switch task: runs the plan, finishes the operation (releasing the
// gate and telling the other windows), logs a failure as "switch to
// {package}: {explanation}", and, when the state still exists and the
// switch was not abandoned, re-renders the chooser, reports a failure and
// refreshes the model views.
Task<void> run_chooser_switch(std::shared_ptr<SystemConfiguratorPort> configurator,
                              std::shared_ptr<BackendPort> backend, SwitchStart start,
                              std::shared_ptr<OperationTracker> operations,
                              std::weak_ptr<BackendUi> ui, ProviderSlot target);

// The toast with the switch's report; nothing for a switch that worked.
void show_switch_failure_report(BackendUi& ui, const ProviderSlot& target,
                                const BackendSwitchOutcome& outcome);

} // namespace vesk
