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
#include <optional>
#include <vector>

namespace vesk::test {

// Main context only; it must outlive the pauses (the wizard holds it).
class SteerableTimer final : public Timer {
public:
  Task<void> sleep(std::chrono::nanoseconds duration) override {
    return pause(duration, std::nullopt);
  }
  Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                    CancellationToken token) override {
    return pause(duration, std::move(token));
  }

  // Which pauses a hold keeps: all of its delay, or only those that take a
  // token (the set-up run's waits for other changes, not its polls of the
  // daemon's name).
  enum class Holds { All, WithToken };
  // From now on a pause of `delay` ends only by expire().
  void hold(std::chrono::milliseconds delay, Holds which = Holds::All) {
    held_.push_back({delay, which});
  }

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
  // Ends the oldest waiting pause of `delay` (of those `which` names) at the
  // next iteration of the main context, as if its delay had passed; false
  // when none waits.
  bool expire(std::chrono::milliseconds delay, Holds which = Holds::All) {
    for (Pause& pause : waiting_)
      if (pause.delay == delay && (which == Holds::All || pause.cancellable)) {
        pause.guard->expire_now();
        return true;
      }
    return false;
  }

  // Every pause asked for so far, oldest first: how long, and whether it
  // took a token (the set-up run's waits do, the wizard's delays do not).
  struct Asked {
    std::chrono::milliseconds delay;
    bool cancellable = false;
    bool operator==(const Asked&) const = default;
  };
  const std::vector<Asked>& asked() const { return asked_; }
  // How many of them took a token and lasted `delay`.
  std::size_t cancellable_pauses(std::chrono::milliseconds delay) const {
    return std::ranges::count(asked_, Asked{delay, true});
  }

private:
  Task<void> pause(std::chrono::nanoseconds duration, std::optional<CancellationToken> token) {
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(duration, std::chrono::nanoseconds(0)));
    asked_.push_back({delay, token.has_value()});
    WakeSlot slot;
    bool fired = false;
    // A held delay ends only when the test expires it (or its token is
    // cancelled).
    const bool hold = std::ranges::any_of(held_, [&](const Held& held) {
      return held.delay == delay && (held.which == Holds::All || token);
    });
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
    } entry{waiting_, waiting_.insert(waiting_.end(), Pause{delay, token.has_value(), &guard})};
    while (!fired && !(token && token->watch(slot.waker())))
      co_await slot.park();
  }

  struct Pause {
    std::chrono::milliseconds delay;
    bool cancellable;
    TimerGuard* guard;
  };
  std::list<Pause> waiting_;
  struct Held {
    std::chrono::milliseconds delay;
    Holds which;
  };
  std::vector<Held> held_;
  std::vector<Asked> asked_;
};

} // namespace vesk::test
