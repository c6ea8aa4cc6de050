// The longest time the main loop went without running a 10 ms timer: what
// a user waits on a window that does not answer. Main thread.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace vesk::test {

// Counts from its construction until it is destroyed; the timer runs on the
// default main context.
class StallMeter {
public:
  using Clock = std::chrono::steady_clock;

  StallMeter() : last_(Clock::now()) { source_ = g_timeout_add(10, &StallMeter::tick, this); }
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;

  // The longest gap between two firings (the first counted from the
  // construction, the last until now), less the timer's own 10 ms.
  std::chrono::milliseconds longest() const {
    const Clock::duration gap = std::max(longest_, Clock::now() - last_);
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(gap) - period,
                    std::chrono::milliseconds(0));
  }

private:
  static constexpr std::chrono::milliseconds period{10};

  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallMeter*>(data);
    const Clock::time_point now = Clock::now();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  Clock::time_point last_;
  Clock::duration longest_{};
};

} // namespace vesk::test
