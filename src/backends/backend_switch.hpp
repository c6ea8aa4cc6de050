// Running one model switch: the connections are read again and compared
// with the plan's, drupd's running changes are checked, the plan is applied
// and read back, and after a failure the model that was active before is
// reconnected once.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/backend_connections.hpp"
#include "backends/backend_error.hpp"
#include "backends/backend_port.hpp"
#include "drupd/drup_changes.hpp"
#include "failures/apply_error.hpp"
#include "backends/backend_switch_plan.hpp"
#include "plans/plan_records.hpp"
#include "backends/system_configurator_port.hpp"
#include "platform-core/expected.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// A read of the connections after a change: what was read, or why not.
using ConnectionsRead = vesk::expected<BackendConnections, BackendError>;

// How a switch ended. `completed` lists the operations the configurator
// finished, in order; after a reconnect attempt its operations follow the
// switch's own. Callers rely on the variant, never on its index.
struct BackendSwitchOutcome {
  // The plan ran and the read-back shows the target as the one active connection.
  struct Switched {
    std::vector<PlanResult> completed;
    BackendConnections connections; // the read-back
  };
  // The plan ran but the read-back does not show the target as the one active connection.
  struct Mismatched {
    std::vector<PlanResult> completed;
    BackendConnections connections; // the read-back
  };
  // The connections moved since the plan was made, or no longer offer the
  // target; nothing was changed.
  struct ChangedBeforeStart {
    BackendConnections connections; // the read before starting
  };
  // The plan was empty and the connections were as planned; nothing was changed.
  struct Unchanged {
    BackendConnections connections; // the read before starting
  };
  // A drupd change in progress concerns a package of the switch; nothing was changed.
  struct DrupdBusy {
    std::string summary;            // the blocking change's summary
    BackendConnections connections; // the read before starting
  };
  // Applying failed, or the switch was cancelled and reconnecting the
  // previous model failed (then `error` is the cancelled kind).
  struct Failed {
    ApplyError error;
    std::vector<PlanResult> completed;
    ConnectionsRead connections; // the last read after the change
    std::optional<ApplyError> reconnect_error;
  };
  // Cancelled before or while the plan was applied.
  struct Cancelled {
    std::vector<PlanResult> completed;
    ConnectionsRead connections; // the last read after the change
  };
  // The connections could not be read: before anything was changed
  // (`completed` empty) or after a successful apply.
  struct ReadBackFailed {
    std::vector<PlanResult> completed;
    BackendError error;
  };

  std::variant<Switched, Mismatched, ChangedBeforeStart, Unchanged, DrupdBusy, Failed, Cancelled,
               ReadBackFailed>
      value;
};

// The connections the outcome carries: those of every variant but
// ReadBackFailed, and of Failed and Cancelled only when their last read
// succeeded. Pure.
std::optional<BackendConnections> outcome_connections(const BackendSwitchOutcome& outcome);

// The packages a switch concerns, in this order, repeats kept: "vesk" (the
// daemon's), the target's, each connected provider's of the plan's
// connections, each of their other connections'. Pure.
std::vector<std::string> switch_package_names(const BackendSwitchPlan& plan);

// Carries out the plan: reads the connections (a ReadBackFailed when that
// fails), stops with Unchanged or ChangedBeforeStart for an empty plan or
// moved connections, with Cancelled when the token is already cancelled and
// with DrupdBusy while drupd works on a package of the switch (a failed
// check counts as none), applies the plan and reads back. After a failed or
// cancelled apply that left no model connected, it reconnects the slot that
// was the one active provider before, with a token of its own, and reads
// once more. Cancelling
// `token` is seen only before the drupd check and inside the configurator's
// apply; every read and the drupd check use tokens of their own and run to
// their end, and so does the reconnect, which is why the default
// GApplication, when there is one, is held from this call until the task
// is done or dropped: closing the last window must not end the process
// between a disconnect and the reconnect. Never fails otherwise. Main
// thread; the task keeps both ports alive.
Task<BackendSwitchOutcome> run_backend_switch(std::shared_ptr<SystemConfiguratorPort> configurator,
                                              std::shared_ptr<BackendPort> backend,
                                              BackendSwitchPlan plan, CancellationToken token);

// `Switched { completed: [...], connections: ... }`; an ApplyError shows as its message.
std::string debug_repr(const BackendSwitchOutcome& outcome);

} // namespace vesk
