// Tasks: composition, cancellation by destruction, resumption on the main
// context, thread jobs, one-shot channels, time-outs and GIO calls.
#include "async/async.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::iterate_for;
using test::iterate_until;

// Sets a flag when destroyed: shows that a cancelled task's frame is freed.
struct DropFlag {
  bool* dropped;
  ~DropFlag() { *dropped = true; }
};

Task<int> add_later(int a, int b) {
  co_await sleep_for(1ms);
  co_return a + b;
}

Task<int> sum_chain() {
  int x = co_await add_later(1, 2);
  int y = co_await add_later(x, 10);
  co_return y;
}

TEST(Task, ChildTasksComposeAndReturnTheirValues) {
  test::PrivateContext context;
  EXPECT_EQ(block_on(sum_chain()), 13);
}

TEST(Task, SpawnStartsOnTheNextIterationOfTheThreadDefaultContext) {
  test::PrivateContext context;
  TaskScope scope;
  bool started = false;
  scope.spawn([](bool* flag) -> Task<void> {
    *flag = true;
    co_return;
  }(&started));
  EXPECT_FALSE(started);
  EXPECT_FALSE(scope.empty());
  EXPECT_TRUE(iterate_until([&] { return started; }));
  EXPECT_TRUE(scope.empty());
}

TEST(Task, DestroyingTheScopeCancelsPendingTasksAndFreesTheirFrames) {
  test::PrivateContext context;
  bool dropped = false, resumed = false, never_started_ran = false;
  {
    TaskScope scope;
    scope.spawn([](bool* d, bool* r) -> Task<void> {
      DropFlag guard{d};
      co_await sleep_for(30ms);
      *r = true;
    }(&dropped, &resumed));
    iterate_until([] { return false; }, 5ms);
    EXPECT_FALSE(dropped);
    // A task that has not started yet never starts.
    scope.spawn([](bool* ran) -> Task<void> {
      *ran = true;
      co_return;
    }(&never_started_ran));
  }
  EXPECT_TRUE(dropped);
  iterate_for(60ms);
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(never_started_ran);
}

TEST(Task, ATaskThatCancelsItsOwnScopeRunsToItsNextSuspension) {
  test::PrivateContext context;
  auto scope = std::make_unique<TaskScope>();
  bool dropped = false, after_cancel = false, after_sleep = false;
  scope->spawn([](std::unique_ptr<TaskScope>* owner, bool* d, bool* a, bool* s) -> Task<void> {
    DropFlag guard{d};
    owner->reset(); // the scope goes away while this task is running
    *a = true;
    co_await sleep_for(1ms);
    *s = true;
  }(&scope, &dropped, &after_cancel, &after_sleep));
  EXPECT_TRUE(iterate_until([&] { return dropped; }));
  EXPECT_TRUE(after_cancel);
  iterate_for(20ms);
  EXPECT_FALSE(after_sleep);
}

TEST(Task, ThreadJobsRunOffTheMainThreadAndResumeOnIt) {
  test::PrivateContext context;
  const std::thread::id main_thread = std::this_thread::get_id();
  auto result = block_on([](std::thread::id main) -> Task<std::pair<bool, bool>> {
    auto job = co_await run_in_thread([] { return std::this_thread::get_id(); });
    const bool resumed_on_main = std::this_thread::get_id() == main &&
                                 g_main_context_is_owner(g_main_context_get_thread_default());
    co_return std::pair{job.has_value() && *job != main, resumed_on_main};
  }(main_thread));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first) << "the job ran on the main thread";
  EXPECT_TRUE(result->second) << "the task resumed elsewhere";
}

TEST(Task, AThrowingThreadJobBecomesAnErrorWithItsText) {
  test::PrivateContext context;
  auto result = block_on(run_in_thread([]() -> int { throw std::runtime_error("disk on fire"); }));
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message, "disk on fire");
}

TEST(Task, AThreadJobWhoseTaskWasCancelledStillEndsWithoutResumingIt) {
  test::PrivateContext context;
  std::atomic<bool> release{false}, job_done{false};
  bool resumed = false;
  {
    TaskScope scope;
    scope.spawn([](std::atomic<bool>* rel, std::atomic<bool>* done, bool* r) -> Task<void> {
      co_await run_in_thread([rel, done] {
        while (!rel->load())
          std::this_thread::sleep_for(1ms);
        done->store(true);
      });
      *r = true;
    }(&release, &job_done, &resumed));
    iterate_for(10ms);
  }
  release = true;
  EXPECT_TRUE(iterate_until([&] { return job_done.load(); }, 5s));
  iterate_for(20ms);
  EXPECT_FALSE(resumed);
}

TEST(OneShot, DeliversAValueSentFromAnotherThread) {
  test::PrivateContext context;
  auto [tx, rx] = make_oneshot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    std::move(tx).send("hello");
  });
  auto received = block_on(std::move(rx).receive());
  sender.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, std::optional<std::string>("hello"));
}

TEST(OneShot, ADroppedSenderGivesNothing) {
  test::PrivateContext context;
  auto [tx, rx] = make_oneshot<int>();
  { auto gone = std::move(tx); }
  auto received = block_on(std::move(rx).receive());
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, std::nullopt);
}

TEST(Waker, WakingTwiceBeforeTheTaskRunsResumesItOnce) {
  test::PrivateContext context;
  struct Shared {
    std::optional<Waker> waker;
    int resumes = 0;
    bool stop = false;
  } shared;
  TaskScope scope;
  scope.spawn([](Shared* s) -> Task<void> {
    WakeSlot slot;
    s->waker = slot.waker();
    while (!s->stop) {
      co_await slot.park();
      ++s->resumes;
    }
  }(&shared));
  ASSERT_TRUE(iterate_until([&] { return shared.waker.has_value(); }));
  shared.waker->wake();
  std::thread other([&] { shared.waker->wake(); });
  other.join();
  iterate_for(20ms);
  EXPECT_EQ(shared.resumes, 1);
}

TEST(Timeout, GivesTheValueWhenTheTaskFinishesInTime) {
  test::PrivateContext context;
  auto result = block_on(with_timeout(add_later(2, 3), 1000ms));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::optional<int>(5));
}

TEST(Timeout, DropsTheTaskWhenTheLimitPassesFirst) {
  test::PrivateContext context;
  bool dropped = false, finished = false;
  auto slow = [](bool* d, bool* f) -> Task<void> {
    DropFlag guard{d};
    co_await sleep_for(10s);
    *f = true;
  };
  auto result = block_on(with_timeout(slow(&dropped, &finished), 20ms));
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(finished);
}

TEST(GioAsync, CallsADBusMethodOnTheSessionBus) {
  test::PrivateContext context;
  ErrorSlot error;
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << "the test's private session bus is missing";
  auto reply = block_on(dbus_call(DBusCall{
      .connection = bus,
      .destination = "org.freedesktop.DBus",
      .object_path = "/org/freedesktop/DBus",
      .interface_name = "org.freedesktop.DBus",
      .method = "GetNameOwner",
      .parameters = adopt_variant(g_variant_new("(s)", "org.freedesktop.DBus")),
      .reply_type = "(s)",
      .timeout_ms = 2000,
  }));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->has_value()) << reply->error().message;

  auto missing = block_on(dbus_call(DBusCall{
      .connection = bus,
      .destination = "org.freedesktop.DBus",
      .object_path = "/org/freedesktop/DBus",
      .interface_name = "org.freedesktop.DBus",
      .method = "GetNameOwner",
      .parameters = adopt_variant(g_variant_new("(s)", "com.example.Nobody")),
      .reply_type = "(s)",
      .timeout_ms = 2000,
  }));
  ASSERT_TRUE(missing);
  ASSERT_FALSE(missing->has_value());
  EXPECT_NE(missing->error().message.find("com.example.Nobody"), std::string::npos);
}

} // namespace
} // namespace vesk
