// The real system configurator: privileged plans through pkexec, switch
// plans and installs through drupd, the daemon's restart through systemctl.
#pragma once

#include "commands/command_runner.hpp"
#include "drupd/drupd_ports.hpp"
#include "backends/system_configurator_port.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The path of the running executable as the kernel's link at `link` names
// it (bytes that are not UTF-8 replaced by U+FFFD), or the bare name
// "vesk-config" when it cannot be read. The program passes "/proc/self/exe".
std::string running_executable_path(const char* link = "/proc/self/exe");

// The privileged plan of the set-up, in order: the user-daemons switch, the
// installs, the connect of the provider's slot; each "drup" with a time-out
// of 30 s (which does not travel in the plan). Pure.
std::vector<CommandRequest> set_up_plan_requests(const SetUpPlan& plan);

// Runs daemon_restart_request() through `runner`: success whatever the
// output, else the command's failure (a service that failed to restart
// reports its standard error). Main thread; the task keeps the runner alive.
Task<vesk::expected<void, ApplyError>> restart_user_service(std::shared_ptr<CommandRunner> runner,
                                                            CancellationToken token);

// Holds no state beyond its three fields and needs no lock; every task
// keeps what it uses alive, so the configurator may go before its tasks.
// Main thread only.
class SystemConfigurator final : public SystemConfiguratorPort {
public:
  // Takes the running executable's path now.
  SystemConfigurator(std::shared_ptr<CommandRunner> runner, std::shared_ptr<DrupdPort> drupd);
  // With the executable that pkexec runs given (tests run the built program).
  SystemConfigurator(std::string own_executable, std::shared_ptr<CommandRunner> runner,
                     std::shared_ptr<DrupdPort> drupd);

  const std::string& own_executable() const { return own_executable_; }

  Task<PlanOutcome> apply_switch_plan(BackendSwitchPlan plan, CancellationToken token) override;
  Task<vesk::expected<void, ApplyError>>
  restart_dictation_service(CancellationToken token) override;
  Task<PlanOutcome> run_privileged_apply_plan(ModelSettingChange change,
                                              CancellationToken token) override;
  Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes_in_progress(CancellationToken token) override;
  Task<vesk::expected<bool, std::string>> user_daemons_enabled(CancellationToken token) override;
  // An empty plan is refused before pkexec starts ("invalid apply plan:
  // plan has no operations").
  Task<vesk::expected<void, ApplyError>> run_privileged_set_up(SetUpPlan plan,
                                                               CancellationToken token) override;
  // drupd's failure names the request "POST /v2/drups/{name} (install, latest/edge)".
  Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install_package(std::string name, CancellationToken token) override;
  Task<vesk::expected<ChangeInProgress, std::string>> read_change(std::string id,
                                                                  CancellationToken token) override;

private:
  std::string own_executable_;
  std::shared_ptr<CommandRunner> command_runner_;
  std::shared_ptr<DrupdPort> drupd_port_;
};

// A configurator over `runner` and a new drupd client of "/run/drupd.socket"
// with the default time-outs.
std::shared_ptr<SystemConfigurator> new_system_configurator(std::shared_ptr<CommandRunner> runner);

} // namespace vesk
