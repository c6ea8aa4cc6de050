// A gate that a thread (a server's, a worker's, the test's own) waits at
// until another opens it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk::test {

// Any thread. Once open it stays open. A gate that goes out of scope opens
// and waits until every waiter has left it: a server thread may still be
// on its way out of `wait` when the test that opened the gate ends.
class Gate {
public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  ~Gate() {
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    left_.wait(lock, [&] { return waiters_ == 0; });
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

  // Waits until the gate is open. A gate still shut after 20 s fails the
  // test (from any thread) and lets the waiter go on, so that a failing test
  // cannot hang a server thread for ever.
  void wait() {
    if (!wait_for(std::chrono::seconds(20)))
      ADD_FAILURE() << "a gate was still shut after 20 s";
  }

  // Waits at most `limit`; whether the gate opened in time. For measuring a
  // bound: the caller asserts the result.
  template <typename Rep, typename Period> bool wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool opened = changed_.wait_for(lock, limit, [&] { return open_; });
    if (--waiters_ == 0)
      left_.notify_all();
    return opened;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable left_;
  int waiters_ = 0;
  bool open_ = false;
};

} // namespace vesk::test
