// The vesk-hud-host program: the main-loop sources that feed the supervisor
// (the daemon's bus name, the HUD's exit, timers, signals, the display) and
// the execution of its effects.
#pragma once

#include "hud_host/display_watch.hpp"
#include "hud_host/supervisor.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Writes "vesk-hud-host: {text}" and a newline to standard error in one write.
void write_host_line(std::string_view text);

// The host's one shared state. Everything runs on the thread of the default
// main context; the sources it installs hold weak references, so a callback
// that fires after the host is gone does nothing.
class HudHost : public std::enable_shared_from_this<HudHost> {
public:
  // `loop` is the loop the program runs; the host quits it once it is
  // shutting down and no HUD is running or stopping.
  static std::shared_ptr<HudHost> create(std::vector<std::string> argv, std::uint64_t grace_ms,
                                         GMainLoop* loop);
  ~HudHost();
  HudHost(const HudHost&) = delete;
  HudHost& operator=(const HudHost&) = delete;

  // Watches the daemon's bus name on the session bus (no auto-start).
  void watch_daemon();
  // Installs the SIGTERM, SIGINT and SIGHUP sources. SIGHUP comes when the
  // session ends (its terminal or its manager goes), and its default action
  // would kill the host and leave the HUD running and registered. They stay
  // installed for the life of the process: removing the last one would give
  // the signal back its default action, and a second Ctrl+C during the grace
  // period would then kill the host and leave the HUD behind. Each signal
  // shuts down once.
  void install_signal_handlers();
  // Takes the display watch (or none) and watches its descriptor.
  void watch_display(std::unique_ptr<DisplayWatch> watch);

  // Hands one event to the supervisor and performs the effects it returns;
  // Spawned and SpawnFailed are applied from within, before the rest of the
  // list. Quits the loop when shutting down and nothing runs any more.
  void apply(const SupervisorEvent& event);

  // The callbacks of the sources, public for the program's own wiring.
  void daemon_appeared(GDBusConnection* connection);
  void daemon_vanished();
  void signal_received(int signal_number);
  void display_gone();
  // The wait for `which` ended. Only the HUD the host holds counts: the end
  // of any other process (an earlier child whose wait finished late) is
  // ignored.
  void child_ended(GSubprocess* which);

  const HudSupervisor& supervisor() const { return supervisor_; }
  GSubprocess* child() const { return child_.get(); }
  bool quitting() const { return quitting_; }
  // Milliseconds since the host was made (monotonic, truncated).
  std::uint64_t now_ms() const;

  // For tests, which drive the host's timers instead of waiting them out:
  // how long until the restart (`restart`) or the grace timer fires, none
  // while it is not running; and firing it at the next iteration.
  std::optional<std::chrono::milliseconds> timer_remaining(bool restart) const;
  void expire_timer(bool restart);

private:
  HudHost(std::vector<std::string> argv, std::uint64_t grace_ms, GMainLoop* loop);

  void perform(const SupervisorEffect& effect);
  void call_daemon(const char* method);
  void spawn_hud();
  unsigned int start_timer(std::uint64_t ms, SupervisorEvent event);
  static void cancel_timer(unsigned int& id);

  std::vector<std::string> argv_;
  std::int64_t started_us_;
  HudSupervisor supervisor_;
  Ref<GMainLoop> loop_;
  Ref<GDBusConnection> connection_;
  Ref<GSubprocess> child_;
  unsigned int restart_timer_ = 0;
  unsigned int grace_timer_ = 0;
  bool quitting_ = false;
  unsigned int name_watch_ = 0;
  std::unique_ptr<DisplayWatch> display_;
  unsigned int display_source_ = 0;
  std::uint64_t signals_seen_ = 0; // bit n - 1 for signal n
};

// The whole program: reads the session and the settings, builds the HUD
// command (or writes "nothing to host: {}"), runs the main loop until the
// session ends. Always returns 0.
int run_hud_host();

} // namespace vesk
