// A SystemConfiguratorPort for tests: each operation answers from its own
// queue, in order, and records what it was asked. An operation whose queue
// is empty fails the test (it was not expected) and answers a failure.
#pragma once

#include "backends/system_configurator_port.hpp"
#include "test_support.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class ScriptedConfigurator final : public SystemConfiguratorPort {
public:
  // The answers, one per call, front first.
  std::deque<PlanOutcome> switch_answers; // apply_switch_plan
  std::deque<PlanOutcome> apply_answers;  // run_privileged_apply_plan
  std::deque<vesk::expected<std::vector<ChangeInProgress>, std::string>> changes_answers;
  // The answer of changes_in_progress once its queue is empty, when set: for
  // the reads that follow every refresh, which a test need not script.
  std::optional<vesk::expected<std::vector<ChangeInProgress>, std::string>> changes_fallback;
  std::deque<vesk::expected<void, ApplyError>> restart_answers;
  std::deque<vesk::expected<std::optional<std::string>, ApplyError>> install_answers;
  std::deque<vesk::expected<ChangeInProgress, std::string>> read_answers;

  // A held configurator: each answer of the switch, apply and changes
  // operations waits until the test opens the gate.
  std::optional<TaskGate> hold;
  // Run at each call, before it answers: with the read's number (from 1),
  // and with the call's token for the two plans (a hook that cancels it
  // stands for a cancel while the plan runs: the scripted answer still comes).
  std::function<void(std::size_t read)> on_read;
  std::function<void(const CancellationToken& token)> on_switch;
  std::function<void(const CancellationToken& token)> on_apply;

  // What was asked, in order. `journal` gets one line per call as well:
  // "apply_switch_plan", "run_privileged_apply_plan", "changes_in_progress",
  // ...; share it with other stand-ins to see the order across them.
  std::vector<BackendSwitchPlan> switch_plans;
  std::vector<ModelSettingChange> apply_changes;
  std::vector<std::string> installs;
  std::vector<std::string> reads;
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();

  // A token cancelled at the call makes the install and the two plans
  // answer Cancelled without taking an answer; the other operations ignore it.
  Task<PlanOutcome> apply_switch_plan(BackendSwitchPlan plan, CancellationToken token) override;
  Task<vesk::expected<void, ApplyError>>
  restart_dictation_service(CancellationToken token) override;
  Task<PlanOutcome> run_privileged_apply_plan(ModelSettingChange change,
                                              CancellationToken token) override;
  Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes_in_progress(CancellationToken token) override;
  // Not scripted: fails the test.
  Task<vesk::expected<bool, std::string>> user_daemons_enabled(CancellationToken token) override;
  // Not scripted: fails the test.
  Task<vesk::expected<void, ApplyError>> run_privileged_set_up(SetUpPlan plan,
                                                               CancellationToken token) override;
  Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install_package(std::string name, CancellationToken token) override;
  Task<vesk::expected<ChangeInProgress, std::string>> read_change(std::string id,
                                                                  CancellationToken token) override;
};

} // namespace vesk::test
