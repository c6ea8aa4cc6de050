// The system's one cancellation primitive, shared between an operation and
// the work it started.
#pragma once

#include "async/task.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk {

// A shared handle: copies share one state. The flag moves from not
// cancelled to cancelled once (the command runner alone may clear it again,
// when it cannot kill a child that runs as another user). Any thread.
class CancellationToken {
public:
  // A new token: not cancelled, no waiters.
  CancellationToken();

  // Sets the flag and wakes every registered waiter once, in registration
  // order, outside the lock. Later calls do nothing.
  void cancel() const;

  // A plain atomic read of the flag.
  bool is_cancelled() const;

  // True when cancelled; otherwise registers `waker` (unless a waker of the
  // same task is already registered) and returns false. Waiters stay
  // registered until the token is cancelled.
  bool watch(const Waker& waker) const;

  // Clears the flag again; only for a run whose child could not be killed.
  void clear_after_refused_kill() const;

  bool same_token(const CancellationToken& other) const { return state_ == other.state_; }

private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<Waker> waiters;
  };
  std::shared_ptr<State> state_;
};

} // namespace vesk
