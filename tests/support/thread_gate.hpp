// A gate that a server thread waits at until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk::test {

// The wait gives up after 20 s, so that a failing test cannot hang its
// server thread for ever.
class Gate {
public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

} // namespace vesk::test
