// The recording timer of the tests.
#include "fake_timer.hpp"

namespace vesk::test {

// Pauses are written to a shared record instead of being waited out, and the fake clock advances
// by their durations. When the record holds, a pause parks a one-shot sender in `waiting` and
// resumes once that is used; `now` reads the accumulated time.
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

Task<void> FakeTimer::sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                             CancellationToken token) {
  record_->pauses.push_back(duration);
  record_->cancellable.push_back(duration);
  std::shared_ptr<Record> record = record_;
  if (record->hold && !token.is_cancelled()) {
    auto [sender, receiver] = make_oneshot<bool>();
    record->waiting.emplace(std::move(sender));
    Task<std::optional<bool>> released = std::move(receiver).receive();
    // The outer optional is empty when the token ended the wait; the inner one is merely what the
    // receiver got.
    const std::optional<std::optional<bool>> in_time =
        co_await until_cancelled(std::move(released), token);
    if (!in_time)
      record->waiting.reset(); // nothing waits on it any more
  }
  // Checked even after a release, so a cancelled pause never adds to `elapsed`.
  if (token.is_cancelled()) {
    ++record->cut_short;
    co_return;
  }
  record->elapsed += duration;
}

std::chrono::steady_clock::time_point FakeTimer::now() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(record_->elapsed));
}

} // namespace vesk::test
