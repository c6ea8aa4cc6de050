// The application's long operation: what it changes and who hears its end.
#include "backends/operation_tracker.hpp"

#include <utility>
#include <vector>

namespace vesk {

OperationTracker::OperationTracker() : observers_(std::make_shared<Observers>()) {}

void OperationTracker::record(std::uint64_t id,
                              std::variant<SwitchingModel, ApplyingSetting> subject) {
  recorded_ = TrackedOperation{id, std::move(subject)};
}

std::optional<TrackedOperation> OperationTracker::running() const {
  if (!recorded_ || !gate_.is_current(recorded_->id))
    return std::nullopt;
  return recorded_;
}

void OperationTracker::finish(std::uint64_t id) {
  gate_.finish_operation(id);
  if (!recorded_ || recorded_->id != id)
    return;
  const TrackedOperation ended = *std::exchange(recorded_, std::nullopt);
  // By number, looked up again before each call: an observer may end its
  // own handle, or another's, from inside the call before it.
  std::vector<std::uint64_t> numbers;
  for (const auto& [number, observer] : observers_->by_number)
    numbers.push_back(number);
  for (const std::uint64_t number : numbers) {
    const auto found = observers_->by_number.find(number);
    if (found == observers_->by_number.end())
      continue;
    // A copy: the call may end this very handle.
    const OperationEndObserver observer = found->second;
    observer(ended);
  }
}

Subscription OperationTracker::observe_end(OperationEndObserver observer) {
  const std::uint64_t number = observers_->next++;
  observers_->by_number.emplace(number, std::move(observer));
  return Subscription([weak = std::weak_ptr<Observers>(observers_), number] {
    if (const std::shared_ptr<Observers> observers = weak.lock())
      observers->by_number.erase(number);
  });
}

} // namespace vesk
