// The longest time the main loop went without running a 10 ms timer: what
// a user waits on a window that does not answer. Main thread.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vesk::test {

// Counts from its construction until it is destroyed; the timer runs on the
// default main context.
//
// A gap counts the time the main thread ran or slept, not the time it was
// ready but waited for a processor that other programs held: on a loaded
// machine (a test suite run in parallel on two cores) that wait is the
// machine's, and it would hide what the window itself does. The kernel
// keeps that wait for each thread; where it cannot be read, gaps count whole.
class StallMeter {
public:
  using Clock = std::chrono::steady_clock;

  StallMeter() : last_(Clock::now()), last_queued_(queued()) {
    source_ = g_timeout_add(10, &StallMeter::tick, this);
  }
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;

  // The longest gap between two firings (the first counted from the
  // construction, the last until now), less the timer's own 10 ms.
  std::chrono::milliseconds longest() const {
    const Clock::duration gap = std::max(longest_, gap_until(Clock::now(), queued()));
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(gap) - period,
                    std::chrono::milliseconds(0));
  }

private:
  static constexpr std::chrono::milliseconds period{10};

  // The time this thread has spent ready to run but not running, from the
  // second field of its schedstat; zero where there is none.
  static Clock::duration queued() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
      return {};
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    return read ? std::chrono::nanoseconds(waiting) : Clock::duration{};
  }

  Clock::duration gap_until(Clock::time_point now, Clock::duration queued_now) const {
    return (now - last_) - (queued_now - last_queued_);
  }

  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallMeter*>(data);
    const Clock::time_point now = Clock::now();
    const Clock::duration queued_now = queued();
    self->longest_ = std::max(self->longest_, self->gap_until(now, queued_now));
    self->last_ = now;
    self->last_queued_ = queued_now;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  Clock::time_point last_;
  Clock::duration last_queued_;
  Clock::duration longest_{};
};

} // namespace vesk::test
