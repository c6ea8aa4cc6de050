// Tasks: composition, cancellation by destruction, scopes and their owners,
// resumption on the main context, thread jobs, one-shot channels, time-outs
// and GIO calls.
#include "async/async.hpp"
#include "test_support.hpp"
#include "thread_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <poll.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::drain;
using test::iterate_until;
using test::TaskGate;

// Sets a flag when destroyed: shows that a cancelled task's frame is freed.
struct DropFlag {
  bool* dropped;
  ~DropFlag() { *dropped = true; }
};

// A plain GObject and whether it has been disposed (its weak references
// notified), for the tests of owned scopes.
struct Owner {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool disposed = false;
  Owner() {
    g_object_weak_ref(
        object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &disposed);
  }
};

// Suspends until the context's next iteration (a timer of no delay), so that
// the value comes back across a real suspension without waiting on a clock.
Task<int> add_later(int a, int b) {
  co_await sleep_for(0ms);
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
  TaskGate gate;
  bool dropped = false, resumed = false, never_started_ran = false;
  {
    TaskScope scope;
    scope.spawn([](TaskGate g, bool* d, bool* r) -> Task<void> {
      DropFlag guard{d};
      co_await g.pass();
      *r = true;
    }(gate, &dropped, &resumed));
    ASSERT_TRUE(iterate_until([&] { return gate.waiting() == 1; }));
    EXPECT_FALSE(dropped);
    // A task that has not started yet never starts.
    scope.spawn([](bool* ran) -> Task<void> {
      *ran = true;
      co_return;
    }(&never_started_ran));
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(gate.waiting(), 0u);
  gate.open();
  drain();
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(never_started_ran);
}

// An owner-less scope cannot hold what owns it: the task goes on to its next
// suspension after its scope is gone. (Tasks that may close their owner
// belong in an owned scope; see the next test.)
TEST(Task, ATaskThatDestroysItsOwnerlessScopeRunsToItsNextSuspension) {
  test::PrivateContext context;
  TaskGate gate;
  auto scope = std::make_unique<TaskScope>();
  bool dropped = false, after_cancel = false, after_await = false;
  scope->spawn(
      [](std::unique_ptr<TaskScope>* owner, TaskGate g, bool* d, bool* a, bool* s) -> Task<void> {
        DropFlag guard{d};
        owner->reset(); // the scope goes away while this task is running
        *a = true;
        co_await g.pass();
        *s = true;
      }(&scope, gate, &dropped, &after_cancel, &after_await));
  EXPECT_TRUE(iterate_until([&] { return dropped; }));
  EXPECT_TRUE(after_cancel);
  gate.open();
  drain();
  EXPECT_FALSE(after_await);
}

TEST(Task, ATaskThatReleasesItsOwnerHoldsItToItsNextSuspensionAndEndsThere) {
  test::PrivateContext context;
  TaskGate gate;
  Owner owner;
  struct Seen {
    bool dropped = false;
    bool alive_after_release = false;
    bool after_await = false;
  } seen;
  object_tasks(owner.object)
      .spawn([](GObject* self, const bool* disposed, TaskGate g, Seen* out) -> Task<void> {
        DropFlag guard{&out->dropped};
        g_object_unref(self); // the owner's last reference but the task's hold
        // Without the hold this would write to freed memory (ASan).
        g_object_set_data(self, "touched", self);
        out->alive_after_release = !*disposed;
        co_await g.pass();
        out->after_await = true;
      }(owner.object, &owner.disposed, gate, &seen));
  ASSERT_TRUE(iterate_until([&] { return owner.disposed; }));
  EXPECT_TRUE(seen.alive_after_release);
  EXPECT_TRUE(seen.dropped) << "the owner's dispose left the task's frame";
  gate.open();
  drain();
  EXPECT_FALSE(seen.after_await);
}

TEST(Task, AnOwnersDisposeCancelsItsScopesAndLaterTasksNeverStart) {
  test::PrivateContext context;
  TaskGate gate;
  Owner owner;
  bool dropped = false, resumed = false, late_ran = false, member_dropped = false;
  TaskScope& tasks = object_tasks(owner.object);
  EXPECT_EQ(&tasks, &object_tasks(owner.object));
  tasks.spawn([](TaskGate g, bool* d, bool* r) -> Task<void> {
    DropFlag guard{d};
    co_await g.pass();
    *r = true;
  }(gate, &dropped, &resumed));
  {
    // A scope held by something the owner outlives lets go of the owner
    // when it goes: the owner's dispose must not reach it afterwards.
    TaskScope member(owner.object);
    member.spawn([](TaskGate g, bool* d) -> Task<void> {
      DropFlag guard{d};
      co_await g.pass();
    }(gate, &member_dropped));
    ASSERT_TRUE(iterate_until([&] { return gate.waiting() == 2; }));
  }
  EXPECT_TRUE(member_dropped);
  EXPECT_FALSE(dropped);

  g_object_run_dispose(owner.object);
  EXPECT_TRUE(dropped);
  object_tasks(owner.object).spawn([](bool* ran) -> Task<void> {
    *ran = true;
    co_return;
  }(&late_ran));
  gate.open();
  drain();
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(late_ran);
  g_object_unref(owner.object);
}

TEST(Task, ThreadJobsRunOffTheMainThreadAndResumeOnIt) {
  test::PrivateContext context;
  const std::thread::id main_thread = std::this_thread::get_id();
  auto result = block_on([](std::thread::id main) -> Task<std::pair<bool, bool>> {
    auto which = [] { return std::this_thread::get_id(); };
    auto job = co_await run_in_thread(std::move(which));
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

// What a job and its test share; the job may outlive a failing test.
struct JobGates {
  test::Gate started, release, ended;
};

TEST(Task, AThreadJobWhoseTaskWasCancelledStillEndsWithoutResumingIt) {
  test::PrivateContext context;
  auto gates = std::make_shared<JobGates>();
  bool resumed = false;
  {
    TaskScope scope;
    scope.spawn([](std::shared_ptr<JobGates> g, bool* r) -> Task<void> {
      // Takes no token: it runs to its end whatever becomes of its task.
      auto job = [g] {
        g->started.open();
        g->release.wait();
        g->ended.open();
      };
      co_await run_in_thread(std::move(job));
      *r = true;
    }(gates, &resumed));
    ASSERT_TRUE(iterate_until([&] { return gates->started.is_open(); }));
  }
  gates->release.open();
  gates->ended.wait();
  // The job's result is on its way to a frame that is gone.
  EXPECT_TRUE(iterate_until([&] { return gates.use_count() == 1; }));
  drain();
  EXPECT_FALSE(resumed);
}

TEST(Task, AThreadJobHearsItsTaskGoAndReturnsAtOnce) {
  test::PrivateContext context;
  auto gates = std::make_shared<JobGates>();
  bool resumed = false;
  {
    TaskScope scope;
    scope.spawn([](std::shared_ptr<JobGates> g, bool* r) -> Task<void> {
      auto job = [g](const CancellationToken& token) {
        g->started.open();
        // A long wait that wakes on the token, as a socket wait does: one
        // that never hears it outlasts the gate's deadline below.
        pollfd wake{token.wake_descriptor(), POLLIN, 0};
        if (::poll(&wake, 1, 60000) == 1 && token.is_cancelled())
          g->ended.open();
      };
      co_await run_in_thread(std::move(job));
      *r = true;
    }(gates, &resumed));
    ASSERT_TRUE(iterate_until([&] { return gates->started.is_open(); }));
  }
  EXPECT_TRUE(gates->ended.wait_for(20s)) << "the job did not hear its task go";
  EXPECT_TRUE(iterate_until([&] { return gates.use_count() == 1; }));
  drain();
  EXPECT_FALSE(resumed);
}

TEST(OneShot, DeliversAValueSentFromAnotherThread) {
  test::PrivateContext context;
  auto [tx, rx] = make_oneshot<std::string>();
  std::optional<std::optional<std::string>> received;
  TaskScope scope;
  scope.spawn([](OneShotReceiver<std::string> r,
                 std::optional<std::optional<std::string>>* out) -> Task<void> {
    out->emplace(co_await std::move(r).receive());
  }(std::move(rx), &received));
  // The receiver is parked before the value is sent.
  drain();
  ASSERT_FALSE(received);
  std::thread sender([tx = std::move(tx)]() mutable { std::move(tx).send("hello"); });
  ASSERT_TRUE(iterate_until([&] { return received.has_value(); }));
  sender.join();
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
  drain();
  EXPECT_EQ(shared.resumes, 1);
}

TEST(Timeout, GivesTheValueWhenTheTaskFinishesInTime) {
  test::PrivateContext context;
  // A limit no loaded machine reaches before the next iteration.
  auto result = block_on(with_timeout(add_later(2, 3), 60s));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::optional<int>(5));
}

TEST(Timeout, DropsTheTaskWhenTheLimitPassesFirst) {
  test::PrivateContext context;
  bool dropped = false, finished = false;
  // Waits at a gate that never opens.
  test::TaskGate never;
  auto slow = [](bool* d, bool* f, test::TaskGate gate) -> Task<void> {
    DropFlag guard{d};
    co_await gate.pass();
    *f = true;
  };
  auto result = block_on(with_timeout(slow(&dropped, &finished, never), 20ms));
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(finished);
}

// Tests drive long timers instead of waiting them out.
TEST(Timer, ATimerExpiredNowFiresAtTheNextIterationAndOnlyOnce) {
  test::PrivateContext context;
  int fired = 0;
  TimerGuard timer(1h, [&] { ++fired; });
  ASSERT_TRUE(timer.remaining());
  EXPECT_GT(*timer.remaining(), 59min);
  EXPECT_LE(*timer.remaining(), 1h);
  drain();
  EXPECT_EQ(fired, 0);
  timer.expire_now();
  drain();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.remaining()) << "a timer that fired is over";
  timer.expire_now();
  drain();
  EXPECT_EQ(fired, 1);

  TimerGuard cancelled(1h, [&] { ++fired; });
  cancelled.cancel();
  cancelled.expire_now();
  drain();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(cancelled.remaining());
}

// Tests show with these counts that a job never started or has ended.
TEST(Task, TheWorkerPoolCountsItsJobsUntilTheirCapturesAreGone) {
  test::PrivateContext context;
  const std::size_t started = detail::thread_jobs_started();
  ASSERT_TRUE(iterate_until([] { return detail::thread_jobs_unfinished() == 0; }));
  auto gates = std::make_shared<JobGates>();
  TaskScope scope;
  scope.spawn([](std::shared_ptr<JobGates> g) -> Task<void> {
    // The job holds the only other reference.
    auto job = [g = std::move(g)] {
      g->started.open();
      g->release.wait();
    };
    co_await run_in_thread(std::move(job));
  }(gates));
  EXPECT_EQ(detail::thread_jobs_started(), started) << "a task starts nothing until it runs";
  ASSERT_TRUE(iterate_until([&] { return gates->started.is_open(); }));
  EXPECT_EQ(detail::thread_jobs_started(), started + 1);
  EXPECT_EQ(detail::thread_jobs_unfinished(), 1u);
  gates->release.open();
  ASSERT_TRUE(iterate_until([] { return detail::thread_jobs_unfinished() == 0; }));
  EXPECT_EQ(gates.use_count(), 1) << "counted as ended before its captures were destroyed";
  EXPECT_EQ(detail::thread_jobs_started(), started + 1);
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
