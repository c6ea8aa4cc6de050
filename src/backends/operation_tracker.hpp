// The application's one long operation as each of its windows shows it: the
// gate that admits it, what it changes, and the windows that want to hear
// when it ends. A switch, an apply, a set-up run or a set-up plan outlives
// the window that started it, so a window opened meanwhile learns from here
// what runs and when to read the providers again.
#pragma once

#include "backends/modelctl_outputs.hpp"
#include "backends/provider_slot.hpp"
#include "backends/system_configurator_port.hpp"
#include "platform-core/subscription.hpp"
#include "settings/operation_gate.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vesk {

// A model switch to `target`.
struct SwitchingModel {
  ProviderSlot target;
};

// A provider's setting `key` being set to `requested`.
struct ApplyingSetting {
  std::string package;
  std::string key;
  ConfigValue requested;
};

// The set-up wizard's set-up run, once every component is in place: it may
// connect another model, and it restarts the daemon.
struct RunningSetUp {};

// The set-up wizard's set-up plan, from the start of its pkexec to its end:
// the user daemons, the packages `plan` installs and the model it connects.
struct InstallingComponents {
  SetUpPlan plan;
};

// What a long operation changes.
using OperationSubject =
    std::variant<SwitchingModel, ApplyingSetting, RunningSetUp, InstallingComponents>;

// The kind the gate admits an operation on `subject` as.
OperationKind operation_kind_of(const OperationSubject& subject);
// Whether the operation changes which model is connected: a switch, a
// set-up run, and a set-up plan that connects a model. Until it ends, what
// a window read of the connections is not true for long.
bool changes_connections(const OperationSubject& subject);

// One operation the gate admitted, by its gate number.
struct TrackedOperation {
  std::uint64_t id = 0;
  OperationSubject subject;
};

// Who begins an operation (a window's hub), by a number the tracker handed
// out (new_caller): never the same twice, so that a window built where a
// closed one was is not taken for it. An observer that names the same
// caller hears that operation as its own; the default names nobody.
struct OperationCaller {
  std::uint64_t number = 0;
  bool operator==(const OperationCaller&) const = default;
};

// Called with the operation that began, or the one that ended, and whether
// the observer's caller began it: that caller shows its own operation, and
// its end, itself (at a begin it is still inside that begin).
using OperationObserver = std::function<void(const TrackedOperation&, bool own)>;

// Shared (std::shared_ptr) by the application and every window it builds,
// and by the tasks of the operations. The gate is its own: every operation
// is begun, cancelled and finished here. Main thread only: the observers
// run there, synchronously inside finish.
class OperationTracker {
public:
  // An idle gate of its own.
  OperationTracker();

  // A caller of its own for each window that begins and observes here.
  OperationCaller new_caller() { return OperationCaller{++callers_}; }
  OperationTracker(const OperationTracker&) = delete;
  OperationTracker& operator=(const OperationTracker&) = delete;

  // Begins an operation on `subject` at the gate, of its subject's kind, and
  // records it with its caller: the operation's token and number. Every
  // begin observer hears it first, synchronously, in the order they began
  // observing, told whether `caller` is its own. None, and nothing changes,
  // while another operation holds the gate.
  std::optional<BegunOperation> begin(OperationSubject subject, OperationCaller caller = {});

  // The kind of the operation that holds the gate, none while it is idle.
  std::optional<OperationKind> running_kind() const;
  // The operation that holds the gate; none while it is idle. One that left
  // the gate early (take_and_cancel) no longer runs.
  std::optional<TrackedOperation> running() const;
  // Whether `caller` (not the default) began operation `id`, which is not
  // finished yet.
  bool began_by(std::uint64_t id, OperationCaller caller) const;

  // Cancels the token of operation `id` while it holds the gate; it holds
  // the gate until finished. False, and nothing changes, for another number.
  bool cancel(std::uint64_t id);
  // Takes operation `id` out of the gate and cancels its token, so another
  // may begin at once while its work winds down; its end is told only when
  // it is finished. False, and nothing changes, for another number.
  bool take_and_cancel(std::uint64_t id);

  // What the operation's owner calls when its work is done (or never
  // started): operation `id` leaves the gate if it still holds it (its
  // token left as it is) and, the first time, every observer hears its end,
  // in the order they began observing, even when it left the gate before.
  // Observers may begin or end observing meanwhile: one that ended is not
  // called, one that began is called from the next end on. A number that
  // was never begun, or was finished already, changes nothing.
  void finish(std::uint64_t id);

  // Calls `observer` at each begin, or at each end, until the handle goes,
  // telling it which operations `caller` began. The handle may outlive the
  // tracker.
  [[nodiscard]] Subscription observe_begin(OperationObserver observer, OperationCaller caller = {});
  [[nodiscard]] Subscription observe_end(OperationObserver observer, OperationCaller caller = {});

private:
  struct Observer {
    OperationCaller caller = {};
    OperationObserver call;
  };
  struct Observers {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Observer> by_number;
  };
  struct Begun {
    OperationSubject subject;
    OperationCaller caller = {};
  };

  static Subscription observe(const std::shared_ptr<Observers>& observers, Observer observer);
  // Holds `observers` for the calls: the last one may drop the tracker.
  static void tell(std::shared_ptr<Observers> observers, const TrackedOperation& operation,
                   OperationCaller caller);

  OperationGate gate_;
  std::uint64_t callers_ = 0; // the last number new_caller handed out
  // Every operation begun and not yet finished, by number: at most one holds
  // the gate, the others left it early and still wind down.
  std::map<std::uint64_t, Begun> begun_;
  std::shared_ptr<Observers> begin_observers_;
  std::shared_ptr<Observers> end_observers_;
};

} // namespace vesk
