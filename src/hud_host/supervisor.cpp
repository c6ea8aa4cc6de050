// The HUD supervisor's transitions: registration, start, back-off, give-up,
// the unsupported-session exit and the graceful stop.
#include "hud_host/supervisor.hpp"

#include "platform-core/debug_format.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vesk {

// Turns events into state changes and an ordered list of effects, without performing any of them.
// `handle` picks a transition for each event; the transitions share the phase, the failure count
// and the daemon, registration and give-up flags, and append to the same `out` list. An exit and a
// failed start both go through `hud_exit`, which may pass to `schedule_restart` for the back-off
// computed here. The caller must perform the effects in list order and report what comes of them
// as new events, since a phase such as Stopping lasts until the exit is reported.
std::uint64_t restart_delay_ms(std::uint32_t n) {
  constexpr std::uint64_t base = 500, cap = 30000;
  // Zero counts as the first restart, so the subtraction cannot wrap. For n = 3 there are 2
  // doublings and the delay is 2000 ms; for n = 7 it is 32000, cut to 30000. The test for 64
  // doublings must come before the shifts, which are undefined at that width.
  const std::uint32_t doublings = n == 0 ? 0 : n - 1;
  // 500 << doublings saturates at the largest u64 before the cap applies.
  const std::uint64_t delay =
      doublings >= 64 || base > (std::numeric_limits<std::uint64_t>::max() >> doublings)
          ? std::numeric_limits<std::uint64_t>::max()
          : base << doublings;
  return std::min(delay, cap);
}

std::vector<SupervisorEffect> HudSupervisor::handle(const SupervisorEvent& event) {
  std::vector<SupervisorEffect> out;
  using Kind = SupervisorEvent::Kind;
  using Phase = SupervisorPhase::Kind;
  switch (event.kind) {
  case Kind::DaemonAppeared:
    daemon_appeared(out);
    break;
  case Kind::DaemonVanished:
    stop_for_vanished_daemon(out);
    break;
  case Kind::Shutdown:
    // Must precede the stop, which clears `registered_`: after it no UnregisterClient effect would
    // be produced.
    unregister(out);
    stop_for_vanished_daemon(out);
    break;
  case Kind::Spawned:
    phase_ = SupervisorPhase::running(event.at_ms);
    break;
  case Kind::RestartDue:
    // A timer event that comes after the phase has moved on is dropped.
    if (phase_.kind == Phase::RestartPending && daemon_present_) {
      // The phase is Idle before the spawn is performed, so a SpawnFailed reaches the Idle case of
      // `hud_exit` and is counted.
      phase_ = SupervisorPhase::idle();
      out.push_back(SupervisorEffect::spawn());
    }
    break;
  case Kind::GraceExpired:
    // The phase stays Stopping until the exit is reported.
    if (phase_.kind == Phase::Stopping)
      out.push_back(SupervisorEffect::kill());
    break;
  case Kind::ChildExited:
    hud_exit(event.code, event.at_ms, out);
    break;
  case Kind::SpawnFailed:
    // A failed start is a run that ended without an exit status.
    hud_exit(std::nullopt, event.at_ms, out);
    break;
  }
  return out;
}

void HudSupervisor::daemon_appeared(std::vector<SupervisorEffect>& out) {
  if (daemon_present_)
    return;
  daemon_present_ = true;
  // A give-up is forgotten when the daemon vanishes, so its next appearance tries again; an
  // unsupported session is never cleared.
  if (session_unsupported_ || gave_up_)
    return;
  registered_ = true;
  out.push_back(SupervisorEffect::register_client());
  switch (phase_.kind) {
  case SupervisorPhase::Kind::Idle:
    out.push_back(SupervisorEffect::spawn());
    break;
  case SupervisorPhase::Kind::Stopping:
    // The old HUD has not ended yet. Spawning waits for its exit, so that two never run at once.
    phase_.restart_after_stop = true;
    break;
  case SupervisorPhase::Kind::Running:
  case SupervisorPhase::Kind::RestartPending:
    break;
  }
}

void HudSupervisor::stop_for_vanished_daemon(std::vector<SupervisorEffect>& out) {
  if (!daemon_present_)
    return;
  // The daemon is gone: there is nobody to unregister from.
  daemon_present_ = false;
  failures_ = 0;
  gave_up_ = false;
  registered_ = false;
  switch (phase_.kind) {
  case SupervisorPhase::Kind::Idle:
    break;
  case SupervisorPhase::Kind::Running:
    phase_ = SupervisorPhase::stopping(false);
    out.push_back(SupervisorEffect::terminate());
    out.push_back(SupervisorEffect::start_grace_timer(grace_ms_));
    break;
  case SupervisorPhase::Kind::Stopping:
    // The daemon came back and left again during the stop, which withdraws the promised restart.
    phase_.restart_after_stop = false;
    break;
  case SupervisorPhase::Kind::RestartPending:
    phase_ = SupervisorPhase::idle();
    out.push_back(SupervisorEffect::cancel_restart_timer());
    break;
  }
}

void HudSupervisor::hud_exit(std::optional<int> code, std::uint64_t at_ms,
                             std::vector<SupervisorEffect>& out) {
  switch (phase_.kind) {
  case SupervisorPhase::Kind::Idle:
    // Where a failed start arrives: Spawn left the phase Idle.
    if (may_start())
      schedule_restart(out);
    break;
  case SupervisorPhase::Kind::Running: {
    const std::uint64_t started = phase_.started_at_ms;
    // Set before `schedule_restart`, which changes the phase only when it starts the timer: after
    // a give-up it stays Idle.
    phase_ = SupervisorPhase::idle();
    if (code == hud_exit_unsupported_session) {
      session_unsupported_ = true;
      unregister(out);
      out.push_back(SupervisorEffect::log(false));
      break;
    }
    const std::uint64_t run_ms = at_ms > started ? at_ms - started : 0;
    // A healthy run clears the count, but its end still counts as one failure, so the next start
    // comes after 500 ms.
    if (run_ms >= hud_healthy_run_ms)
      failures_ = 0;
    schedule_restart(out);
    break;
  }
  case SupervisorPhase::Kind::Stopping: {
    const bool restart = phase_.restart_after_stop;
    // An exit that was asked for is no failure, whatever its status.
    failures_ = 0;
    phase_ = SupervisorPhase::idle();
    out.push_back(SupervisorEffect::cancel_grace_timer());
    if (restart && may_start())
      out.push_back(SupervisorEffect::spawn());
    break;
  }
  case SupervisorPhase::Kind::RestartPending:
    break;
  }
}

void HudSupervisor::schedule_restart(std::vector<SupervisorEffect>& out) {
  if (failures_ < std::numeric_limits<std::uint32_t>::max())
    ++failures_;
  // Five failures in a row wait 500, 1000, 2000, 4000 and 8000 ms; the sixth gives up.
  if (failures_ > hud_failure_limit) {
    gave_up_ = true;
    unregister(out);
    out.push_back(SupervisorEffect::log(true));
    return;
  }
  phase_ = SupervisorPhase::restart_pending();
  out.push_back(SupervisorEffect::start_restart_timer(restart_delay_ms(failures_)));
}

void HudSupervisor::unregister(std::vector<SupervisorEffect>& out) {
  if (!registered_)
    return;
  registered_ = false;
  out.push_back(SupervisorEffect::unregister_client());
}

std::string debug_repr(const SupervisorEffect& effect) {
  using Kind = SupervisorEffect::Kind;
  switch (effect.kind) {
  case Kind::RegisterClient:
    return "RegisterClient";
  case Kind::UnregisterClient:
    return "UnregisterClient";
  case Kind::Spawn:
    return "Spawn";
  case Kind::Terminate:
    return "Terminate";
  case Kind::Kill:
    return "Kill";
  case Kind::StartRestartTimer:
    return DebugStruct("StartRestartTimer").field("ms", effect.ms).finish();
  case Kind::CancelRestartTimer:
    return "CancelRestartTimer";
  case Kind::StartGraceTimer:
    return DebugStruct("StartGraceTimer").field("ms", effect.ms).finish();
  case Kind::CancelGraceTimer:
    return "CancelGraceTimer";
  case Kind::Log:
    return DebugStruct("Log").field("gave_up", effect.gave_up).finish();
  }
  // Reached only by a value outside the enumeration, as each case returns.
  std::abort();
}

std::string debug_repr(const SupervisorPhase& phase) {
  using Kind = SupervisorPhase::Kind;
  switch (phase.kind) {
  case Kind::Idle:
    return "Idle";
  case Kind::Running:
    return DebugStruct("Running").field("started_at_ms", phase.started_at_ms).finish();
  case Kind::Stopping:
    return DebugStruct("Stopping").field("restart_after_stop", phase.restart_after_stop).finish();
  case Kind::RestartPending:
    return "RestartPending";
  }
  std::abort();
}

} // namespace vesk
