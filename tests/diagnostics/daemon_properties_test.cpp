// The daemon's properties as a scripted daemon on the harness's session bus
// answers them: levels in decibels, the last error, mistyped and missing
// properties, a reply of the wrong shape and a daemon that never answers.
#include "async/async.hpp"
#include "bus_fixtures.hpp"
#include "diagnostics/system_facts.hpp"
#include "fake_daemon.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

using test::fake_daemon_argv;

// Base of the tests that need a daemon. GoogleTest builds a new fixture for each test, so the
// properties, reply shape or stall that one test sets with a command do not carry over to the
// next.
class DaemonPropertiesFromBus : public ::testing::Test {
protected:
  // Local times are written in UTC here, whatever the machine's zone.
  test::ScopedEnv tz_{"TZ", "UTC"};
  // Declared after tz_, so it is constructed once TZ is set and destroyed before tz_ is.
  test::ScriptedService daemon_{fake_daemon_argv()};
};

struct PropertiesCase {
  const char* what;
  // A dictionary in GVariant text, appended to the "props " command. Types are spelled out where
  // they matter: a bare 3 would be an int32, and an empty dictionary needs its @a{sv} because
  // nothing in it gives a type.
  const char* props;
  // Optional only to match what the reader returns. Every row expects a value, since even an empty
  // dictionary is a successful reply; std::nullopt is left to failed calls.
  std::optional<DaemonProperties> expected;
};

// The fields not set here keep their defaults, as for a reply without those properties.
DaemonProperties with_levels(InputLevels levels) {
  DaemonProperties properties;
  properties.input_levels = levels;
  return properties;
}

DaemonProperties with_error(std::optional<LastErrorFacts> error) {
  DaemonProperties properties;
  properties.last_error = std::move(error);
  return properties;
}

TEST_F(DaemonPropertiesFromBus, ReadsEachPropertyByNameAndType) {
  // Levels are 20·log10 of the magnitude: offset -0.001 gives -60, and a floor of 2.0 gives +6.02,
  // rounded to 6. A floor of 0 or 1e-9 stops at -120. One missing level makes all of them absent
  // and a non-finite one makes them unusable, while a missing or infinite SNR loses only itself.
  // SNR halves round away from zero. Error times are microseconds cut to seconds: 86399999999
  // becomes 86399 s, or 23:59:59.
  const PropertiesCase cases[] = {
      {"everything",
       "{'AudioDroppedNotActive': <uint64 3>, 'InputOffset': <-0.001>, 'InputNoiseFloor': <0.01>,"
       " 'InputSpeechLevel': <0.1>, 'InputSnr': <23.5>, 'LastErrorTime': <int64 1700000000123456>,"
       " 'LastError': <'the model crashed'>, 'LastErrorDetail': <'exit status 3'>}",
       DaemonProperties{
           3, InputLevels::measured(-60, -40, -20, 24),
           LastErrorFacts{"the model crashed", "exit status 3", "2023-11-14 22:13:20"}}},
      {"nothing", "@a{sv} {}", DaemonProperties{}},
      {"mistyped ones count as missing",
       "{'AudioDroppedNotActive': <int32 3>, 'InputOffset': <'0.1'>, 'InputNoiseFloor': <0.01>,"
       " 'InputSpeechLevel': <0.1>, 'LastErrorTime': <uint64 1700000000000000>,"
       " 'LastError': <'x'>}",
       DaemonProperties{}},
      {"a missing level", "{'InputOffset': <0.001>, 'InputSpeechLevel': <0.1>}",
       with_levels(InputLevels::absent())},
      {"an infinite floor",
       "{'InputOffset': <0.0>, 'InputNoiseFloor': <-inf>, 'InputSpeechLevel': <0.1>}",
       with_levels(InputLevels::unusable())},
      {"speech not a number",
       "{'InputOffset': <0.0>, 'InputNoiseFloor': <0.0>, 'InputSpeechLevel': <nan>}",
       with_levels(InputLevels::unusable())},
      {"silence: speech 0, offset -0.01, floor 0",
       "{'InputOffset': <-0.01>, 'InputNoiseFloor': <0.0>, 'InputSpeechLevel': <0.0>}",
       with_levels(InputLevels::measured(-40, -120, std::nullopt, std::nullopt))},
      {"negative speech is none heard",
       "{'InputOffset': <0.01>, 'InputNoiseFloor': <1e-9>, 'InputSpeechLevel': <-0.5>}",
       with_levels(InputLevels::measured(-40, -120, std::nullopt, std::nullopt))},
      {"levels at and above full scale",
       "{'InputOffset': <0.0031622776601683794>, 'InputNoiseFloor': <2.0>,"
       " 'InputSpeechLevel': <1.0>}", // -50.0, +6.02, 0
       with_levels(InputLevels::measured(-50, 6, 0, std::nullopt))},
      {"SNR 9.5 rounds up",
       "{'InputOffset': <0.001>, 'InputNoiseFloor': <0.01>, 'InputSpeechLevel': <0.1>, 'InputSnr': "
       "<9.5>}",
       with_levels(InputLevels::measured(-60, -40, -20, 10))},
      {"SNR -2.5 rounds down",
       "{'InputOffset': <0.001>, 'InputNoiseFloor': <0.01>, 'InputSpeechLevel': <0.1>, 'InputSnr': "
       "<-2.5>}",
       with_levels(InputLevels::measured(-60, -40, -20, -3))},
      {"SNR 9.49 rounds to 9",
       "{'InputOffset': <0.001>, 'InputNoiseFloor': <0.01>, 'InputSpeechLevel': <0.1>, 'InputSnr': "
       "<9.49>}",
       with_levels(InputLevels::measured(-60, -40, -20, 9))},
      {"an infinite SNR is unknown",
       "{'InputOffset': <0.001>, 'InputNoiseFloor': <0.01>, 'InputSpeechLevel': <0.1>, 'InputSnr': "
       "<inf>}",
       with_levels(InputLevels::measured(-60, -40, -20, std::nullopt))},
      {"a huge SNR saturates",
       "{'InputOffset': <0.001>, 'InputNoiseFloor': <0.01>, 'InputSpeechLevel': <0.1>, 'InputSnr': "
       "<1e300>}",
       with_levels(InputLevels::measured(-60, -40, -20, 2147483647))},
      {"LastErrorTime 0", "{'LastErrorTime': <int64 0>, 'LastError': <'boom'>}",
       with_error(std::nullopt)},
      {"an empty LastError", "{'LastErrorTime': <int64 1000000>, 'LastError': <''>}",
       with_error(std::nullopt)},
      {"no detail, seconds cut", "{'LastErrorTime': <int64 86399999999>, 'LastError': <'boom'>}",
       with_error(LastErrorFacts{"boom", "", "1970-01-01 23:59:59"})},
  };
  for (const PropertiesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The daemon must confirm the new properties before the read, or the row could be checked
    // against the previous row's answer.
    ASSERT_EQ(daemon_.command(std::string("props ") + c.props), "ok");
    EXPECT_EQ(read_daemon_properties(), c.expected);
  }
}

TEST_F(DaemonPropertiesFromBus, AsksForTheDaemonsInterface) {
  ASSERT_EQ(daemon_.command("props @a{sv} {}"), "ok");
  // The read has to succeed first, so that there is a call for the daemon to list.
  ASSERT_TRUE(read_daemon_properties().has_value());
  // A tuple of one element: a single call was recorded, and it named this interface.
  EXPECT_EQ(daemon_.command("calls"), "('com.halvaren.Vesk.Dictation',)");
}

// Whoever owns the daemon's name can answer with another shape; that is a
// failed call, not a dictionary to read.
TEST_F(DaemonPropertiesFromBus, TreatsAReplyOfAnotherShapeAsFailed) {
  // The good shape is a tuple holding just one a{sv}. These have no element, the wrong type, one
  // element too many, and a dictionary of plain strings instead of variants.
  for (const char* shape : {"()", "('a string',)", "(@a{sv} {}, 1)", "(@a{ss} {'k': 'v'},)"}) {
    SCOPED_TRACE(shape);
    ASSERT_EQ(daemon_.command(std::string("shape ") + shape), "ok");
    EXPECT_EQ(read_daemon_properties(), std::nullopt);
  }
}

TEST_F(DaemonPropertiesFromBus, GivesUpAfterOneSecondOnAWorkerWithoutStallingTheLoop) {
  ASSERT_EQ(daemon_.command("stall"), "ok");
  test::LoopTicker ticker;
  // Taken before the job is spawned, so the measured time covers the whole wait and the lower
  // bound holds.
  const auto begin = std::chrono::steady_clock::now();
  using Result = decltype(read_daemon_properties());
  // Three layers: empty until the job ends, then either a thread error or the reader's own
  // optional. Declared before the scope, so it outlives it and the task's pointer stays valid if
  // an assertion returns early.
  std::optional<vesk::expected<Result, ThreadJobError>> result;
  TaskScope scope;
  // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
  // while captures would die with the temporary lambda at the end of this statement.
  scope.spawn([](decltype(result)* out) -> Task<void> {
    auto job = [] { return read_daemon_properties(); };
    out->emplace(co_await run_in_thread(std::move(job)));
  }(&result));
  // The 10 ms timer keeps firing while the worker waits.
  EXPECT_TRUE(test::iterate_until([&] { return ticker.ticks() >= 3 && !result; }))
      << "the loop stood still while the worker waited";
  ASSERT_TRUE(test::iterate_until([&] { return result.has_value(); }));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ticker.stop();
  ASSERT_TRUE(result->has_value());
  // The job itself succeeded; the time-out shows as the reader's empty result, not as a thread
  // error.
  EXPECT_EQ(**result, std::nullopt);
  // A time-out never fires early, however loaded the machine; the bound
  // above only tells it from GDBus's own default of 25 s.
  EXPECT_GE(elapsed, 950ms);
  EXPECT_LT(elapsed, 20s);
}

// A plain TEST without the fixture, so no scripted daemon is started. A call that finds no daemon
// and a null argument both give the same empty result as a failed call.
TEST(DaemonPropertiesWithoutDaemon, AreAbsent) {
  EXPECT_EQ(read_daemon_properties(), std::nullopt);
  EXPECT_EQ(read_daemon_properties(nullptr), std::nullopt);
}

} // namespace
} // namespace vesk
