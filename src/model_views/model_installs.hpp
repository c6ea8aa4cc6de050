// The installs of model families beyond the hub's flow (model_installs.cpp
// holds the hub's part): the install dialog's rows, and the install tasks
// that retry once after a transient store error or follow a change started
// elsewhere. Main thread only.
#pragma once

#include "async/application_hold.hpp"
#include "async/task.hpp"
#include "backends/drup_install.hpp"
#include "failures/apply_error.hpp"
#include "backends/system_configurator_port.hpp"
#include "model_views/install_controller.hpp"
#include "model_views/model_offers.hpp"
#include "platform-core/expected.hpp"
#include "ui/install_models_dialog.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// One row per offered family, in the offer's order: the display name, the
// tagline and download size, the pill on the better family, the languages
// button and an install control whose button calls `install` with the
// family. The rows replace the dialog's; their controls get their state from
// the next update_install_controls.
std::vector<InstallDialogRow> build_install_dialog_rows(InstallModelsDialog* dialog,
                                                        const InstallOfferState& offer,
                                                        bool nvidia_gpu,
                                                        std::function<void(ModelFamily)> install);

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

} // namespace vesk
