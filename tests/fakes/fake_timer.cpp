// The recording timer of the tests.
#include "fake_timer.hpp"

namespace vesk::test {

Task<void> FakeTimer::sleep(std::chrono::nanoseconds duration) {
  record_->pauses.push_back(duration);
  // The record outlives the pause even when the timer does not.
  std::shared_ptr<Record> record = record_;
  if (record->hold) {
    auto [sender, receiver] = make_oneshot<bool>();
    record->waiting.emplace(std::move(sender));
    co_await std::move(receiver).receive();
  }
  record->elapsed += duration;
}

std::chrono::steady_clock::time_point FakeTimer::now() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(record_->elapsed));
}

} // namespace vesk::test
