// The application's long operation: its gate, what it changes and who hears
// its end.
#include "backends/operation_tracker.hpp"

#include <utility>
#include <vector>

namespace vesk {

// Keeps, beside the gate, a record of each unfinished operation's subject and caller, and passes
// begins and ends on to observers. The begin path asks the gate first, then records, then tells;
// the finish path frees the gate, drops the record, then tells, so an observer finds the new state
// already in place. Since a record can outlast its hold on the gate, running asks the gate about
// the entries it walks. Observer lists are shared, and subscriptions point to them weakly, so the
// two may go in either order.
OperationKind operation_kind_of(const OperationSubject& subject) {
  if (std::holds_alternative<SwitchingModel>(subject))
    return OperationKind::SwitchModel;
  if (std::holds_alternative<ApplyingSetting>(subject))
    return OperationKind::ApplyModelSettings;
  if (std::holds_alternative<RunningSetUp>(subject))
    return OperationKind::SetUpRun;
  return OperationKind::SetUpPlan;
}

bool changes_connections(const OperationSubject& subject) {
  if (std::holds_alternative<ApplyingSetting>(subject))
    return false;
  // A plan that only installs packages gives false; the same plan with a connect value such as
  // "vesk-whisper" gives true.
  if (const auto* installing = std::get_if<InstallingComponents>(&subject))
    return installing->plan.connect.has_value();
  return true;
}

OperationTracker::OperationTracker()
    : begin_observers_(std::make_shared<Observers>()),
      end_observers_(std::make_shared<Observers>()) {}

std::optional<BegunOperation> OperationTracker::begin(OperationSubject subject,
                                                      OperationCaller caller) {
  std::optional<BegunOperation> begun = gate_.begin_operation(operation_kind_of(subject));
  if (!begun)
    return std::nullopt;
  // Copied before the next line moves the subject into the map. Observers get this copy, so it
  // stays valid even if one of them finishes the operation and erases its record.
  const TrackedOperation operation{begun->id, subject};
  begun_.insert_or_assign(begun->id, Begun{std::move(subject), caller});
  tell(begin_observers_, operation, caller);
  return begun;
}

std::optional<OperationKind> OperationTracker::running_kind() const {
  return gate_.current_operation_kind();
}

std::optional<TrackedOperation> OperationTracker::running() const {
  // After a take_and_cancel of 7 and a begin of 8, both can be recorded here; the gate confirms 8
  // alone.
  for (const auto& [id, begun] : begun_)
    if (gate_.is_current(id))
      return TrackedOperation{id, begun.subject};
  return std::nullopt;
}

bool OperationTracker::began_by(std::uint64_t id, OperationCaller caller) const {
  const auto found = begun_.find(id);
  // Operations begun without a caller are stored with number 0, so without the first test a
  // default caller would match them.
  return caller.number != 0 && found != begun_.end() && found->second.caller == caller;
}

bool OperationTracker::cancel(std::uint64_t id) {
  return gate_.cancel_operation(id);
}

bool OperationTracker::take_and_cancel(std::uint64_t id) {
  return gate_.take_and_cancel_operation(id);
}

void OperationTracker::finish(std::uint64_t id) {
  // Freed before the observers run, so that one of them can begin the next operation from inside
  // its call.
  gate_.finish_operation(id);
  const auto found = begun_.find(id);
  if (found == begun_.end())
    return;
  // Moved out before the erase, which destroys the entry, and kept alive here through the calls.
  const TrackedOperation ended{id, std::move(found->second.subject)};
  const OperationCaller caller = found->second.caller;
  begun_.erase(found);
  tell(end_observers_, ended, caller);
}

Subscription OperationTracker::observe_begin(OperationObserver observer, OperationCaller caller) {
  return observe(begin_observers_, Observer{caller, std::move(observer)});
}

Subscription OperationTracker::observe_end(OperationObserver observer, OperationCaller caller) {
  return observe(end_observers_, Observer{caller, std::move(observer)});
}

Subscription OperationTracker::observe(const std::shared_ptr<Observers>& observers,
                                       Observer observer) {
  // Numbers only grow, so the map's order is the order of observing and an old handle cannot erase
  // a later observer.
  const std::uint64_t number = observers->next++;
  observers->by_number.emplace(number, std::move(observer));
  return Subscription([weak = std::weak_ptr<Observers>(observers), number] {
    if (const std::shared_ptr<Observers> alive = weak.lock())
      alive->by_number.erase(number);
  });
}

void OperationTracker::tell(std::shared_ptr<Observers> observers, const TrackedOperation& operation,
                            OperationCaller caller) {
  // By number, looked up again before each call: an observer may end its
  // own handle, or another's, from inside the call before it.
  std::vector<std::uint64_t> numbers;
  for (const auto& [number, observer] : observers->by_number)
    numbers.push_back(number);
  // With observers 0, 1 and 2, if the call to 0 ends the handle of 1, the lookup of 1 fails and 2
  // is still called.
  for (const std::uint64_t number : numbers) {
    const auto found = observers->by_number.find(number);
    if (found == observers->by_number.end())
      continue;
    // A copy: the call may end this very handle.
    const Observer observer = found->second;
    observer.call(operation, caller.number != 0 && observer.caller == caller);
  }
}

} // namespace vesk
