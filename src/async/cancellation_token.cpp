// Cancellation tokens: an atomic flag plus a lock-guarded list of waiters.
#include "async/cancellation_token.hpp"

#include <algorithm>

namespace vesk {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  if (state_->cancelled.exchange(true))
    return;
  std::vector<Waker> waiters;
  {
    std::lock_guard lock(state_->mutex);
    waiters.swap(state_->waiters);
  }
  for (const Waker& waker : waiters)
    waker.wake();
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
  const bool known = std::any_of(state_->waiters.begin(), state_->waiters.end(),
                                 [&](const Waker& w) { return w.same_target(waker); });
  if (!known)
    state_->waiters.push_back(waker);
  return false;
}

void CancellationToken::clear_after_refused_kill() const {
  state_->cancelled.store(false);
}

} // namespace vesk
