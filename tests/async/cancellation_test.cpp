// Cancellation tokens: the flag, waiters woken once, from any thread, the
// waiters of gone tasks dropped, the descriptor for threads in poll(), and
// linked children.
#include "async/async.hpp"
#include "async/cancellation_token.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <poll.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Parks until the token is cancelled, counting how often it was resumed;
// `watching` is set once it has registered.
Task<void> wait_for_cancel(CancellationToken token, int* resumes, bool* done,
                           bool* watching = nullptr) {
  WakeSlot slot;
  while (!token.watch(slot.waker())) {
    if (watching)
      *watching = true;
    co_await slot.park();
    ++*resumes;
  }
  *done = true;
}

TEST(CancellationToken, CopiesShareOneFlag) {
  CancellationToken token;
  CancellationToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  token.cancel();
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(copy.same_token(token));
  EXPECT_FALSE(CancellationToken().same_token(token));
}

TEST(CancellationToken, CancellingTwiceWakesAWaiterOnce) {
  test::PrivateContext context;
  CancellationToken token;
  int resumes = 0;
  bool done = false, watching = false;
  TaskScope scope;
  scope.spawn(wait_for_cancel(token, &resumes, &done, &watching));
  ASSERT_TRUE(test::iterate_until([&] { return watching; }));
  EXPECT_FALSE(done);
  token.cancel();
  token.cancel();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
  test::drain();
  EXPECT_EQ(resumes, 1);
}

TEST(CancellationToken, ACancelFromAnotherThreadWakesTheMainContext) {
  test::PrivateContext context;
  CancellationToken token;
  int resumes = 0;
  bool done = false, watching = false;
  TaskScope scope;
  scope.spawn(wait_for_cancel(token, &resumes, &done, &watching));
  ASSERT_TRUE(test::iterate_until([&] { return watching; }));
  std::thread canceller([token] { token.cancel(); });
  canceller.join();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
}

TEST(CancellationToken, WatchReportsACancelledTokenAndKeepsOneWaiterPerTask) {
  test::PrivateContext context;
  CancellationToken token;
  int resumes = 0;
  bool done = false, parked = false;
  TaskScope scope;
  // The same task watching repeatedly registers one waiter.
  scope.spawn([](CancellationToken t, int* r, bool* d, bool* p) -> Task<void> {
    WakeSlot slot;
    EXPECT_FALSE(t.watch(slot.waker()));
    EXPECT_FALSE(t.watch(slot.waker()));
    *p = true;
    co_await slot.park();
    ++*r;
    EXPECT_TRUE(t.watch(slot.waker()));
    *d = true;
  }(token, &resumes, &done, &parked));
  ASSERT_TRUE(test::iterate_until([&] { return parked; }));
  EXPECT_EQ(token.registered_waiters(), 1u);
  token.cancel();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
  EXPECT_EQ(resumes, 1);
}

TEST(CancellationToken, WaitersOfGoneTasksAreDroppedAtTheNextWatch) {
  test::PrivateContext context;
  // A token as long-lived as the application, watched by tasks that go.
  CancellationToken token;
  {
    int resumes = 0;
    bool done = false, watching[3] = {false, false, false};
    TaskScope scope;
    for (bool& flag : watching)
      scope.spawn(wait_for_cancel(token, &resumes, &done, &flag));
    ASSERT_TRUE(test::iterate_until([&] { return watching[0] && watching[1] && watching[2]; }));
    EXPECT_EQ(token.registered_waiters(), 3u);
  }
  EXPECT_EQ(token.registered_waiters(), 3u); // nobody has watched since

  int resumes = 0;
  bool done = false, watching = false;
  TaskScope scope;
  scope.spawn(wait_for_cancel(token, &resumes, &done, &watching));
  ASSERT_TRUE(test::iterate_until([&] { return watching; }));
  EXPECT_EQ(token.registered_waiters(), 1u);
  token.cancel();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
}

TEST(CancellationToken, ItsDescriptorIsReadableExactlyWhileItIsCancelled) {
  const auto readable = [](const CancellationToken& token) {
    pollfd fd{token.wake_descriptor(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
  };
  CancellationToken asked_first;
  ASSERT_GE(asked_first.wake_descriptor(), 0);
  EXPECT_FALSE(readable(asked_first));
  EXPECT_EQ(asked_first.wake_descriptor(), asked_first.wake_descriptor());
  std::thread canceller([asked_first] { asked_first.cancel(); });
  canceller.join();
  EXPECT_TRUE(readable(asked_first));
  asked_first.cancel();
  EXPECT_TRUE(readable(asked_first));

  // Asked for after the cancel: readable from the start.
  CancellationToken cancelled_first;
  cancelled_first.cancel();
  EXPECT_TRUE(readable(cancelled_first));

  // The command runner's refused kill takes the cancel back.
  cancelled_first.clear_after_refused_kill();
  EXPECT_FALSE(readable(cancelled_first));
}

// A linked child ends with its parent, wakes a thread waiting on its own
// descriptor when the parent is cancelled from another thread, and can end
// alone; a child of a cancelled token starts cancelled.
TEST(CancellationToken, ALinkedChildIsCancelledWithItsParentButNotTheOtherWay) {
  CancellationToken parent;
  CancellationToken child = parent.linked_child();
  CancellationToken sibling = parent.linked_child();
  child.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  pollfd fd{sibling.wake_descriptor(), POLLIN, 0};
  std::thread waiter([&fd] { EXPECT_EQ(::poll(&fd, 1, 20000), 1); });
  std::thread canceller([parent] { parent.cancel(); });
  canceller.join();
  waiter.join();
  EXPECT_TRUE(sibling.is_cancelled());

  EXPECT_TRUE(parent.linked_child().is_cancelled());
}

} // namespace
} // namespace vesk
