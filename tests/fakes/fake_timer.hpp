// A Timer for tests: it records every pause and, when the test holds it,
// keeps each pause waiting until the test releases it, so that no test
// waits out a real pause.
#pragma once

#include "async/async.hpp"
#include "async/timer.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::test {

// Unheld, a pause ends at once (at the next iteration of the main context);
// held, the pause waits until the test sends on `waiting` (or calls
// release()). A pause that takes a token also ends once the token is
// cancelled. Main context only.
class FakeTimer final : public Timer {
public:
  struct Record {
    std::vector<std::chrono::nanoseconds> pauses; // every pause asked for, in order
    // Those of `pauses` that were asked for with a token, in order.
    std::vector<std::chrono::nanoseconds> cancellable;
    // How many pauses their token ended before their time.
    std::size_t cut_short = 0;
    bool hold = false;
    // The held pause in progress: send on it (and reset it) to end the pause.
    std::optional<OneShotSender<bool>> waiting;
    // The fake clock: the pauses ended by their time so far, added up.
    std::chrono::nanoseconds elapsed{0};

    // Ends the held pause in progress as if its time had passed; false when
    // none waits.
    bool release() {
      std::optional<OneShotSender<bool>> sender = std::exchange(waiting, std::nullopt);
      if (!sender)
        return false;
      std::move(*sender).send(true);
      return true;
    }
  };

  explicit FakeTimer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  Task<void> sleep(std::chrono::nanoseconds duration) override;
  Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                    CancellationToken token) override;
  // The steady clock's epoch plus `elapsed`: time passes only by pauses.
  std::chrono::steady_clock::time_point now() const override;

private:
  std::shared_ptr<Record> record_;
};

} // namespace vesk::test
