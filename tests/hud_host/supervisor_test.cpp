// The HUD supervisor as event sequences against the effects each event
// returns and the state the sequence ends in.
#include "hud_host/supervisor.hpp"
#include "platform-core/debug_format.hpp"
#include "supervisor_printers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vesk {
namespace {

using Event = SupervisorEvent;
using Effect = SupervisorEffect;
using Effects = std::vector<SupervisorEffect>;
using Phase = SupervisorPhase;

// Milliseconds. The table test hands this value to its supervisors and start_grace expects it
// back, so both sides move together when it changes. No test waits for it: time exists only as the
// numbers carried by the events.
constexpr std::uint64_t grace = 3000;

const Effect reg = Effect::register_client();
// Expected when the supervisor gives up, when exit code 78 ends a run, and on shutdown while
// registered. When the daemon vanishes it is not expected, even if the HUD was registered.
const Effect unreg = Effect::unregister_client();
const Effect spawn = Effect::spawn();
// On a running HUD this comes paired with start_grace, in that order. A daemon that vanishes
// during back-off or before the first spawned event brings no terminate, as there is no child to
// stop.
const Effect term = Effect::terminate();
// Answers grace_expired only while the HUD is stopping. A second expiry in that phase yields a
// second kill, since the phase ends with the child's exit and not with the kill.
const Effect kill = Effect::kill();
// Expected when the daemon vanishes or shutdown arrives during back-off. A restart_due that still
// comes in afterwards must return nothing.
const Effect cancel_restart = Effect::cancel_restart_timer();
const Effect start_grace = Effect::start_grace_timer(grace);
// Expected on the exit that ends a stop, even if the grace timer has already fired: the supervisor
// asks for the cancel either way.
const Effect cancel_grace = Effect::cancel_grace_timer();
Effect restart_in(std::uint64_t ms) {
  return Effect::start_restart_timer(ms);
}

// One event and the exact list it must return. Order and length both count, so {reg, spawn}
// differs from {spawn, reg}, and an empty list asserts that the event has no effect to carry out.
struct Step {
  Event event;
  Effects effects;
};
using Steps = std::vector<Step>;

// Takes the left side by value, so joining onto a shared list such as started leaves that constant
// unchanged. The right side needs its type spelled out, as in Steps{{...}}, because a bare braced
// list cannot be an operand.
Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A run from `at` that fails after `length` ms and waits `delay` ms; the
// restart timer then fires and asks for the next start.
Steps failed_run(std::uint64_t at, std::uint64_t length, std::uint64_t delay,
                 std::optional<int> code = 1) {
  // The exit is stamped at + length: failed_run(3000, 59999, 2000) starts at 3000 and exits at
  // 62999, one millisecond short of a minute. The caller must pass the delay that fits the
  // failures so far, and the list ends with a spawn request, so a spawned or spawn_failed event
  // should follow.
  return {{Event::spawned(at), {}},
          {Event::child_exited(code, at + length), {restart_in(delay)}},
          {Event::restart_due(), {spawn}}};
}

// The daemon appears, which asks for the first HUD; then it runs from time 0.
const Steps appeared = {{Event::daemon_appeared(), {reg, spawn}}};
// Leaves the phase at running(0). Cases that append failed_run(0, ...) send spawned(0) a second
// time, which is harmless because spawned returns no effects and merely sets the running phase
// again.
const Steps started = appeared + Steps{{Event::spawned(0), {}}};

// Five runs that each fail before a minute: 500 to 8000 ms of back-off.
const Steps five_failures = failed_run(0, 100, 500) + failed_run(1000, 100, 1000) +
                            failed_run(3000, 59999, 2000) + failed_run(70000, 10, 4000) +
                            failed_run(80000, 10, 8000);

struct Outcome {
  // Compared with its payload: running carries the start time, stopping the flag for a restart
  // after the exit. Asking for a spawn does not change the phase to running; it stays idle until
  // the spawned event arrives.
  Phase phase;
  // Consecutive short runs and failed starts. A run from 2000 to 62000 lasts 60000 ms, so its
  // failure counts as 1 again with a 500 ms delay; one from 60000 to 119999 lasts 59999 ms and
  // raises the count to 2. A start at 70000 with an exit at 10 must count as 0 ms, where plain
  // unsigned subtraction would wrap to a huge run and reset the count. The daemon vanishing or a
  // shutdown also brings it back to 0.
  std::uint32_t failures;
  bool daemon_present;
  // Separate from daemon_present, because the two differ after giving up: the daemon is still
  // there, but the HUD has unregistered.
  bool registered;
  // Set by the sixth failure in a row. It is cleared when the daemon vanishes or on shutdown, and
  // a repeated daemon_appeared alone does not clear it.
  bool gave_up;
  // Set by exit code 78 from a running HUD and kept through the daemon leaving, returning and a
  // shutdown. The same code while stopping or during back-off does not set it.
  bool unsupported;
};

// The outcome is positional: {Phase::running(1700), 2, true, true, false, false} reads as running
// since 1700, two failures, daemon present, registered, not given up, session supported.
struct Case {
  const char* name;
  Steps steps;
  Outcome outcome;
};

TEST(HudSupervisor, EventSequencesGiveTheirEffectsInOrder) {
  const Case cases[] = {
      {"the daemon appearing registers and starts the HUD",
       {{Event::daemon_appeared(), {reg, spawn}}},
       {Phase::idle(), 0, true, true, false, false}},
      {"a second appearance changes nothing",
       started + Steps{{Event::daemon_appeared(), {}}},
       {Phase::running(0), 0, true, true, false, false}},
      {"back-off doubles from 500 to 8000 ms and the sixth failure gives up",
       appeared + five_failures +
           Steps{{Event::spawned(90000), {}},
                 {Event::child_exited(1, 90001), {unreg, Effect::log(true)}},
                 {Event::restart_due(), {}}},
       {Phase::idle(), 6, true, false, true, false}},
      {"a failure to start counts like an exit",
       started + Steps{{Event::child_exited(1, 5), {restart_in(500)}},
                       {Event::restart_due(), {spawn}},
                       {Event::spawn_failed(600), {restart_in(1000)}},
                       {Event::restart_due(), {spawn}},
                       {Event::spawned(1700), {}}},
       {Phase::running(1700), 2, true, true, false, false}},
      {"six failed starts give up like six failed runs",
       {{Event::daemon_appeared(), {reg, spawn}},
        {Event::spawn_failed(0), {restart_in(500)}},
        {Event::restart_due(), {spawn}},
        {Event::spawn_failed(1), {restart_in(1000)}},
        {Event::restart_due(), {spawn}},
        {Event::spawn_failed(2), {restart_in(2000)}},
        {Event::restart_due(), {spawn}},
        {Event::spawn_failed(3), {restart_in(4000)}},
        {Event::restart_due(), {spawn}},
        {Event::spawn_failed(4), {restart_in(8000)}},
        {Event::restart_due(), {spawn}},
        {Event::spawn_failed(5), {unreg, Effect::log(true)}}},
       {Phase::idle(), 6, true, false, true, false}},
      {"a run of a full minute starts the count afresh",
       started + failed_run(0, 100, 500) + failed_run(1000, 100, 1000) +
           Steps{{Event::spawned(2000), {}}, {Event::child_exited(1, 62000), {restart_in(500)}}},
       {Phase::restart_pending(), 1, true, true, false, false}},
      {"runs of 59999 ms keep counting",
       started + failed_run(0, 59999, 500) +
           Steps{{Event::spawned(60000), {}}, {Event::child_exited(0, 119999), {restart_in(1000)}}},
       {Phase::restart_pending(), 2, true, true, false, false}},
      {"an exit stamped before the start counts as a run of 0 ms",
       started + failed_run(0, 100, 500) +
           Steps{{Event::spawned(70000), {}}, {Event::child_exited(1, 10), {restart_in(1000)}}},
       {Phase::restart_pending(), 2, true, true, false, false}},
      {"exit 78 unregisters, logs and never starts the HUD again",
       started + Steps{{Event::child_exited(78, 10), {unreg, Effect::log(false)}},
                       {Event::restart_due(), {}},
                       {Event::daemon_vanished(), {}},
                       {Event::daemon_appeared(), {}},
                       {Event::shutdown(), {}}},
       {Phase::idle(), 0, false, false, false, true}},
      {"exit 78 while stopping only ends the stop",
       started + Steps{{Event::daemon_vanished(), {term, start_grace}},
                       {Event::child_exited(78, 10), {cancel_grace}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"an exit by a signal is an ordinary failure",
       started + Steps{{Event::child_exited(std::nullopt, 10), {restart_in(500)}}},
       {Phase::restart_pending(), 1, true, true, false, false}},
      {"an exit while a restart is pending is ignored",
       started + Steps{{Event::child_exited(1, 10), {restart_in(500)}},
                       {Event::child_exited(78, 20), {}},
                       {Event::spawn_failed(30), {}}},
       {Phase::restart_pending(), 1, true, true, false, false}},
      {"the daemon leaving a running HUD terminates it without unregistering",
       started + Steps{{Event::daemon_vanished(), {term, start_grace}}},
       {Phase::stopping(false), 0, false, false, false, false}},
      {"a HUD that ignores the request is killed when the grace ends",
       started + Steps{{Event::daemon_vanished(), {term, start_grace}},
                       {Event::grace_expired(), {kill}},
                       {Event::grace_expired(), {kill}},
                       {Event::child_exited(std::nullopt, 3100), {cancel_grace}},
                       {Event::grace_expired(), {}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"the daemon returning while the HUD stops restarts it after its exit",
       started + failed_run(0, 100, 500) +
           Steps{{Event::spawned(1000), {}},
                 {Event::daemon_vanished(), {term, start_grace}},
                 {Event::daemon_appeared(), {reg}},
                 {Event::child_exited(0, 2000), {cancel_grace, spawn}}},
       {Phase::idle(), 0, true, true, false, false}},
      {"the daemon coming and going again while the HUD stops leaves it stopped",
       started + Steps{{Event::daemon_vanished(), {term, start_grace}},
                       {Event::daemon_appeared(), {reg}},
                       {Event::daemon_vanished(), {}},
                       {Event::child_exited(0, 200), {cancel_grace}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"the daemon leaving during back-off cancels the restart",
       started + Steps{{Event::child_exited(1, 10), {restart_in(500)}},
                       {Event::daemon_vanished(), {cancel_restart}},
                       {Event::restart_due(), {}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"the daemon leaving twice does nothing the second time",
       {{Event::daemon_appeared(), {reg, spawn}},
        {Event::daemon_vanished(), {}},
        {Event::daemon_vanished(), {}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"giving up lasts until the daemon restarts, then the count starts afresh",
       appeared + five_failures +
           Steps{{Event::spawned(90000), {}},
                 {Event::child_exited(1, 90001), {unreg, Effect::log(true)}},
                 {Event::daemon_appeared(), {}},
                 {Event::daemon_vanished(), {}},
                 {Event::daemon_appeared(), {reg, spawn}},
                 {Event::spawned(100000), {}},
                 {Event::child_exited(1, 100001), {restart_in(500)}}},
       {Phase::restart_pending(), 1, true, true, false, false}},
      {"a timer firing in the wrong phase is ignored",
       {{Event::restart_due(), {}},
        {Event::grace_expired(), {}},
        {Event::daemon_appeared(), {reg, spawn}},
        {Event::restart_due(), {}},
        {Event::spawned(5), {}},
        {Event::restart_due(), {}},
        {Event::grace_expired(), {}}},
       {Phase::running(5), 0, true, true, false, false}},
      {"Spawned always moves to Running",
       {{Event::spawned(42), {}}},
       {Phase::running(42), 0, false, false, false, false}},
      {"shutdown while registered and running",
       started + Steps{{Event::shutdown(), {unreg, term, start_grace}},
                       {Event::child_exited(0, 50), {cancel_grace}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"shutdown during back-off cancels the restart",
       started + Steps{{Event::child_exited(1, 10), {restart_in(500)}},
                       {Event::shutdown(), {unreg, cancel_restart}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"shutdown while stopping for a returning daemon keeps the HUD stopped",
       started + Steps{{Event::daemon_vanished(), {term, start_grace}},
                       {Event::daemon_appeared(), {reg}},
                       {Event::shutdown(), {unreg}},
                       {Event::child_exited(0, 100), {cancel_grace}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"shutdown while idle with the daemon present",
       {{Event::daemon_appeared(), {reg, spawn}}, {Event::shutdown(), {unreg}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"shutdown after giving up has nobody to unregister from",
       appeared + five_failures +
           Steps{{Event::spawn_failed(90000), {unreg, Effect::log(true)}}, {Event::shutdown(), {}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"shutdown after the daemon left does nothing",
       {{Event::daemon_appeared(), {reg, spawn}},
        {Event::daemon_vanished(), {}},
        {Event::shutdown(), {}}},
       {Phase::idle(), 0, false, false, false, false}},
      {"a second shutdown finds nothing left to do",
       started + Steps{{Event::shutdown(), {unreg, term, start_grace}}, {Event::shutdown(), {}}},
       {Phase::stopping(false), 0, false, false, false, false}},
      {"shutdown before the daemon was ever seen",
       {{Event::shutdown(), {}}},
       {Phase::idle(), 0, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new supervisor for each case, so neither a failure count nor the lasting unsupported flag
    // leaks into the next one.
    HudSupervisor supervisor(grace);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      // Steps build on the state left by the earlier ones. A mismatch does not stop the loop, so
      // later failures in the same case may only be consequences; look at the lowest step number
      // first.
      EXPECT_EQ(handle_supervisor_event(supervisor, c.steps[i].event), c.steps[i].effects);
    }
    // Checked once, after the last step; states in between show only through the effects they
    // cause.
    EXPECT_EQ(supervisor.phase(), c.outcome.phase);
    EXPECT_EQ(supervisor.failures(), c.outcome.failures);
    EXPECT_EQ(supervisor.daemon_present(), c.outcome.daemon_present);
    EXPECT_EQ(supervisor.registered(), c.outcome.registered);
    EXPECT_EQ(supervisor.gave_up(), c.outcome.gave_up);
    EXPECT_EQ(supervisor.session_unsupported(), c.outcome.unsupported);
  }
}

TEST(HudSupervisor, TheGracePeriodIsTheOneGivenAtConstruction) {
  // The elements share one type so that the braced list can be deduced. Zero must still produce a
  // timer effect, 1 << 32 would turn into 0 if narrowed to 32 bits, and the maximum would expose
  // any arithmetic on the value.
  for (std::uint64_t ms : {std::uint64_t{0}, std::uint64_t{250}, std::uint64_t{1} << 32,
                           std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(ms);
    HudSupervisor supervisor(ms);
    supervisor.handle(Event::daemon_appeared());
    // The HUD has to be running first: shutdown from idle would return only the unregister effect
    // and no grace timer to compare.
    supervisor.handle(Event::spawned(0));
    EXPECT_EQ(supervisor.handle(Event::shutdown()),
              (Effects{unreg, term, Effect::start_grace_timer(ms)}));
  }
}

TEST(HudSupervisor, RestartDelayDoublesFrom500AndSaturatesAtTheCap) {
  // The delay is 500 times 2 to the power n - 1, capped at 30000: n = 6 gives 16000, and n = 7
  // would give 32000 and is cut. The large values guard the doubling itself, since 500 shifted
  // left by 63 bits wraps to 0 and a shift by 64 is undefined. Delays past 8000 appear only here,
  // because the supervisor gives up at the sixth failure.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {1, 500},
      {2, 1000},
      {3, 2000},
      {4, 4000},
      {5, 8000},
      {6, 16000},
      {7, 30000},
      {40, 30000},
      {64, 30000},
      {65, 30000},
      {std::numeric_limits<std::uint32_t>::max(), 30000},
  };
  for (const auto& [n, ms] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(restart_delay_ms(n), ms);
  }
}

TEST(HudSupervisor, EffectsRenderInTheirDebugForm) {
  // Pins the exact text that the PrintTo overloads write into failure messages: effects without
  // data are a bare name, the others list their fields in braces.
  EXPECT_EQ(debug_repr(Effects{reg, restart_in(500), Effect::log(true), cancel_grace}),
            "[RegisterClient, StartRestartTimer { ms: 500 }, Log { gave_up: true }, "
            "CancelGraceTimer]");
  EXPECT_EQ(debug_repr(Phase::stopping(true)), "Stopping { restart_after_stop: true }");
}

} // namespace
} // namespace vesk
