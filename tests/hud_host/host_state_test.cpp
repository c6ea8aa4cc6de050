// The host's own bookkeeping, in-process on the default main context without
// a daemon connection: which child's end counts, its restart timers, and
// long timers. The tests fire the host's timers instead of waiting them out.
#include "hud_host/hud_host.hpp"
#include "supervisor_printers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using PhaseKind = SupervisorPhase::Kind;

// Turns the default context until `done` holds; it is looked at every few
// milliseconds too, as the HUD's files appear without waking the context.
bool pump_until(const std::function<bool()>& done) {
  return test::iterate_until(done);
}

class HostStateTest : public ::testing::Test {
protected:
  HostStateTest() : loop_(adopt(g_main_loop_new(nullptr, FALSE))) {
    // A HUD that ignores SIGTERM once it is ready: only SIGKILL ends it.
    test::write_script(dir_ / "hud", "trap '' TERM\ntouch \"$0.ready\"\n"
                                     "while :; do sleep 0.05; done\n");
  }

  ~HostStateTest() override {
    if (host_ && host_->child())
      g_subprocess_force_exit(host_->child());
    if (host_)
      pump_until([&] { return !host_->child(); });
  }

  std::shared_ptr<HudHost> start_host(std::uint64_t grace_ms) {
    host_ = HudHost::create({(dir_ / "hud").string(), "--host", "x11"}, grace_ms, loop_);
    // No connection is stored, so registering is skipped and the HUD starts.
    std::filesystem::remove(dir_ / "hud.ready");
    host_->apply(SupervisorEvent::daemon_appeared());
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(dir_ / "hud.ready"); }));
    return host_;
  }

  test::TempDir dir_;
  Ref<GMainLoop> loop_;
  std::shared_ptr<HudHost> host_;
};

TEST_F(HostStateTest, OnlyTheEndOfTheHeldChildIsActedOn) {
  auto host = start_host(3000);
  GSubprocess* held = host->child();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(host->supervisor().phase().kind, PhaseKind::Running);

  // Another process that has ended, as an earlier child's late wait would.
  const char* argv[] = {"true", nullptr};
  Ref<GSubprocess> other = adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr));
  ASSERT_TRUE(other);
  ASSERT_TRUE(g_subprocess_wait(other, nullptr, nullptr));
  host->child_ended(other);
  host->child_ended(nullptr);
  EXPECT_EQ(host->child(), held);
  EXPECT_EQ(host->supervisor().phase().kind, PhaseKind::Running);
  EXPECT_EQ(host->supervisor().failures(), 0u);

  // The held child's own end still counts as a failed run.
  g_subprocess_force_exit(held);
  ASSERT_TRUE(
      pump_until([&] { return host->supervisor().phase().kind == PhaseKind::RestartPending; }));
  EXPECT_EQ(host->child(), nullptr);
  EXPECT_EQ(host->supervisor().failures(), 1u);
  host->apply(SupervisorEvent::shutdown());
  EXPECT_EQ(host->supervisor().phase().kind, PhaseKind::Idle);
}

TEST_F(HostStateTest, AGraceBeyondTheTimerRangeIsNotCutShort) {
  for (std::uint64_t grace : {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 100}) {
    SCOPED_TRACE(grace);
    auto host = start_host(grace);
    ASSERT_NE(host->child(), nullptr);
    host->apply(SupervisorEvent::daemon_vanished());
    ASSERT_EQ(host->supervisor().phase(), SupervisorPhase::stopping(false));
    // A wrapped interval would fire at once (or after 100 ms) and kill it;
    // the longest a main-loop timer takes is about 49.7 days.
    const std::optional<std::chrono::milliseconds> left = host->timer_remaining(false);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, std::chrono::hours(24 * 49));
    test::drain();
    EXPECT_EQ(host->supervisor().phase(), SupervisorPhase::stopping(false));
    EXPECT_NE(host->child(), nullptr);

    host->apply(SupervisorEvent::grace_expired());
    ASSERT_TRUE(pump_until([&] { return !host->child(); }));
    EXPECT_EQ(host->supervisor().phase().kind, PhaseKind::Idle);
    host_.reset();
  }
}

// Each restart's timer fires no later than its back-off (that it fires no
// sooner the program's own test shows on the clock); after the fifth the
// host gives up and starts no timer, until the daemon returns: the count
// then starts afresh at 500 ms.
TEST_F(HostStateTest, EachRestartWaitsAtMostItsBackOffAndTheSixthFailureGivesUp) {
  test::write_script(dir_ / "hud", "echo run >> \"$0.runs\"\nexit 1\n");
  host_ = HudHost::create({(dir_ / "hud").string(), "--host", "x11"}, 3000, loop_);
  const auto runs = [&] {
    std::ifstream file(dir_ / "hud.runs");
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);)
      ++lines;
    return lines;
  };
  host_->apply(SupervisorEvent::daemon_appeared());
  for (const std::chrono::milliseconds backoff : {500ms, 1000ms, 2000ms, 4000ms, 8000ms}) {
    SCOPED_TRACE(backoff.count());
    ASSERT_TRUE(
        pump_until([&] { return host_->supervisor().phase().kind == PhaseKind::RestartPending; }));
    const std::optional<std::chrono::milliseconds> left = host_->timer_remaining(true);
    ASSERT_TRUE(left) << "no restart timer runs";
    EXPECT_LE(*left, backoff);
    const std::size_t before = runs();
    host_->expire_timer(true);
    ASSERT_TRUE(pump_until([&] { return runs() == before + 1; })) << "the HUD was not restarted";
  }
  ASSERT_TRUE(pump_until([&] { return host_->supervisor().gave_up(); }));
  test::drain();
  EXPECT_FALSE(host_->timer_remaining(true));
  EXPECT_EQ(runs(), 6u);

  host_->apply(SupervisorEvent::daemon_vanished());
  host_->apply(SupervisorEvent::daemon_appeared());
  ASSERT_TRUE(
      pump_until([&] { return host_->supervisor().phase().kind == PhaseKind::RestartPending; }));
  EXPECT_EQ(runs(), 7u);
  const std::optional<std::chrono::milliseconds> left = host_->timer_remaining(true);
  ASSERT_TRUE(left);
  EXPECT_LE(*left, 500ms);
}

} // namespace
} // namespace vesk
