// The pending switch and the connections the interface shows as current.
#include "backends/active_backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vesk {

// Marks the unit in use for one operation. The operations call out to
// nothing that could call back in, so finding it in use means an operation
// was re-entered: a broken invariant.
class ActiveBackend::Use {
public:
  // Taking a const ActiveBackend works because in_use_ is mutable, so the plain readers hold the
  // unit in the same way as the operations that change it.
  explicit Use(const ActiveBackend& active) : active_(active) {
    if (active_.in_use_) {
      std::fputs("active backend state used while an operation holds it\n", stderr);
      std::abort();
    }
    active_.in_use_ = true;
  }
  // Runs on each way out of an operation, including the early refusals, so a Busy return leaves
  // the unit free for the next call.
  ~Use() { active_.in_use_ = false; }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

private:
  const ActiveBackend& active_;
};

ActiveBackend::ActiveBackend(std::shared_ptr<OperationTracker> operations)
    : operations_(std::move(operations)) {}

// Returns a copy made while the unit is held; the caller keeps nothing that a later switch or
// refresh could change under it.
BackendConnections ActiveBackend::connections() const {
  const Use use(*this);
  return clone_backend_connections(connections_);
}

std::optional<PendingSwitch> ActiveBackend::pending() const {
  const Use use(*this);
  return pending_;
}

bool ActiveBackend::connections_verified() const {
  const Use use(*this);
  return connections_verified_;
}

std::variant<SwitchStart, SwitchRefusal>
begin_backend_switch(ActiveBackend& active, const ProviderSlot& target, OperationCaller caller) {
  const ActiveBackend::Use use(active);
  if (active.pending_)
    return SwitchRefusal{SwitchRefusal::Busy{}};
  // Planning comes before the gate is asked, so a refused target leaves no begun operation to
  // release.
  auto plan = plan_backend_switch(active.connections_, target);
  if (!plan)
    return SwitchRefusal{std::move(plan.error())};
  std::optional<BegunOperation> begun = active.operations_->begin(SwitchingModel{target}, caller);
  if (!begun)
    return SwitchRefusal{SwitchRefusal::Busy{}};
  // Written only once the gate has been won. The id stored here is what finish_backend_switch
  // compares, and what clear_pending_switch hands to the tracker.
  active.pending_ = PendingSwitch{target, begun->id};
  return SwitchStart{std::move(*plan), std::move(begun->token), begun->id};
}

bool finish_backend_switch(ActiveBackend& active, std::uint64_t operation,
                           const BackendSwitchOutcome& outcome) {
  const ActiveBackend::Use use(active);
  // With operation 7 pending, a late finish for operation 5 stops here and leaves 7 pending.
  if (!active.pending_ || active.pending_->operation != operation)
    return false;
  active.pending_.reset();
  if (std::optional<BackendConnections> connections = outcome_connections(outcome)) {
    active.connections_ = std::move(*connections);
    active.connections_verified_ = true;
  } else {
    active.connections_verified_ = false;
  }
  return true;
}

void clear_pending_switch(ActiveBackend& active) {
  const ActiveBackend::Use use(active);
  // The exchange empties pending_ and keeps the old value in one step, so a second call finds
  // nothing and cancels nothing.
  if (std::optional<PendingSwitch> pending = std::exchange(active.pending_, std::nullopt))
    active.operations_->take_and_cancel(pending->operation);
}

void let_go_of_pending_switch(ActiveBackend& active) {
  const ActiveBackend::Use use(active);
  active.pending_.reset();
}

bool record_refreshed_connections(ActiveBackend& active, const BackendConnections& connections) {
  const ActiveBackend::Use use(active);
  if (active.pending_)
    return false;
  active.connections_ = clone_backend_connections(connections);
  active.connections_verified_ = true;
  return true;
}

std::optional<ProviderSlot> selected_provider(const ActiveBackend& active) {
  const ActiveBackend::Use use(active);
  if (!active.pending_)
    return std::nullopt;
  return active.pending_->target;
}

std::optional<ProviderSlot> displayed_active_provider(const ActiveBackend& active) {
  const ActiveBackend::Use use(active);
  // The pending target wins over the recorded connection, so the choice shows as soon as the
  // switch begins. Once pending_ is cleared, the answer falls back to the recorded connections.
  if (active.pending_)
    return active.pending_->target;
  if (const auto* one = std::get_if<ActiveConnection::One>(&active.connections_.active.value))
    return one->slot;
  return std::nullopt;
}

} // namespace vesk
