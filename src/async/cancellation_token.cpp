// Cancellation tokens: an atomic flag, a lock-guarded list of waiters and,
// for threads waiting in poll(), an eventfd.
#include "async/cancellation_token.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace vesk {

CancellationToken::State::~State() {
  if (wake_fd >= 0)
    ::close(wake_fd);
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  if (state_->cancelled.exchange(true))
    return;
  std::vector<Waker> waiters;
  std::vector<std::weak_ptr<State>> children;
  int wake_fd;
  {
    std::lock_guard lock(state_->mutex);
    waiters.swap(state_->waiters);
    children.swap(state_->children);
    wake_fd = state_->wake_fd;
  }
  if (wake_fd >= 0) {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then it is readable already.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
  }
  for (const Waker& waker : waiters)
    waker.wake();
  // Outside the lock: a child takes its own.
  for (const std::weak_ptr<State>& child : children)
    if (std::shared_ptr<State> alive = child.lock())
      CancellationToken(std::move(alive)).cancel();
}

bool CancellationToken::is_cancelled() const {
  return state_->cancelled.load();
}

bool CancellationToken::watch(const Waker& waker) const {
  if (state_->cancelled.load())
    return true;
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled.load())
    return true;
  std::erase_if(state_->waiters, [](const Waker& w) { return w.expired(); });
  const bool known = std::any_of(state_->waiters.begin(), state_->waiters.end(),
                                 [&](const Waker& w) { return w.same_target(waker); });
  if (!known)
    state_->waiters.push_back(waker);
  return false;
}

std::size_t CancellationToken::registered_waiters() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

int CancellationToken::wake_descriptor() const {
  std::lock_guard lock(state_->mutex);
  if (state_->wake_fd < 0) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
      return -1;
    state_->wake_fd = fd;
    // A token cancelled before anyone asked is readable from the start.
    if (state_->cancelled.load()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
  }
  return state_->wake_fd;
}

CancellationToken CancellationToken::linked_child() const {
  CancellationToken child;
  {
    std::lock_guard lock(state_->mutex);
    // cancel() sets the flag before it takes the children under this lock:
    // either it finds the child here or the flag is seen set.
    if (!state_->cancelled.load()) {
      std::erase_if(state_->children, [](const std::weak_ptr<State>& c) { return c.expired(); });
      state_->children.push_back(child.state_);
      return child;
    }
  }
  child.cancel();
  return child;
}

void CancellationToken::clear_after_refused_kill() const {
  state_->cancelled.store(false);
  std::lock_guard lock(state_->mutex);
  if (state_->wake_fd >= 0) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t drained = ::read(state_->wake_fd, &count, sizeof count);
  }
}

} // namespace vesk
