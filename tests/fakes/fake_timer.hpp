// A Timer for tests: it records every pause and, when the test holds it,
// keeps each pause waiting until the test releases it, so that no test
// waits out a real pause.
#pragma once

#include "async/async.hpp"
#include "drupd/drup_install.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::test {

// Unheld, a pause ends at once (at the next iteration of the main context);
// held, the pause waits until the test sends on `waiting`. Main context only.
class FakeTimer final : public Timer {
public:
  struct Record {
    std::vector<std::chrono::nanoseconds> pauses; // every pause asked for, in order
    bool hold = false;
    // The held pause in progress: send on it (and reset it) to end the pause.
    std::optional<OneShotSender<bool>> waiting;
    // The fake clock: the pauses ended so far, added up.
    std::chrono::nanoseconds elapsed{0};
  };

  explicit FakeTimer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  Task<void> sleep(std::chrono::nanoseconds duration) override;
  // The steady clock's epoch plus `elapsed`: time passes only by pauses.
  std::chrono::steady_clock::time_point now() const override;

private:
  std::shared_ptr<Record> record_;
};

} // namespace vesk::test
