// The waits of follow loops and debounces, behind a port so tests can hand in
// a fake timer and decide when each wait ends.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"

#include <chrono>

namespace vesk {

// Implementations complete on the main loop once the duration has passed. A
// wait never fails: `sleep` looks at no token, and `sleep_unless_cancelled`
// ends early, just as quietly, once its token is cancelled (at once when it
// already is), so a caller that must tell the two apart reads the token.
// Main context only.
class Timer {
public:
  virtual ~Timer() = default;
  virtual Task<void> sleep(std::chrono::nanoseconds duration) = 0;
  virtual Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                            CancellationToken token) = 0;
  // The clock a loop bounded in time reads between its waits: the steady
  // clock, unless a timer keeps time of its own.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
};

// A main-loop time-out of the duration, rounded up to whole milliseconds.
class MainLoopTimer final : public Timer {
public:
  Task<void> sleep(std::chrono::nanoseconds duration) override;
  Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                    CancellationToken token) override;
};

} // namespace vesk
