// The application's one long operation as each of its main windows shows it:
// the gate that admits it, what it changes, and the windows that want to
// hear when it ends. A switch or an apply outlives the window that started
// it, so a window opened meanwhile learns from here what runs and when to
// read the providers again.
#pragma once

#include "backends/modelctl_outputs.hpp"
#include "backends/provider_slot.hpp"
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

// One operation the gate admitted, by its gate number.
struct TrackedOperation {
  std::uint64_t id = 0;
  std::variant<SwitchingModel, ApplyingSetting> subject;
};

// Called with the operation that ended.
using OperationEndObserver = std::function<void(const TrackedOperation&)>;

// Shared (std::shared_ptr) by the application and every main window it
// builds, and by the switch and apply tasks. Main thread only: the
// observers run there, synchronously inside finish.
class OperationTracker {
public:
  // An idle gate of its own.
  OperationTracker();
  OperationTracker(const OperationTracker&) = delete;
  OperationTracker& operator=(const OperationTracker&) = delete;

  // The gate every window of the application begins its operations at.
  const OperationGate& gate() const { return gate_; }

  // Says what operation `id`, just begun at the gate, changes; it replaces
  // what was said before.
  void record(std::uint64_t id, std::variant<SwitchingModel, ApplyingSetting> subject);

  // The recorded operation while it holds the gate. None when the gate is
  // idle or held by an operation nobody recorded; an operation that left
  // the gate by another way than finish counts as ended too.
  std::optional<TrackedOperation> running() const;

  // What the operation's task calls when its work is done: finishes
  // operation `id` at the gate (finish_operation) and, when `id` is the
  // recorded operation (even one that left the gate before), forgets it and
  // tells every observer, in the order they began observing. Observers may
  // begin or end observing meanwhile: one that ended is not called, one
  // that began is called from the next end on.
  void finish(std::uint64_t id);

  // Calls `observer` at each end until the handle goes. The handle may
  // outlive the tracker.
  [[nodiscard]] Subscription observe_end(OperationEndObserver observer);

private:
  struct Observers {
    std::uint64_t next = 0;
    std::map<std::uint64_t, OperationEndObserver> by_number;
  };

  OperationGate gate_;
  std::optional<TrackedOperation> recorded_;
  std::shared_ptr<Observers> observers_;
};

} // namespace vesk
