// The wizard's timer for its tests: each pause runs on the main loop as the
// real one does, and a test can list the pauses now waiting and end one at
// once, so that no test waits out a wizard's delay.
#pragma once

#include "async/async.hpp"
#include "async/task.hpp"
#include "async/timer.hpp"

#include <algorithm>
#include <chrono>
#include <list>
#include <vector>

namespace vesk::test {

// Main context only; it must outlive the pauses (the wizard holds it).
class SteerableTimer final : public Timer {
public:
  Task<void> sleep(std::chrono::nanoseconds duration) override {
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(duration, std::chrono::nanoseconds(0)));
    WakeSlot slot;
    bool fired = false;
    // A held delay ends only when the test expires it.
    const bool hold = std::ranges::find(held_, delay) != held_.end();
    TimerGuard guard(hold ? std::chrono::milliseconds::max() : delay,
                     [&fired, waker = slot.waker()] {
                       fired = true;
                       waker.wake();
                     });
    // A pause dropped with its task (the wizard cancelled the delay) leaves
    // the list with its frame.
    struct Entry {
      std::list<Pause>& list;
      std::list<Pause>::iterator it;
      ~Entry() { list.erase(it); }
    } entry{waiting_, waiting_.insert(waiting_.end(), Pause{delay, &guard})};
    while (!fired)
      co_await slot.park();
  }

  // From now on a pause of `delay` ends only by expire().
  void hold(std::chrono::milliseconds delay) { held_.push_back(delay); }

  // The delays of the pauses now waiting, oldest first.
  std::vector<std::chrono::milliseconds> waiting() const {
    std::vector<std::chrono::milliseconds> delays;
    for (const Pause& pause : waiting_)
      delays.push_back(pause.delay);
    return delays;
  }
  bool waits(std::chrono::milliseconds delay) const {
    return std::ranges::any_of(waiting_, [&](const Pause& pause) { return pause.delay == delay; });
  }
  // Ends the oldest waiting pause of `delay` at the next iteration of the
  // main context, as if its delay had passed; false when none waits.
  bool expire(std::chrono::milliseconds delay) {
    for (Pause& pause : waiting_)
      if (pause.delay == delay) {
        pause.guard->expire_now();
        return true;
      }
    return false;
  }

private:
  struct Pause {
    std::chrono::milliseconds delay;
    TimerGuard* guard;
  };
  std::list<Pause> waiting_;
  std::vector<std::chrono::milliseconds> held_;
};

} // namespace vesk::test
