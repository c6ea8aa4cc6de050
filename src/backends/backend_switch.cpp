// The steps of one model switch and the reconnect after a failure.
#include "backends/backend_switch.hpp"

#include "async/application_hold.hpp"
#include "platform-core/debug_format.hpp"

#include <span>
#include <type_traits>
#include <utility>

namespace vesk {

// Runs one model switch as a chain of awaited steps and reports its end as a single outcome value.
// The connections are read and compared with those the plan was made against, then the token is
// checked, running drupd changes are looked for, and the plan is applied. After a successful
// apply, a second read tells a real switch from a mismatch. After a failed one, the connections
// are read back and the previous provider may be reconnected, with both results gathered in one
// record. Callers can take the last known connections from the outcome, whichever it is.
std::optional<BackendConnections> outcome_connections(const BackendSwitchOutcome& outcome) {
  using O = BackendSwitchOutcome;
  return std::visit(
      [](const auto& v) -> std::optional<BackendConnections> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, O::ReadBackFailed>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<V, O::Failed> || std::is_same_v<V, O::Cancelled>) {
          // These two outcomes hold a read that may itself have failed; its error is dropped here
          // and only the absence is passed on.
          if (v.connections)
            return *v.connections;
          return std::nullopt;
        } else {
          // The other outcomes hold plain connections. A new outcome without such a member does
          // not compile until it gets a branch of its own.
          return v.connections;
        }
      },
      outcome.value);
}

std::vector<std::string> switch_package_names(const BackendSwitchPlan& plan) {
  // Nothing removes duplicates: a target that is also among the connected providers is listed
  // twice.
  std::vector<std::string> names{"vesk", plan.target.package};
  for (const ProviderSlot& slot : connected_providers(plan.connections))
    names.push_back(slot.package);
  for (const ProviderSlot& slot : plan.connections.other_connections)
    names.push_back(slot.package);
  return names;
}

namespace {

// The same record as the plan was made against: the providers, the active
// connection and the foreign connections all equal.
bool same_connections(const BackendConnections& read, const BackendConnections& planned) {
  return same_provider_slots(read.providers, planned.providers) &&
         same_active_connection(read.active, planned.active) &&
         same_provider_slots(read.other_connections, planned.other_connections);
}

// Every read uses a token of its own: the switch's token must not cut the
// reads short, or a cancelled switch would not know what it left behind.
Task<ConnectionsRead> refresh(std::shared_ptr<BackendPort> backend) {
  // This is the refreshing read, so what was learnt about the providers' control commands is
  // forgotten each time as well.
  co_return co_await backend->refresh_backend_connections(CancellationToken());
}

// The result of a failed or cancelled apply once the connections were read
// again, before any reconnect.
struct FailureReadBack {
  ApplyError error;
  // Results in the order they ran: those of the switch first, then those of a reconnect.
  std::vector<PlanResult> completed;
  ConnectionsRead connections;
  // Set only when a reconnect was tried and failed; empty both when none was needed and when it
  // worked.
  std::optional<ApplyError> reconnect_error;
};

Task<FailureReadBack> read_back_after_failure(std::shared_ptr<BackendPort> backend,
                                              ApplyError error, std::vector<PlanResult> completed) {
  // A failed read is kept in the record beside the apply error and does not replace it.
  ConnectionsRead connections = co_await refresh(std::move(backend));
  co_return FailureReadBack{std::move(error), std::move(completed), std::move(connections),
                            std::nullopt};
}

BackendSwitchOutcome finish_failure(FailureReadBack result) {
  // A cancelled switch counts as Cancelled only if no reconnect failed. Otherwise it ends as
  // Failed, which has room for both errors.
  if (result.error.kind() == ApplyError::Kind::Cancelled && !result.reconnect_error)
    return {BackendSwitchOutcome::Cancelled{std::move(result.completed),
                                            std::move(result.connections)}};
  return {BackendSwitchOutcome::Failed{std::move(result.error), std::move(result.completed),
                                       std::move(result.connections),
                                       std::move(result.reconnect_error)}};
}

// The reconnect plan of the slot that was the one active provider before,
// when no model is connected now and that slot is still offered.
std::optional<BackendSwitchPlan> reconnect_plan(const BackendConnections& planned,
                                                const ConnectionsRead& now) {
  const auto* previous = std::get_if<ActiveConnection::One>(&planned.active.value);
  // Without a successful read the present wiring is unknown, so no reconnect is planned. If
  // provider A was active before and B is active now, B is left alone; only when nothing is active
  // is A planned again.
  if (!previous || !now || !std::holds_alternative<ActiveConnection::None>(now->active.value))
    return std::nullopt;
  // Planned against the connections just read, because the failed apply may already have changed
  // some of those in the first plan.
  auto plan = plan_backend_switch(*now, previous->slot);
  if (!plan)
    return std::nullopt;
  return std::move(*plan);
}

Task<FailureReadBack> reconnect_previous(std::shared_ptr<SystemConfiguratorPort> configurator,
                                         std::shared_ptr<BackendPort> backend,
                                         BackendConnections planned, FailureReadBack result) {
  std::optional<BackendSwitchPlan> plan = reconnect_plan(planned, result.connections);
  if (!plan)
    co_return result;
  // A fresh token, since the switch's own may be the cancelled one and would stop the reconnect
  // too.
  PlanOutcome reconnected =
      co_await configurator->apply_switch_plan(std::move(*plan), CancellationToken());
  // Refers to whichever list exists: all results on success, or those finished before the failure.
  std::vector<PlanResult>& finished = reconnected ? *reconnected : reconnected.error().completed;
  // With two results from the switch and one from the reconnect, the outcome lists three.
  for (PlanResult& operation : finished)
    result.completed.push_back(std::move(operation));
  if (!reconnected)
    result.reconnect_error = std::move(reconnected.error().error);
  // Read again even after a failed reconnect, which may have carried out part of its plan.
  result.connections = co_await refresh(std::move(backend));
  co_return result;
}

// `hold` is released when the frame goes, finished or dropped.
Task<BackendSwitchOutcome> switch_steps([[maybe_unused]] ApplicationHold hold,
                                        std::shared_ptr<SystemConfiguratorPort> configurator,
                                        std::shared_ptr<BackendPort> backend,
                                        BackendSwitchPlan plan, CancellationToken token) {
  using O = BackendSwitchOutcome;
  ConnectionsRead before = co_await refresh(backend);
  if (!before)
    co_return O{O::ReadBackFailed{{}, std::move(before.error())}};

  // Worked out before any branch moves the connections out of `before`.
  const bool same = same_connections(*before, plan.connections);
  // A plan without steps applies nothing, so the outcome depends on the comparison alone.
  if (plan.steps.empty()) {
    if (same)
      co_return O{O::Unchanged{std::move(*before)}};
    co_return O{O::ChangedBeforeStart{std::move(*before)}};
  }
  // Even with an unchanged record, a target that is not among the offered providers stops the
  // switch here.
  if (!same || !contains_provider_slot(plan.target, before->providers))
    co_return O{O::ChangedBeforeStart{std::move(*before)}};

  // The only direct look at the token. A later cancellation takes effect through
  // apply_switch_plan, the one call that receives it.
  if (token.is_cancelled()) {
    // Nothing was changed, so there is nothing to reconnect.
    FailureReadBack result = co_await read_back_after_failure(backend, ApplyError::cancelled(),
                                                              std::vector<PlanResult>());
    co_return finish_failure(std::move(result));
  }

  const std::vector<std::string> names = switch_package_names(plan);
  // Only a change found on one of these packages stops the switch; if the list cannot be had, the
  // switch goes on.
  auto changes = co_await configurator->changes_in_progress(CancellationToken());
  if (changes)
    for (const ChangeInProgress& change : *changes)
      if (change_touches_packages(change, names))
        co_return O{O::DrupdBusy{change.summary, std::move(*before)}};

  // A copy is applied because the target is needed to judge the result, and the planned
  // connections to find the previous provider.
  BackendSwitchPlan to_apply = plan;
  PlanOutcome applied = co_await configurator->apply_switch_plan(std::move(to_apply), token);
  if (applied) {
    ConnectionsRead after = co_await refresh(backend);
    // The finished results go along with the read error, so the caller still learns that the plan
    // was carried out.
    if (!after)
      co_return O{O::ReadBackFailed{std::move(*applied), std::move(after.error())}};
    // The wiring read back decides, not the success of the commands: the target must be the sole
    // active provider.
    if (is_sole_active_provider(*after, plan.target))
      co_return O{O::Switched{std::move(*applied), std::move(*after)}};
    co_return O{O::Mismatched{std::move(*applied), std::move(*after)}};
  }

  PlanFailure failure = std::move(applied.error());
  // This read must come before the reconnect, which is planned only if it shows that nothing is
  // active.
  FailureReadBack result = co_await read_back_after_failure(backend, std::move(failure.error),
                                                            std::move(failure.completed));
  FailureReadBack merged = co_await reconnect_previous(
      configurator, backend, std::move(plan.connections), std::move(result));
  co_return finish_failure(std::move(merged));
}

} // namespace

// Not a coroutine itself, so its body runs at the call. The arguments are moved into the
// coroutine, whose frame then owns them until the switch ends.
Task<BackendSwitchOutcome> run_backend_switch(std::shared_ptr<SystemConfiguratorPort> configurator,
                                              std::shared_ptr<BackendPort> backend,
                                              BackendSwitchPlan plan, CancellationToken token) {
  // Taken now, not when the task first runs: the caller may let go of its
  // window before the task starts.
  return switch_steps(ApplicationHold::of_default(), std::move(configurator), std::move(backend),
                      std::move(plan), std::move(token));
}

namespace {

std::string debug_result(const PlanResult& result) {
  return DebugTuple("PlanResult")
      .field(result.executable)
      .field(result.arguments)
      .field(result.exit_status)
      .finish();
}

std::string debug_results(const std::vector<PlanResult>& results) {
  // Each result is already formatted; the raw wrapper keeps the list from printing it as a quoted
  // string.
  std::vector<DebugRaw> items;
  for (const PlanResult& result : results)
    items.push_back(DebugRaw{debug_result(result)});
  return debug_repr(items);
}

std::string debug_read(const ConnectionsRead& read) {
  return read ? "Ok(" + debug_repr(*read) + ")" : "Err(" + debug_repr(read.error()) + ")";
}

} // namespace

std::string debug_repr(const BackendSwitchOutcome& outcome) {
  using O = BackendSwitchOutcome;
  // One overload per outcome and no catch-all, so a new outcome does not compile until it is given
  // a form here.
  struct Visitor {
    std::string operator()(const O::Switched& v) const {
      return DebugStruct("Switched")
          .field("completed", DebugRaw{debug_results(v.completed)})
          .field("connections", v.connections)
          .finish();
    }
    std::string operator()(const O::Mismatched& v) const {
      return DebugStruct("Mismatched")
          .field("completed", DebugRaw{debug_results(v.completed)})
          .field("connections", v.connections)
          .finish();
    }
    std::string operator()(const O::ChangedBeforeStart& v) const {
      return DebugStruct("ChangedBeforeStart").field("connections", v.connections).finish();
    }
    std::string operator()(const O::Unchanged& v) const {
      return DebugStruct("Unchanged").field("connections", v.connections).finish();
    }
    std::string operator()(const O::DrupdBusy& v) const {
      return DebugStruct("DrupdBusy")
          .field("summary", v.summary)
          .field("connections", v.connections)
          .finish();
    }
    std::string operator()(const O::Failed& v) const {
      // Only the error's message is printed, and the field stays in the output when no reconnect
      // failed.
      std::optional<std::string> reconnect;
      if (v.reconnect_error)
        reconnect = v.reconnect_error->message();
      return DebugStruct("Failed")
          .field("error", v.error.message())
          .field("completed", DebugRaw{debug_results(v.completed)})
          .field("connections", DebugRaw{debug_read(v.connections)})
          .field("reconnect_error", reconnect)
          .finish();
    }
    std::string operator()(const O::Cancelled& v) const {
      return DebugStruct("Cancelled")
          .field("completed", DebugRaw{debug_results(v.completed)})
          .field("connections", DebugRaw{debug_read(v.connections)})
          .finish();
    }
    std::string operator()(const O::ReadBackFailed& v) const {
      return DebugStruct("ReadBackFailed")
          .field("completed", DebugRaw{debug_results(v.completed)})
          .field("error", v.error)
          .finish();
    }
  };
  return std::visit(Visitor{}, outcome.value);
}

} // namespace vesk
