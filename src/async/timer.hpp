// The waits of follow loops and debounces, behind a port so tests can hand in
// a fake timer and decide when each wait ends.
#pragma once

#include "async/task.hpp"

#include <chrono>

namespace vesk {

// Implementations complete on the main loop once the duration has passed; a
// wait never fails and looks at no token.
class Timer {
public:
  virtual ~Timer() = default;
  virtual Task<void> sleep(std::chrono::nanoseconds duration) = 0;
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
};

} // namespace vesk
