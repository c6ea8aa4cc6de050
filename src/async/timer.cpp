// The main-loop timer.
#include "async/timer.hpp"

#include "async/async.hpp"

#include <algorithm>
#include <utility>

namespace vesk {

Task<void> MainLoopTimer::sleep(std::chrono::nanoseconds duration) {
  return sleep_for(std::chrono::ceil<std::chrono::milliseconds>(
      std::max(duration, std::chrono::nanoseconds(0))));
}

Task<void> MainLoopTimer::sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                                 CancellationToken token) {
  // A cancel drops the pause, and its time-out with it.
  co_await until_cancelled(sleep(duration), std::move(token));
}

} // namespace vesk
