// The scripted system configurator of the tests.
#include "scripted_configurator.hpp"

#include "async/async.hpp"
#include "scripted_answers.hpp"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

// Queued answers are played back for calls that would change the system, and each call is
// journaled in order. The plan calls and the listing of changes pass through the gate `hold`,
// while the rest answer through `ready` without it. An empty queue fails the test but still yields
// an error value, unless the listing has a fallback, so the calling code runs on. Two calls have
// no queue, and using them is itself a failure.
template <typename T> Task<T> ready(T value) {
  co_return value;
}

PlanOutcome cancelled_plan() {
  return vesk::unexpected(PlanFailure{ApplyError::cancelled(), {}});
}

} // namespace

Task<PlanOutcome> ScriptedConfigurator::apply_switch_plan(BackendSwitchPlan plan,
                                                          CancellationToken token) {
  switch_plans.push_back(plan);
  journal->push_back("apply_switch_plan");
  // A token cancelled beforehand still leaves the plan recorded, but skips the hook and consumes
  // no queued answer.
  if (token.is_cancelled())
    return after(hold, cancelled_plan());
  // The hook runs before the queue is read, so it can supply the answer. Cancelling the token here
  // does not alter the answer, as the check above has passed.
  if (on_switch)
    on_switch(token);
  return after(hold, take(switch_answers, "apply_switch_plan", cancelled_plan()));
}

Task<vesk::expected<void, ApplyError>>
ScriptedConfigurator::restart_dictation_service(CancellationToken) {
  journal->push_back("restart_dictation_service");
  using Answer = vesk::expected<void, ApplyError>;
  return ready<Answer>(take(restart_answers, "restart_dictation_service",
                            Answer(vesk::unexpected(ApplyError::cancelled()))));
}

Task<PlanOutcome> ScriptedConfigurator::run_privileged_apply_plan(ModelSettingChange change,
                                                                  CancellationToken token) {
  apply_changes.push_back(change);
  journal->push_back("run_privileged_apply_plan");
  if (token.is_cancelled())
    return after(hold, cancelled_plan());
  if (on_apply)
    on_apply(token);
  return after(hold, take(apply_answers, "run_privileged_apply_plan", cancelled_plan()));
}

Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
ScriptedConfigurator::changes_in_progress(CancellationToken) {
  journal->push_back("changes_in_progress");
  using Answer = vesk::expected<std::vector<ChangeInProgress>, std::string>;
  // Queued answers go first; the fallback serves only once they run out, and can be given any
  // number of times.
  if (changes_answers.empty() && changes_fallback)
    return after(hold, Answer(*changes_fallback));
  return after(hold, take(changes_answers, "changes_in_progress",
                          Answer(vesk::unexpected(std::string("no scripted answer")))));
}

Task<vesk::expected<bool, std::string>>
ScriptedConfigurator::user_daemons_enabled(CancellationToken) {
  journal->push_back("user_daemons_enabled");
  // ADD_FAILURE does not end the test, so a value must still be returned.
  ADD_FAILURE() << "unexpected call of user_daemons_enabled";
  return ready<vesk::expected<bool, std::string>>(vesk::unexpected("unexpected"));
}

Task<vesk::expected<void, ApplyError>>
ScriptedConfigurator::run_privileged_set_up(SetUpPlan, CancellationToken) {
  journal->push_back("run_privileged_set_up");
  ADD_FAILURE() << "unexpected call of run_privileged_set_up";
  return ready<vesk::expected<void, ApplyError>>(vesk::unexpected(ApplyError::cancelled()));
}

Task<vesk::expected<std::optional<std::string>, ApplyError>>
ScriptedConfigurator::install_package(std::string name, CancellationToken token) {
  installs.push_back(name);
  journal->push_back("install_package " + name);
  using Answer = vesk::expected<std::optional<std::string>, ApplyError>;
  // Returns ahead of `take`, so the queued install answer stays for the next call.
  if (token.is_cancelled())
    return ready<Answer>(vesk::unexpected(ApplyError::cancelled()));
  return ready<Answer>(
      take(install_answers, "install_package", Answer(vesk::unexpected(ApplyError::cancelled()))));
}

Task<vesk::expected<ChangeInProgress, std::string>>
ScriptedConfigurator::read_change(std::string id, CancellationToken) {
  reads.push_back(id);
  journal->push_back("read_change " + id);
  // The id is already in `reads`, so the hook gets 1 for the first read, and it can queue that
  // read's answer.
  if (on_read)
    on_read(reads.size());
  using Answer = vesk::expected<ChangeInProgress, std::string>;
  return ready<Answer>(take(read_answers, "read_change",
                            Answer(vesk::unexpected(std::string("no scripted answer")))));
}

} // namespace vesk::test
