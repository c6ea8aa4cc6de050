// The single way in which the interface changes the system: model switches,
// the daemon's restart, privileged plans, installs and reading drupd's
// changes.
#pragma once

#include "failures/apply_error.hpp"
#include "backends/backend_switch_plan.hpp"
#include "async/cancellation_token.hpp"
#include "drupd/drup_changes.hpp"
#include "backends/model_setting_change.hpp"
#include "failures/operation_failures.hpp"
#include "platform-core/expected.hpp"
#include "async/task.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The set-up wizard's request for the privileged set-up.
struct SetUpPlan {
  // Switch on drupd's user-daemons feature.
  bool flag = false;
  // Package names, in install order.
  std::vector<std::string> installs;
  // The model provider package to connect to the daemon.
  std::optional<std::string> connect;

  bool operator==(const SetUpPlan&) const = default;
};

// `SetUpPlan { flag: true, installs: ["vesk"], connect: Some("vesk-whisper") }`.
std::string debug_repr(const SetUpPlan& plan);

// Implementations are shared objects built once per window or wizard (the
// probes put their own in place of the real one). Every operation returns a
// lazy task to be awaited on the main thread; several may be in flight at
// once. Each hands the caller's token down to the work below it; failures
// come back as values, never as an abort. Operations that report "an error
// text" give the drupd client's message, such as "drupd request cancelled".
class SystemConfiguratorPort {
public:
  virtual ~SystemConfiguratorPort() = default;

  // Checks the plan's shape, then carries it out step by step: the results
  // of every step, or the failure with the steps that finished before it.
  virtual Task<PlanOutcome> apply_switch_plan(BackendSwitchPlan plan, CancellationToken token) = 0;

  // Restarts the dictation daemon's user service.
  virtual Task<vesk::expected<void, ApplyError>>
  restart_dictation_service(CancellationToken token) = 0;

  // Runs the change's commands as a privileged plan in apply mode.
  virtual Task<PlanOutcome> run_privileged_apply_plan(ModelSettingChange change,
                                                      CancellationToken token) = 0;

  // drupd's changes that are not ready yet.
  virtual Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes_in_progress(CancellationToken token) = 0;

  // Whether drupd's user daemons are enabled.
  virtual Task<vesk::expected<bool, std::string>> user_daemons_enabled(CancellationToken token) = 0;

  // Runs the set-up as a privileged plan in set-up mode.
  virtual Task<vesk::expected<void, ApplyError>> run_privileged_set_up(SetUpPlan plan,
                                                                       CancellationToken token) = 0;

  // Asks drupd to install a package from "latest/edge": the change id, or
  // none when drupd had the package already.
  virtual Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install_package(std::string name, CancellationToken token) = 0;

  // Reads one change.
  virtual Task<vesk::expected<ChangeInProgress, std::string>>
  read_change(std::string id, CancellationToken token) = 0;

  // The progress of the first running change that concerns the package: its
  // summary names it as a word, or one of its tasks lists it exactly among
  // the affected packages. None when no change does or the changes cannot
  // be read. Built on changes_in_progress, whose task it awaits.
  virtual Task<std::optional<InstallProgress>> find_change_for_package(std::string name,
                                                                       CancellationToken token);
};

} // namespace vesk
