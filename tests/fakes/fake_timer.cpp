// The recording timer of the tests.
#include "fake_timer.hpp"

namespace vesk::test {

Task<void> FakeTimer::sleep(std::chrono::nanoseconds duration) {
  record_->pauses.push_back(duration);
  if (!record_->hold)
    co_return;
  auto [sender, receiver] = make_oneshot<bool>();
  record_->waiting.emplace(std::move(sender));
  co_await std::move(receiver).receive();
}

} // namespace vesk::test
