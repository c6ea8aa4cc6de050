// Admits one long operation (applying model settings, switching the model,
// the set-up wizard's set-up run or its privileged set-up plan) at a time
// and names it by a number for finishing or cancelling it.
#pragma once

#include "async/cancellation_token.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

// SetUpRun: the wizard's set-up run, which may connect a model and restarts
// the daemon. SetUpPlan: the wizard's set-up plan, which pkexec runs to
// switch on the user daemons, install packages and connect a model.
enum class OperationKind { ApplyModelSettings = 0, SwitchModel = 1, SetUpRun = 2, SetUpPlan = 3 };

// What a successful begin hands out: the operation's token (the gate keeps
// a second handle to the same token) and its number, never 0.
struct BegunOperation {
  CancellationToken token;
  std::uint64_t id = 0;
};

// A shared handle: copies share one state. Every call is atomic under the
// gate's mutex, so the gate may be shared with worker threads; callers run
// on the main thread. Lock order: the gate, then the operation's token.
// A number that does not name the current operation is no error: the call
// returns false and changes nothing.
class OperationGate {
public:
  // An idle gate; its first operation gets number 1.
  OperationGate();
  // An idle gate whose last operation had number `last_id`.
  static OperationGate after_operation(std::uint64_t last_id);

  // A fresh token and the next number (after the largest, 1 again), or
  // nothing while another operation holds the gate; a refusal does not use
  // up a number.
  std::optional<BegunOperation> begin_operation(OperationKind kind) const;
  std::optional<OperationKind> current_operation_kind() const;
  // Whether operation `id` holds the gate now.
  bool is_current(std::uint64_t id) const;
  // Cancels the current operation's token; it stays current until finished.
  bool cancel_operation(std::uint64_t id) const;
  // Ends the current operation and cancels its token.
  bool take_and_cancel_operation(std::uint64_t id) const;
  // Ends the current operation, leaving its token as it is.
  bool finish_operation(std::uint64_t id) const;

private:
  struct Current {
    CancellationToken token;
    std::uint64_t id;
    OperationKind kind;
  };
  struct State {
    std::mutex mutex;
    std::uint64_t next_id = 0; // the number of the last operation begun
    std::optional<Current> current;
  };
  std::shared_ptr<State> state_;
};

} // namespace vesk
