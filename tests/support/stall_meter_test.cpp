// What the stall meter counts: the main thread's own work and waits, not
// the time other programs held the processor it was ready to run on.
#include "stall_meter.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs `work` once from the default main context and gives the meter's
// longest gap, the one until then included.
std::chrono::milliseconds stall_of(const std::function<void()>& work) {
  StallMeter meter;
  struct Pending {
    const std::function<void()>& work;
    bool done = false;
  } pending{work};
  const guint source = g_idle_add(
      [](gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        pending->work();
        pending->done = true;
        return G_SOURCE_REMOVE;
      },
      &pending);
  if (!iterate_until([&] { return pending.done; })) {
    ADD_FAILURE() << "the work never ran";
    g_source_remove(source);
  }
  return meter.longest();
}

void spin_for(std::chrono::nanoseconds cpu_time) {
  const std::chrono::nanoseconds until = thread_cpu_time() + cpu_time;
  while (thread_cpu_time() < until) {
  }
}

TEST(StallMeter, CountsWorkAndWaitsOfTheMainThread) {
  struct Case {
    const char* name;
    std::function<void()> work;
  } const cases[] = {
      {"work", [] { spin_for(300ms); }},
      {"a wait", [] { std::this_thread::sleep_for(300ms); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(stall_of(c.work), 280ms);
  }
  EXPECT_LT(stall_of([] {}), 280ms);
}

// Four threads spin on the one processor the main thread may use while it
// works 100 ms: the work takes several times as long on the clock, and the
// meter counts about the 100 ms.
TEST(StallMeter, LeavesOutTheTimeOtherThreadsHeldTheProcessor) {
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  int processor = 0;
  while (!CPU_ISSET(processor, &before))
    ++processor;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);

  std::atomic<bool> done = false;
  std::vector<std::thread> spinners;
  for (int i = 0; i < 4; ++i)
    spinners.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      while (!done) {
      }
    });
  Clock::duration on_the_clock{};
  const std::chrono::milliseconds stall = stall_of([&] {
    const Clock::time_point start = Clock::now();
    spin_for(100ms);
    on_the_clock = Clock::now() - start;
  });
  done = true;
  for (std::thread& spinner : spinners)
    spinner.join();
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof before, &before), 0);

  EXPECT_GE(on_the_clock, 250ms) << "the processor was not shared";
  EXPECT_GE(stall, 90ms);
  EXPECT_LT(stall, 200ms);
}

} // namespace
} // namespace vesk::test
