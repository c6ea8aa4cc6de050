// The installs of model families as the model views run and show them: the
// install dialog and its rows, the install controls of the chooser and of
// the dialog, and the flows that start, follow and finish installs, one at a
// time, retrying once after a transient store error. Main thread only.
#pragma once

#include "async/application_hold.hpp"
#include "async/task.hpp"
#include "backends/drup_install.hpp"
#include "failures/apply_error.hpp"
#include "model_views/backend_ui.hpp"
#include "platform-core/expected.hpp"
#include "ui/install_models_dialog.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Brings every install control in line with the install states: the hint under
// the install button, the chooser rows, and the open install dialog's rows
// (installed mark, progress, or an offer that is insensitive while any
// install runs).
void update_install_controls(BackendUi& ui);

// Looks, in the state's task scope, for installs that drupd runs for a model
// family without an install state here, and follows the first one of each.
void watch_running_installs(BackendUi& ui);

// Opens the install dialog over the main window (the install button's
// click), records it with the installs until it is destroyed, and looks
// for installs already running.
void present_install_models_dialog(BackendUi& ui);

// Rebuilds the open install dialog's rows from its recorded offer, when
// the dialog still exists.
void rebuild_install_dialog_rows(BackendUi& ui);

// One row per offered family, in the offer's order: the display name, the
// tagline and download size, the pill on the better family, the languages
// button and an install control whose button calls `install` with the
// family. The rows replace the dialog's; their controls get their state from
// the next update_install_controls.
std::vector<InstallDialogRow> build_install_dialog_rows(InstallModelsDialog* dialog,
                                                        const InstallOfferState& offer,
                                                        bool nvidia_gpu,
                                                        std::function<void(ModelFamily)> install);

// The dialog was destroyed: the record is dropped unless it already names
// another dialog.
void forget_install_dialog(BackendUi& ui, GtkWidget* dialog);

// The install button of a dialog row: installs the family's provider package,
// unless an install runs already. Nothing once the state is gone.
void start_family_install(const std::weak_ptr<BackendUi>& ui, ModelFamily family);

// Follows an install drupd runs already (change `change_id`) as the family's.
void follow_running_install(BackendUi& ui, ModelFamily family, const std::string& change_id,
                            std::uint64_t expected_bytes);

// The download percent of the family's install (none: running, no percent
// yet); nothing once the state is gone.
void report_install_progress(const std::weak_ptr<BackendUi>& ui, ModelFamily family,
                             std::optional<std::uint8_t> percent);

using InstallOutcome = vesk::expected<void, ApplyError>;

// Installs the package; a failure carrying a store HTTP error of status 408,
// 429 or 500 to 599 is retried once at once, with a line on standard error
// ("retrying"), and a second store error is told there too ("giving up").
Task<InstallOutcome> install_with_retry(std::shared_ptr<SystemConfiguratorPort> configurator,
                                        std::string package, std::uint64_t expected_bytes,
                                        InstallProgressCallback progress,
                                        std::shared_ptr<InstallContext> context);

// Follows a change started elsewhere: success when it ended done, Cancelled
// for every other end, so that a foreign install never reports a failure.
Task<InstallOutcome> await_running_install(std::shared_ptr<SystemConfiguratorPort> configurator,
                                           std::string change_id, std::uint64_t expected_bytes,
                                           InstallProgressCallback progress,
                                           std::shared_ptr<InstallContext> context);

// Awaits the install and, while the state exists, logs it, updates the
// family's install state, refreshes the views after a success and shows a
// failure toast after a failure (not after a cancel). `hold` keeps the
// application until then: an install this window asked for holds it, so
// that closing the window does not end the process while drupd still
// answers the request; following one started elsewhere holds nothing.
Task<void> finish_install(ApplicationHold hold, Task<InstallOutcome> install,
                          std::weak_ptr<BackendUi> ui, ModelFamily family);

// Reads drupd's changes in progress and follows the first install of each
// family that has no install state.
Task<void> find_running_installs(std::shared_ptr<SystemConfiguratorPort> configurator,
                                 std::weak_ptr<BackendUi> ui);

} // namespace vesk
