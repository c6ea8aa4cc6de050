// The HUD host's decision core: a pure state machine that turns events (the
// daemon coming and going, the HUD starting and ending, timers, shutdown)
// into the ordered effects the program must carry out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Where the HUD process is in its life.
struct SupervisorPhase {
  enum class Kind {
    Idle,           // no HUD process and none scheduled
    Running,        // the HUD runs since `started_at_ms`
    Stopping,       // asked to terminate; `restart_after_stop` starts it again after its exit
    RestartPending, // the HUD failed and the restart timer runs
  };
  Kind kind = Kind::Idle;
  std::uint64_t started_at_ms = 0;
  bool restart_after_stop = false;

  static SupervisorPhase idle() { return {}; }
  static SupervisorPhase running(std::uint64_t at_ms) { return {Kind::Running, at_ms, false}; }
  static SupervisorPhase stopping(bool restart) { return {Kind::Stopping, 0, restart}; }
  static SupervisorPhase restart_pending() { return {Kind::RestartPending, 0, false}; }

  bool operator==(const SupervisorPhase&) const = default;
};

// One thing that happened. Times are whole milliseconds since the host
// started, from a monotonic clock.
struct SupervisorEvent {
  enum class Kind {
    DaemonAppeared,
    DaemonVanished,
    ChildExited, // `code`: the exit status, none when the HUD ended by a signal
    SpawnFailed,
    RestartDue,
    GraceExpired,
    Spawned,
    Shutdown,
  };
  Kind kind = Kind::Shutdown;
  std::optional<int> code;
  std::uint64_t at_ms = 0;

  static SupervisorEvent daemon_appeared() { return {Kind::DaemonAppeared}; }
  static SupervisorEvent daemon_vanished() { return {Kind::DaemonVanished}; }
  static SupervisorEvent child_exited(std::optional<int> code, std::uint64_t at_ms) {
    return {Kind::ChildExited, code, at_ms};
  }
  static SupervisorEvent spawn_failed(std::uint64_t at_ms) {
    return {Kind::SpawnFailed, {}, at_ms};
  }
  static SupervisorEvent restart_due() { return {Kind::RestartDue}; }
  static SupervisorEvent grace_expired() { return {Kind::GraceExpired}; }
  static SupervisorEvent spawned(std::uint64_t at_ms) { return {Kind::Spawned, {}, at_ms}; }
  static SupervisorEvent shutdown() { return {Kind::Shutdown}; }
};

// One thing the caller must do, in list order.
struct SupervisorEffect {
  enum class Kind {
    RegisterClient,
    UnregisterClient,
    Spawn,
    Terminate, // SIGTERM
    Kill,      // SIGKILL
    StartRestartTimer,
    CancelRestartTimer,
    StartGraceTimer,
    CancelGraceTimer,
    Log, // the give-up line when `gave_up`, else the unsupported-session line
  };
  Kind kind = Kind::Spawn;
  std::uint64_t ms = 0; // the two timer starts
  bool gave_up = false; // Log

  static SupervisorEffect register_client() { return {Kind::RegisterClient}; }
  static SupervisorEffect unregister_client() { return {Kind::UnregisterClient}; }
  static SupervisorEffect spawn() { return {Kind::Spawn}; }
  static SupervisorEffect terminate() { return {Kind::Terminate}; }
  static SupervisorEffect kill() { return {Kind::Kill}; }
  static SupervisorEffect start_restart_timer(std::uint64_t ms) {
    return {Kind::StartRestartTimer, ms};
  }
  static SupervisorEffect cancel_restart_timer() { return {Kind::CancelRestartTimer}; }
  static SupervisorEffect start_grace_timer(std::uint64_t ms) {
    return {Kind::StartGraceTimer, ms};
  }
  static SupervisorEffect cancel_grace_timer() { return {Kind::CancelGraceTimer}; }
  static SupervisorEffect log(bool gave_up) { return {Kind::Log, 0, gave_up}; }

  bool operator==(const SupervisorEffect&) const = default;
};

// The exit status with which the HUD says the session cannot host it.
inline constexpr int hud_exit_unsupported_session = 78;

// Consecutive failed runs after which the host gives up.
inline constexpr std::uint32_t hud_failure_limit = 5;

// A run at least this long starts the failure count afresh.
inline constexpr std::uint64_t hud_healthy_run_ms = 60000;

// A plain value owned by one thread; it performs no I/O, reads no clock and
// never fails.
class HudSupervisor {
public:
  explicit HudSupervisor(std::uint64_t grace_ms) : grace_ms_(grace_ms) {}

  // Changes the state for one event and returns the effects in the order the
  // caller must perform them (often none).
  std::vector<SupervisorEffect> handle(const SupervisorEvent& event);

  const SupervisorPhase& phase() const { return phase_; }
  std::uint64_t grace_ms() const { return grace_ms_; }
  std::uint32_t failures() const { return failures_; }
  bool daemon_present() const { return daemon_present_; }
  bool session_unsupported() const { return session_unsupported_; }
  bool gave_up() const { return gave_up_; }
  bool registered() const { return registered_; }

private:
  void daemon_appeared(std::vector<SupervisorEffect>& out);
  void stop_for_vanished_daemon(std::vector<SupervisorEffect>& out);
  void hud_exit(std::optional<int> code, std::uint64_t at_ms, std::vector<SupervisorEffect>& out);
  void schedule_restart(std::vector<SupervisorEffect>& out);
  void unregister(std::vector<SupervisorEffect>& out);
  bool may_start() const { return daemon_present_ && !session_unsupported_ && !gave_up_; }

  SupervisorPhase phase_;
  std::uint64_t grace_ms_;
  std::uint32_t failures_ = 0;
  bool daemon_present_ = false;
  bool session_unsupported_ = false;
  bool gave_up_ = false;
  bool registered_ = false;
};

inline std::vector<SupervisorEffect> handle_supervisor_event(HudSupervisor& supervisor,
                                                             const SupervisorEvent& event) {
  return supervisor.handle(event);
}

// The back-off before the n-th consecutive restart (n from 1):
// min(500 * 2^(n-1), 30000) ms, saturating.
std::uint64_t restart_delay_ms(std::uint32_t n);

// Debug renderings for logs and test output: `StartRestartTimer { ms: 500 }`.
std::string debug_repr(const SupervisorEffect& effect);
std::string debug_repr(const SupervisorPhase& phase);

} // namespace vesk
