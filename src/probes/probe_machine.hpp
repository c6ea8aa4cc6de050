// The in-memory machine the probes run the real windows against: drupd, the
// drup command with the providers' modelctl answers, the privileged plan
// runner and the daemon's restart, behind the program's own ports; and the
// desktop's components as one shell extension whose status the probe sets.
// Neither talks to any process, socket or bus.
#pragma once

#include "commands/command_runner.hpp"
#include "drupd/drupd_ports.hpp"
#include "plans/system_configurator_port.hpp"
#include "platform/desktop_ports.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What a scripted set-up run ends with.
using SetUpOutcome = vesk::expected<void, ApplyError>;

// One object serves as the windows' CommandRunner, DrupdInventoryPort and
// SystemConfiguratorPort, shared with the probe that keeps it: the probe
// sets the switches and reads the counters directly, and uses the locked
// accessors for the rest. Built in the *full* state (the dictation package
// and two providers installed, "vesk-parakeet" connected, every switch off).
// Every operation runs on the main thread when its task is first awaited;
// the waiting ones (switch plan, restart, set-up run) look at their switch
// again every 10 ms on a main-loop timer. Each task keeps the machine alive.
class ProbeMachine final : public CommandRunner,
                           public DrupdInventoryPort,
                           public SystemConfiguratorPort,
                           public std::enable_shared_from_this<ProbeMachine> {
public:
  ProbeMachine();
  ProbeMachine(const ProbeMachine&) = delete;
  ProbeMachine& operator=(const ProbeMachine&) = delete;

  // Switches and counters, in the order of the machine's fields.
  std::atomic<std::uint64_t> backend_reads{0}; // command runs and inventory reads
  std::atomic<bool> nothing_installed{false};  // nothing installed, drupd does not answer
  std::atomic<bool> user_daemons_on{false};    // a set-up run switched them on
  std::atomic<bool> hold{false};               // restart and switch plan wait
  std::atomic<std::uint64_t> restart_failures{0};
  std::atomic<bool> report_running_change{false}; // the change list has the canned install
  std::atomic<std::uint64_t> change_list_reads{0};
  std::atomic<std::uint64_t> restarts{0};
  std::atomic<bool> cancel_switch{false};      // a switch plan ends cancelled
  std::atomic<bool> refuse_switch{false};      // a switch plan is refused
  std::atomic<bool> deny_authorization{false}; // a privileged apply is refused
  std::atomic<std::uint64_t> switch_plans{0};
  std::atomic<bool> hold_set_up{false}; // a set-up run waits
  std::atomic<std::uint64_t> set_up_runs{0};
  std::atomic<bool> daemon_only{false}; // only the dictation package is installed
  // Steps taken so far by the waits above (hold, hold_set_up, a held install
  // or held progress): a wait seen to step on is still waiting.
  std::atomic<std::uint64_t> held_steps{0};

  // Locked accessors, each one short step.
  void set_install_held(const std::string& name, bool held);
  void queue_set_up_outcome(SetUpOutcome outcome);
  void set_install_failure(std::optional<std::string> text);
  void set_held_progress(std::optional<std::uint64_t> percent);
  void add_pending_install(const std::string& name);
  void clear_connected_providers();
  std::vector<std::vector<std::string>> journal_entries() const;
  std::vector<std::string> requested_installs() const;
  std::vector<SetUpPlan> recorded_set_up_plans() const;
  std::vector<std::string> connected_provider_names() const;
  std::vector<std::string> pending_install_names() const;
  std::map<std::string, std::string> provider_configuration() const;

  // The shared step of a privileged apply and a switch plan: per request, a
  // "set" stores its assignments in the configuration, a connect or
  // disconnect of "vesk:backend" changes the connected providers, and the
  // arguments are journalled; each result is a success with empty output.
  std::vector<PlanResult> apply_probe_plan(const std::vector<CommandRequest>& requests);

  // CommandRunner: "drup" with the fixed answers of the provider commands
  // and of "info", nothing in the daemon-only and bare states; any other run
  // fails with status 1 and "the probe machine cannot run {request}". The
  // token is not consulted.
  Task<CommandResult> run_command(CommandRequest request, CancellationToken token) override;

  // DrupdInventoryPort.
  Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
  fetch_installed_packages(CancellationToken token) override;
  Task<vesk::expected<ContentConnections, DrupdError>>
  fetch_content_connections(CancellationToken token) override;

  // SystemConfiguratorPort.
  Task<PlanOutcome> apply_switch_plan(BackendSwitchPlan plan, CancellationToken token) override;
  Task<vesk::expected<void, ApplyError>>
  restart_dictation_service(CancellationToken token) override;
  Task<PlanOutcome> run_privileged_apply_plan(ModelSettingChange change,
                                              CancellationToken token) override;
  Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes_in_progress(CancellationToken token) override;
  Task<vesk::expected<bool, std::string>> user_daemons_enabled(CancellationToken token) override;
  Task<vesk::expected<void, ApplyError>> run_privileged_set_up(SetUpPlan plan,
                                                               CancellationToken token) override;
  Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install_package(std::string name, CancellationToken token) override;
  Task<vesk::expected<ChangeInProgress, std::string>> read_change(std::string id,
                                                                  CancellationToken token) override;

private:
  // The operations' bodies; each frame keeps the machine alive.
  static Task<CommandResult> run(std::shared_ptr<ProbeMachine> self, CommandRequest request);
  static Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
  installed(std::shared_ptr<ProbeMachine> self);
  static Task<vesk::expected<ContentConnections, DrupdError>>
  connections(std::shared_ptr<ProbeMachine> self);
  static Task<PlanOutcome> privileged_apply(std::shared_ptr<ProbeMachine> self,
                                            ModelSettingChange change);
  static Task<vesk::expected<bool, std::string>> daemons(std::shared_ptr<ProbeMachine> self);
  static Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install(std::shared_ptr<ProbeMachine> self, std::string name);
  static Task<PlanOutcome> switch_plan(std::shared_ptr<ProbeMachine> self, BackendSwitchPlan plan);
  static Task<vesk::expected<void, ApplyError>> restart(std::shared_ptr<ProbeMachine> self);
  static Task<vesk::expected<void, ApplyError>> set_up(std::shared_ptr<ProbeMachine> self,
                                                       SetUpPlan plan);
  static Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes(std::shared_ptr<ProbeMachine> self);
  static Task<vesk::expected<ChangeInProgress, std::string>>
  change(std::shared_ptr<ProbeMachine> self, std::string id);

  std::optional<std::string> command_answer(const std::vector<std::string>& arguments);
  bool install_waits(const std::string& name);
  void finish_install(const std::string& name);
  std::vector<ChangeInProgress> running_install_changes();

  mutable std::mutex config_mutex_;
  std::map<std::string, std::string> provider_config_;
  mutable std::mutex journal_mutex_;
  std::vector<std::vector<std::string>> journal_;
  mutable std::mutex connected_mutex_;
  std::vector<std::string> connected_providers_;
  mutable std::mutex outcomes_mutex_;
  std::deque<SetUpOutcome> set_up_outcomes_;
  mutable std::mutex held_mutex_;
  std::vector<std::string> held_installs_;
  mutable std::mutex plans_mutex_;
  std::vector<SetUpPlan> set_up_plans_;
  mutable std::mutex requests_mutex_;
  std::vector<std::string> install_requests_;
  mutable std::mutex progress_mutex_;
  std::optional<std::uint64_t> held_progress_;
  mutable std::mutex failure_mutex_;
  std::optional<std::string> install_failure_;
  mutable std::mutex pending_mutex_;
  std::vector<std::string> pending_installs_;
};

std::shared_ptr<ProbeMachine> new_probe_machine();

// The desktop's components as one GNOME shell extension (the product's own
// extension id) of kind StatusSurface, whose status and set-up outcome the
// probe controls. Main thread only, shared without a lock. A set-up waits in
// 10 ms steps while `hold` is on, then fails with `failure` when set, or
// else makes a NotSetUp extension ActiveAfterLogin and any other Active.
class ProbeDesktopComponents final : public DesktopComponents,
                                     public std::enable_shared_from_this<ProbeDesktopComponents> {
public:
  explicit ProbeDesktopComponents(DesktopComponentStatus status) : extension_status(status) {}

  std::optional<std::string> failure; // the reason a set-up fails with
  unsigned set_ups = 0;               // set-up calls so far
  DesktopComponentStatus extension_status;
  bool hold = false;
  unsigned held_steps = 0; // steps a held set-up has waited so far

  std::vector<DesktopComponent> components() override;
  // The stored status, whatever the id.
  Task<DesktopComponentStatus> status(std::string id) override;
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override;

private:
  static Task<DesktopComponentStatus> read_status(std::shared_ptr<ProbeDesktopComponents> self);
  static Task<vesk::expected<void, DesktopComponentError>>
  run_set_up(std::shared_ptr<ProbeDesktopComponents> self, std::string id);
};

std::shared_ptr<ProbeDesktopComponents> new_probe_desktop_components(DesktopComponentStatus status);

} // namespace vesk
