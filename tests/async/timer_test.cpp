// The timer port's pauses: the main loop's, whose token-aware pause a cancel
// ends early from any thread, and the tests' fake, which records each pause
// and ends a held one when the test steps it or its token is cancelled; and
// the main loop's idle turn.
#include "async/async.hpp"
#include "async/timer.hpp"
#include "fake_timer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::iterate_until;

// A pause of `timer` spawned into `scope`; `ended` is set when it ends.
void spawn_pause(TaskScope& scope, Timer& timer, std::chrono::nanoseconds duration,
                 std::optional<CancellationToken> token, bool& ended) {
  Task<void> pause = token ? timer.sleep_unless_cancelled(duration, *token) : timer.sleep(duration);
  scope.spawn([](Task<void> wait, bool* flag) -> Task<void> {
    co_await std::move(wait);
    *flag = true;
  }(std::move(pause), &ended));
}

TEST(MainLoopTimer, ATokenEndsALongPauseAndAnUncancelledOneRunsItsTime) {
  test::PrivateContext context;
  MainLoopTimer timer;
  enum class Cancel { Before, FromAThread, Never };
  struct Case {
    const char* name;
    std::chrono::milliseconds duration;
    Cancel cancel;
    bool ends_unaided; // ends while the test only turns the context
  };
  const Case cases[] = {
      {"already cancelled", 1h, Cancel::Before, true},
      {"cancelled from another thread", 1h, Cancel::FromAThread, false},
      {"never cancelled, long", 1h, Cancel::Never, false},
      {"never cancelled, short", 10ms, Cancel::Never, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CancellationToken token;
    if (c.cancel == Cancel::Before)
      token.cancel();
    bool ended = false;
    TaskScope scope;
    spawn_pause(scope, timer, c.duration, token, ended);
    drain();
    if (c.ends_unaided) {
      EXPECT_TRUE(iterate_until([&] { return ended; }, 10s));
      continue;
    }
    EXPECT_FALSE(ended) << "the pause ended before its time";
    if (c.cancel == Cancel::FromAThread) {
      std::thread([token] { token.cancel(); }).join();
      EXPECT_TRUE(iterate_until([&] { return ended; }, 10s)) << "the cancel did not end it";
    } else {
      EXPECT_FALSE(token.is_cancelled());
      drain();
      EXPECT_FALSE(ended);
    }
  }
}

TEST(FakeTimer, RecordsEachPauseAndEndsAHeldOneWhenSteppedOrCancelled) {
  test::PrivateContext context;
  enum class End { Step, Cancel };
  struct Case {
    const char* name;
    bool with_token;
    End end;
    std::size_t cut_short;
    std::chrono::nanoseconds elapsed;
  };
  const Case cases[] = {
      {"a plain pause, stepped", false, End::Step, 0, 5s},
      {"a pause with a token, stepped", true, End::Step, 0, 5s},
      {"a pause with a token, cancelled", true, End::Cancel, 1, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<test::FakeTimer::Record>();
    record->hold = true;
    test::FakeTimer timer(record);
    const CancellationToken token;
    bool ended = false;
    TaskScope scope;
    spawn_pause(scope, timer, 5s, c.with_token ? std::optional(token) : std::nullopt, ended);
    ASSERT_TRUE(iterate_until([&] { return record->waiting.has_value(); }));
    EXPECT_EQ(record->pauses, std::vector<std::chrono::nanoseconds>{5s});
    EXPECT_EQ(record->cancellable.size(), c.with_token ? 1u : 0u);
    drain();
    EXPECT_FALSE(ended) << "a held pause ended by itself";
    if (c.end == End::Step)
      EXPECT_TRUE(record->release());
    else
      token.cancel();
    EXPECT_TRUE(iterate_until([&] { return ended; }));
    EXPECT_FALSE(record->waiting) << "the ended pause still looks held";
    EXPECT_EQ(record->cut_short, c.cut_short);
    EXPECT_EQ(record->elapsed, c.elapsed);
    EXPECT_EQ(timer.now().time_since_epoch(), c.elapsed);
  }

  // Unheld, pauses end at once; one whose token is cancelled counts as cut short.
  auto record = std::make_shared<test::FakeTimer::Record>();
  test::FakeTimer timer(record);
  const CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_TRUE(test::block_on_void(timer.sleep_unless_cancelled(2s, CancellationToken())));
  EXPECT_TRUE(test::block_on_void(timer.sleep_unless_cancelled(3s, cancelled)));
  EXPECT_EQ(record->cancellable, (std::vector<std::chrono::nanoseconds>{2s, 3s}));
  EXPECT_EQ(record->cut_short, 1u);
  EXPECT_EQ(record->elapsed, 2s);
}

// A task waits for the main loop's next idle turn: the work already pending
// at a higher priority runs first, and a task dropped meanwhile is never
// woken.
TEST(IdleTurn, WakesAfterThePendingWorkAndNeverIntoADroppedTask) {
  test::PrivateContext context;
  std::vector<std::string> order;
  const auto wait_for_turn = [](std::vector<std::string>* seen) -> Task<void> {
    WakeSlot slot;
    const IdleTurn turn(slot.waker());
    // Work already pending on the same context, at the default priority.
    GSource* pending = g_idle_source_new();
    g_source_set_priority(pending, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        pending,
        [](gpointer data) {
          static_cast<std::vector<std::string>*>(data)->push_back("pending work");
          return G_SOURCE_REMOVE;
        },
        seen, nullptr);
    g_source_attach(pending, g_main_context_get_thread_default());
    g_source_unref(pending);
    seen->push_back("waiting");
    co_await slot.park();
    seen->push_back("turn");
  };
  {
    TaskScope scope;
    scope.spawn(wait_for_turn(&order));
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "pending work", "turn"}));
  }
  order.clear();
  {
    TaskScope scope;
    scope.spawn(wait_for_turn(&order));
    ASSERT_TRUE(iterate_until([&] { return !order.empty(); }));
    EXPECT_EQ(order, std::vector<std::string>{"waiting"});
    scope.cancel_all();
  }
  drain();
  EXPECT_EQ(order, (std::vector<std::string>{"waiting", "pending work"}));
}

} // namespace
} // namespace vesk
