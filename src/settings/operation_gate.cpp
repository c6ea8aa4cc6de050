// The operation gate: numbering, and ending or cancelling the current one.
#include "settings/operation_gate.hpp"

namespace vesk {

// Keeps at most one current operation in a mutex-guarded slot that copies of the gate share.
// begin_operation fills the empty slot and hands out a number; the calls that take a number
// compare it with the slot under the lock, so a late call for an ended operation leaves its
// successor alone. The next operation can begin only once the slot has been emptied.
OperationGate::OperationGate() : state_(std::make_shared<State>()) {}

OperationGate OperationGate::after_operation(std::uint64_t last_id) {
  OperationGate gate;
  // Holds the last number used, not the next one: begin_operation adds 1 first, so a last_id of 7
  // makes the next operation 8.
  gate.state_->next_id = last_id;
  return gate;
}

std::optional<BegunOperation> OperationGate::begin_operation(OperationKind kind) const {
  std::lock_guard lock(state_->mutex);
  if (state_->current)
    return std::nullopt;
  // Unsigned overflow wraps to 0, which no operation may carry.
  state_->next_id += 1;
  if (state_->next_id == 0)
    state_->next_id = 1;
  CancellationToken token;
  state_->current = Current{token, state_->next_id, kind};
  return BegunOperation{token, state_->next_id};
}

std::optional<OperationKind> OperationGate::current_operation_kind() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->current)
    return std::nullopt;
  return state_->current->kind;
}

bool OperationGate::is_current(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  return state_->current && state_->current->id == id;
}

bool OperationGate::cancel_operation(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->current || state_->current->id != id)
    return false;
  state_->current->token.cancel();
  return true;
}

bool OperationGate::take_and_cancel_operation(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->current || state_->current->id != id)
    return false;
  // Copied out before the reset, which destroys the slot's own handle and would leave nothing to
  // cancel through.
  CancellationToken token = state_->current->token;
  state_->current.reset();
  token.cancel();
  return true;
}

bool OperationGate::finish_operation(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->current || state_->current->id != id)
    return false;
  state_->current.reset();
  return true;
}

} // namespace vesk
