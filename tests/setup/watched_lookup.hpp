// A language lookup whose worker the test can see: which thread runs it,
// whether it is parked in its wait, and whether it has returned.
#pragma once

#include "setup/language_lookup.hpp"
#include "test_support.hpp"

#include <unistd.h>

#include <atomic>
#include <memory>

namespace vesk::test {

class WatchedLookup {
public:
  explicit WatchedLookup(LanguageLookup inner) {
    lookup = [inner = std::move(inner), state = state_](const CancellationToken& token) {
      state->thread.store(gettid());
      auto answer = inner(token);
      state->ended.store(true);
      return answer;
    };
  }

  // Waits until the worker is parked in its wait (a gated lookup's poll);
  // false when it never got there.
  bool waits() const {
    return iterate_until([&] {
      const pid_t thread = state_->thread.load();
      return thread != 0 && !state_->ended.load() && thread_waits_in_poll(thread);
    });
  }
  bool ended() const { return state_->ended.load(); }

  LanguageLookup lookup; // hand this to what looks up the languages

private:
  struct State {
    std::atomic<pid_t> thread{0};
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace vesk::test
