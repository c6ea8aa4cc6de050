// Cancellation tokens: the flag, waiters woken once, from any thread.
#include "async/async.hpp"
#include "async/cancellation_token.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Parks until the token is cancelled, counting how often it was resumed.
Task<void> wait_for_cancel(CancellationToken token, int* resumes, bool* done) {
  WakeSlot slot;
  while (!token.watch(slot.waker())) {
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
  bool done = false;
  TaskScope scope;
  scope.spawn(wait_for_cancel(token, &resumes, &done));
  test::iterate_for(5ms);
  EXPECT_FALSE(done);
  token.cancel();
  token.cancel();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
  test::iterate_for(10ms);
  EXPECT_EQ(resumes, 1);
}

TEST(CancellationToken, ACancelFromAnotherThreadWakesTheMainContext) {
  test::PrivateContext context;
  CancellationToken token;
  int resumes = 0;
  bool done = false;
  TaskScope scope;
  scope.spawn(wait_for_cancel(token, &resumes, &done));
  test::iterate_for(5ms);
  std::thread canceller([token] { token.cancel(); });
  canceller.join();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
}

TEST(CancellationToken, WatchReportsACancelledTokenAndKeepsOneWaiterPerTask) {
  test::PrivateContext context;
  CancellationToken token;
  int resumes = 0;
  bool done = false;
  TaskScope scope;
  // The same task watching repeatedly registers one waiter.
  scope.spawn([](CancellationToken t, int* r, bool* d) -> Task<void> {
    WakeSlot slot;
    EXPECT_FALSE(t.watch(slot.waker()));
    EXPECT_FALSE(t.watch(slot.waker()));
    co_await slot.park();
    ++*r;
    EXPECT_TRUE(t.watch(slot.waker()));
    *d = true;
  }(token, &resumes, &done));
  test::iterate_for(5ms);
  token.cancel();
  EXPECT_TRUE(test::iterate_until([&] { return done; }));
  EXPECT_EQ(resumes, 1);
}

} // namespace
} // namespace vesk
