// Which provider the interface believes is active, and the model switch
// this main window started that may be running: one record per main window,
// on its main thread.
#pragma once

#include "async/cancellation_token.hpp"
#include "backends/backend_connections.hpp"
#include "backends/backend_switch.hpp"
#include "backends/provider_slot.hpp"
#include "backends/backend_switch_plan.hpp"
#include "backends/operation_tracker.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace vesk {

// The switch that holds the gate: its target and its gate operation.
struct PendingSwitch {
  ProviderSlot target;
  std::uint64_t operation = 0;
  bool operator==(const PendingSwitch&) const = default;
};

// What a begun switch hands to the caller, which runs the plan with the token.
struct SwitchStart {
  BackendSwitchPlan plan;
  CancellationToken token; // the gate operation's, shared with the gate
  std::uint64_t operation = 0;
};

// Why a switch did not begin; the state and the gate are as they were.
struct SwitchRefusal {
  // A switch is pending, or the gate is held by another operation.
  struct Busy {
    bool operator==(const Busy&) const = default;
  };
  std::variant<Busy, NotOffered> value;
  bool operator==(const SwitchRefusal&) const = default;
};

// Shared by the model chooser and the Model tab of one main window. The
// connections, the pending switch and whether the connections were verified
// form one unit that every operation below uses for its whole length; an
// operation that finds the unit in use (one re-entered from inside another)
// is a broken invariant and stops the program. Main thread only; the only
// lock it calls out to is the gate's, through the application's long
// operation.
class ActiveBackend {
public:
  // No providers, nothing connected, nothing pending, verified; its switches
  // begin as the long operation of `operations` (never null).
  explicit ActiveBackend(std::shared_ptr<OperationTracker> operations);

  BackendConnections connections() const;
  std::optional<PendingSwitch> pending() const;
  bool connections_verified() const;

  friend std::variant<SwitchStart, SwitchRefusal>
  begin_backend_switch(ActiveBackend& active, const ProviderSlot& target, OperationCaller caller);
  friend bool finish_backend_switch(ActiveBackend& active, std::uint64_t operation,
                                    const BackendSwitchOutcome& outcome);
  friend void clear_pending_switch(ActiveBackend& active);
  friend void let_go_of_pending_switch(ActiveBackend& active);
  friend bool record_refreshed_connections(ActiveBackend& active,
                                           const BackendConnections& connections);
  friend std::optional<ProviderSlot> selected_provider(const ActiveBackend& active);
  friend std::optional<ProviderSlot> displayed_active_provider(const ActiveBackend& active);

private:
  class Use;

  std::shared_ptr<OperationTracker> operations_;
  BackendConnections connections_;
  std::optional<PendingSwitch> pending_;
  bool connections_verified_ = true;
  mutable bool in_use_ = false;
};

// Refuses with Busy while a switch is pending (without planning), with
// NotOffered when the plan refuses the target (the gate untouched), and
// with Busy when the gate is held; otherwise begins the switch to `target`
// as the long operation of `caller`, records it as pending and hands out
// the plan, its token and the operation, which its owner finishes at the
// tracker once the switch ran. An empty plan is begun too: the run then
// reports that nothing changed.
std::variant<SwitchStart, SwitchRefusal> begin_backend_switch(ActiveBackend& active,
                                                              const ProviderSlot& target,
                                                              OperationCaller caller = {});

// Records the outcome of the pending switch `operation` (the tracker's
// finish has released the gate): the connections the outcome carries
// replace the current ones and count as verified; without any, the current
// ones stay and count as unverified. False, and nothing changes, when
// `operation` is not the pending switch (an abandoned or stale one).
bool finish_backend_switch(ActiveBackend& active, std::uint64_t operation,
                           const BackendSwitchOutcome& outcome);

// Abandons the pending switch, if any: it leaves the gate and its token is
// cancelled (take_and_cancel), so the running switch ends as cancelled and
// its finish here is ignored; its owner still finishes it at the tracker.
void clear_pending_switch(ActiveBackend& active);

// Lets go of the pending switch, if any, without stopping it: the token
// is left as it is and the switch keeps the gate, so it runs to its end (a
// model connected, the daemon restarted) and releases the gate itself,
// while its finish here is ignored. What a closing window does: a switch
// stopped midway can leave no model connected, and the application's
// next window must not start another change before this one ends.
void let_go_of_pending_switch(ActiveBackend& active);

// A refresh outside a switch: the connections read replace the current ones
// and count as verified. While a switch is pending nothing changes and the
// result is false.
bool record_refreshed_connections(ActiveBackend& active, const BackendConnections& connections);

// The target of the pending switch, or none.
std::optional<ProviderSlot> selected_provider(const ActiveBackend& active);

// The provider to show as active: the pending switch's target, else the slot
// of a One active connection; none for None and Several.
std::optional<ProviderSlot> displayed_active_provider(const ActiveBackend& active);

} // namespace vesk
