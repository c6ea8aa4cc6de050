// Applying a setting changed on the Model tab: scheduled out of the row's
// handler, refused while another long operation runs, planned, run as one
// privileged plan while the provider's download progress shows on its row,
// confirmed by reading the provider back, and reported. Main thread only.
#pragma once

#include "async/application_hold.hpp"
#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/model_setting_apply.hpp"
#include "model_views/backend_ui.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

// The entry point of the rows: begins the change from a task of the state's
// scope once the main context is idle (at the default idle priority).
void schedule_model_setting_change(BackendUi& ui, const std::string& package,
                                   const std::string& key, ConfigValue value);

// Runs from that idle callback: plans the change, takes the operation gate
// (refused while any window's change holds it, with the toast "Wait for
// the current change to finish."), records it as the application's long
// operation, marks the page as applying and starts the apply (in the
// application's task scope, so that it ends through its outcome when the
// window closes) and the progress task (in the state's).
void begin_model_setting_change(BackendUi& ui, const std::string& package, const std::string& key,
                                ConfigValue value);

// The apply task: applies and confirms the change, stops the progress task,
// finishes the operation (releasing the gate and telling the other
// windows) and, while the state exists, finishes the change.
// `hold` keeps the application until then: closing the last window must not
// end the process while the privileged run applies the change.
Task<void> run_model_setting_apply(ApplicationHold hold, ModelSettingChange change,
                                   std::string package,
                                   std::shared_ptr<SystemConfiguratorPort> configurator,
                                   std::shared_ptr<BackendPort> backend,
                                   std::shared_ptr<Timer> read_back_timer, CancellationToken token,
                                   CancellationToken progress_token,
                                   std::shared_ptr<OperationTracker> operations,
                                   std::weak_ptr<BackendUi> ui, std::uint64_t operation);

// The progress task: reads drupd's change for the package, shows it on the
// row, waits a second on `timer`, and again, until `progress_token` is
// cancelled or the state is gone. Failed reads show nothing new.
Task<void> follow_apply_progress(std::shared_ptr<SystemConfiguratorPort> configurator,
                                 std::string package, CancellationToken progress_token,
                                 std::shared_ptr<Timer> timer, std::weak_ptr<BackendUi> ui);

// Shows `text` (none: the apply's initial text) on the row being applied,
// only when it differs from what the row shows.
void update_apply_progress(BackendUi& ui, const std::string& package,
                           const std::optional<std::string>& text);

// Ends the package's apply: stores the read-back inspection (or re-renders),
// gives the focus back, re-renders the chooser and reports a failure or an
// unconfirmed change in a toast. Nothing when the apply is no longer
// pending (the window closed).
void finish_model_setting_change(BackendUi& ui, ModelSettingOutcome outcome,
                                 const std::string& package);

} // namespace vesk
