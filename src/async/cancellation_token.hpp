// The system's one cancellation primitive, shared between an operation and
// the work it started.
#pragma once

#include "async/task.hpp"

#include <atomic>
#include <cstddef>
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
  // registered until the token is cancelled or their task's frame is gone;
  // those of gone frames are dropped here, so a token that lives as long as
  // the application holds only the waiters of tasks that still exist.
  bool watch(const Waker& waker) const;

  // How many waiters are registered, including those of frames gone since
  // the last watch (for tests).
  std::size_t registered_waiters() const;

  // A descriptor for a thread that waits in poll(): it becomes readable
  // (POLLIN) when the token is cancelled and stays so while it is. Made on
  // first use and owned by the token's state, which the caller's copy keeps
  // alive; the caller never reads or closes it. -1 (with errno set) when the
  // system has no descriptor to give. Any thread.
  int wake_descriptor() const;

  // Clears the flag again; only for a run whose child could not be killed.
  void clear_after_refused_kill() const;

  // A new token that is cancelled when this one is (at once, on the thread
  // that cancels this one; already cancelled when this one is), and that
  // can be cancelled alone without touching this one: for work that ends
  // either when its operation is cancelled or when its own awaiting task
  // goes. This token keeps the child only weakly (a child's own children
  // are linked through it while it lives). Any thread.
  CancellationToken linked_child() const;

  bool same_token(const CancellationToken& other) const { return state_ == other.state_; }

private:
  struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<Waker> waiters;
    std::vector<std::weak_ptr<State>> children; // cancelled with this one
    int wake_fd = -1;                           // an eventfd, made on first use
  };
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

} // namespace vesk
