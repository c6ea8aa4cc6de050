// The main-loop timer.
#include "async/timer.hpp"

#include "async/async.hpp"

#include <algorithm>

namespace vesk {

Task<void> MainLoopTimer::sleep(std::chrono::nanoseconds duration) {
  return sleep_for(std::chrono::ceil<std::chrono::milliseconds>(
      std::max(duration, std::chrono::nanoseconds(0))));
}

} // namespace vesk
