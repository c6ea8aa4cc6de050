// The main-loop timer.
#include "async/timer.hpp"

#include "async/async.hpp"

#include <algorithm>

namespace vesk {
namespace {

std::chrono::milliseconds whole_milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::ceil<std::chrono::milliseconds>(
      std::max(duration, std::chrono::nanoseconds(0)));
}

} // namespace

Task<void> MainLoopTimer::sleep(std::chrono::nanoseconds duration) {
  return sleep_for(whole_milliseconds(duration));
}

Task<void> MainLoopTimer::sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                                 CancellationToken token) {
  WakeSlot slot;
  bool fired = false;
  TimerGuard timer(whole_milliseconds(duration), [&fired, waker = slot.waker()] {
    fired = true;
    waker.wake();
  });
  // The token's waker is the slot's: a cancel from any thread resumes the
  // pause on the main context, and the time-out goes with the frame.
  while (!fired && !token.watch(slot.waker()))
    co_await slot.park();
}

} // namespace vesk
