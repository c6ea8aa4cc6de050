// The HUD host's sources and effects on the default main context.
#include "hud_host/hud_host.hpp"

#include "hud_host/hud_command.hpp"
#include "platform-core/dictation_daemon.hpp"
#include "platform-core/session.hpp"

#include <glib-unix.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk {
namespace {

using WeakHost = std::weak_ptr<HudHost>;

// Keeps a HUD child process in step with the dictation daemon, the display and termination
// signals. GLib callbacks turn bus name changes, signals, display loss, timers and child exits
// into SupervisorEvents; apply passes each to the supervisor, and perform carries out the effects
// it returns. Callback data holds weak references, so a pending source neither keeps the host
// alive nor reaches a destroyed one. A signal or the loss of the display sets quitting_, after
// which apply ends the main loop once the supervisor is neither Running nor Stopping.
void delete_weak_host(gpointer data) {
  delete static_cast<WeakHost*>(data);
}

// Null once the host is destroyed; otherwise the result keeps it alive until the callback is done
// with it.
std::shared_ptr<HudHost> lock_host(gpointer data) {
  return static_cast<WeakHost*>(data)->lock();
}

// A timer's owner and the event it raises when it fires.
struct TimerHook {
  WeakHost host;
  SupervisorEvent event;
  // A member pointer instead of an address, so that the field is reached only through a locked
  // host.
  unsigned int HudHost::*id;
};

// GLib passes a signal callback its data but not the signal's number, so each signal gets its own
// hook.
struct SignalHook {
  WeakHost host;
  int signal_number;
};

} // namespace

void write_host_line(std::string_view text) {
  std::string line = fmt::format("vesk-hud-host: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

HudHost::HudHost(std::vector<std::string> argv, std::uint64_t grace_ms, GMainLoop* loop)
    : argv_(std::move(argv)), started_us_(g_get_monotonic_time()), supervisor_(grace_ms),
      loop_(retain(loop)) {}

// The host has to be owned by a shared_ptr before a watch or timer is set up: weak_from_this would
// otherwise be empty and the callbacks would drop their events.
std::shared_ptr<HudHost> HudHost::create(std::vector<std::string> argv, std::uint64_t grace_ms,
                                         GMainLoop* loop) {
  return std::shared_ptr<HudHost>(new HudHost(std::move(argv), grace_ms, loop));
}

// Runs before the members are destroyed, so the display source is removed before display_ closes
// its descriptor. The signal sources stay, and their hooks then find no host.
HudHost::~HudHost() {
  if (name_watch_)
    g_bus_unwatch_name(name_watch_);
  cancel_timer(restart_timer_);
  cancel_timer(grace_timer_);
  cancel_timer(display_source_);
}

// Whole milliseconds since construction, rounded down: 1999 microseconds give 1. The monotonic
// clock keeps changes of the wall clock out of the supervisor's times.
std::uint64_t HudHost::now_ms() const {
  const std::int64_t elapsed = g_get_monotonic_time() - started_us_;
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) / 1000 : 0;
}

void HudHost::watch_daemon() {
  name_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, dictation_daemon::bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* connection, const char*, const char*, gpointer data) {
        if (auto host = lock_host(data))
          host->daemon_appeared(connection);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        if (auto host = lock_host(data))
          host->daemon_vanished();
      },
      new WeakHost(weak_from_this()), delete_weak_host);
}

void HudHost::install_signal_handlers() {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // Never removed: the hook lives as long as the process.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal_number,
        [](gpointer data) -> gboolean {
          auto* hook = static_cast<SignalHook*>(data);
          if (auto host = hook->host.lock())
            host->signal_received(hook->signal_number);
          // The source stays installed so that a repeated signal still arrives here, where
          // signal_received ignores it.
          return G_SOURCE_CONTINUE;
        },
        new SignalHook{weak_from_this(), signal_number},
        [](gpointer data) { delete static_cast<SignalHook*>(data); });
  }
}

void HudHost::watch_display(std::unique_ptr<DisplayWatch> watch) {
  if (!watch)
    return;
  display_ = std::move(watch);
  display_source_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, display_->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
      [](int, GIOCondition condition, gpointer data) -> gboolean {
        auto host = lock_host(data);
        if (!host)
          return G_SOURCE_REMOVE;
        // An error or hang-up settles it without a read. For plain input check_display_gone also
        // consumes data; left unread, it would keep the descriptor ready and wake the loop again
        // and again.
        const bool gone =
            (condition & (G_IO_ERR | G_IO_HUP)) != 0 || host->display_->check_display_gone();
        if (!gone)
          return G_SOURCE_CONTINUE;
        // The source goes away with this return; forget its id first.
        host->display_source_ = 0;
        host->display_gone();
        return G_SOURCE_REMOVE;
      },
      new WeakHost(weak_from_this()), delete_weak_host);
}

void HudHost::daemon_appeared(GDBusConnection* connection) {
  // Once shutdown has begun, a daemon that appears must not set off a new start.
  if (quitting_)
    return;
  // Stored before the event is applied, because a RegisterClient effect calls the daemon over this
  // connection.
  connection_ = retain(connection);
  apply(SupervisorEvent::daemon_appeared());
}

void HudHost::daemon_vanished() {
  // The stored connection stays until the next appearance replaces it.
  apply(SupervisorEvent::daemon_vanished());
}

void HudHost::signal_received(int signal_number) {
  // One bit per signal number, so SIGTERM (15) uses bit 14. A second SIGTERM is dropped, but a
  // SIGINT after it still raises another shutdown event.
  const std::uint64_t bit = std::uint64_t{1} << (signal_number - 1);
  if (signals_seen_ & bit)
    return;
  signals_seen_ |= bit;
  // Set before apply, which reads it at its end and may quit the loop within this same call.
  quitting_ = true;
  apply(SupervisorEvent::shutdown());
}

void HudHost::display_gone() {
  write_host_line("the display is gone; the session has ended");
  quitting_ = true;
  apply(SupervisorEvent::shutdown());
}

void HudHost::child_ended(GSubprocess* which) {
  // Only the current child counts; a report about another process object is ignored.
  if (!child_ || child_.get() != which)
    return;
  // child_ is emptied before the event is applied, so effects cannot signal the ended process and
  // a new spawn can fill the field.
  Ref<GSubprocess> ended = std::move(child_);
  std::optional<int> code;
  // The exit status may be read only after a normal exit; a child killed by a signal leaves code
  // empty.
  if (g_subprocess_get_if_exited(ended))
    code = g_subprocess_get_exit_status(ended);
  apply(SupervisorEvent::child_exited(code, now_ms()));
}

void HudHost::apply(const SupervisorEvent& event) {
  // The decision is taken first; effects run after it and may apply further
  // events of their own.
  const std::vector<SupervisorEffect> effects = supervisor_.handle(event);
  for (const SupervisorEffect& effect : effects)
    perform(effect);
  // Read after the effects, since a Spawn effect applies further events from within the loop
  // above. While a child is Running or Stopping the main loop goes on, so that its exit and the
  // grace timer can still be handled.
  const auto phase = supervisor_.phase().kind;
  if (quitting_ && phase != SupervisorPhase::Kind::Running &&
      phase != SupervisorPhase::Kind::Stopping)
    g_main_loop_quit(loop_);
}

void HudHost::perform(const SupervisorEffect& effect) {
  using Kind = SupervisorEffect::Kind;
  switch (effect.kind) {
  case Kind::RegisterClient:
    call_daemon(dictation_daemon::register_client);
    break;
  case Kind::UnregisterClient:
    call_daemon(dictation_daemon::unregister_client);
    break;
  case Kind::Spawn:
    spawn_hud();
    break;
  case Kind::Terminate:
    // The child may already have ended, in which case there is nothing to signal.
    if (child_)
      g_subprocess_send_signal(child_, SIGTERM);
    break;
  case Kind::Kill:
    // SIGTERM leaves the HUD a chance to clean up; this forced exit does not.
    if (child_)
      g_subprocess_force_exit(child_);
    break;
  case Kind::StartRestartTimer:
    // The old source has to go before its id is overwritten, or it would still fire and could no
    // longer be cancelled.
    cancel_timer(restart_timer_);
    restart_timer_ = start_timer(effect.ms, SupervisorEvent::restart_due());
    break;
  case Kind::StartGraceTimer:
    cancel_timer(grace_timer_);
    grace_timer_ = start_timer(effect.ms, SupervisorEvent::grace_expired());
    break;
  case Kind::CancelRestartTimer:
    cancel_timer(restart_timer_);
    break;
  case Kind::CancelGraceTimer:
    cancel_timer(grace_timer_);
    break;
  case Kind::Log:
    if (effect.gave_up)
      write_host_line("the HUD keeps failing; giving up until the daemon restarts");
    else
      write_host_line(fmt::format("the HUD exited {}: this session cannot host it; not starting "
                                  "it again",
                                  hud_exit_unsupported_session));
    break;
  }
}

void HudHost::call_daemon(const char* method) {
  // Without a connection the daemon was never seen: nothing to tell it.
  if (!connection_)
    return;
  ErrorSlot error;
  // Blocks the main loop for at most 2000 ms, so the effects that follow wait for the answer. A
  // failure is only logged; the supervisor gets no event for it.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, dictation_daemon::bus_name, dictation_daemon::object_path,
      dictation_daemon::interface_name, method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, error.out());
  if (reply)
    g_variant_unref(reply);
  else
    write_host_line(fmt::format("{} failed: {}", method, error.take().message));
}

void HudHost::spawn_hud() {
  // The pointers borrow from argv_, which outlives the call; the list must end in a null.
  std::vector<const char*> argv;
  for (const std::string& arg : argv_)
    argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  ErrorSlot error;
  Ref<GSubprocess> child =
      adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, error.out()));
  if (!child) {
    // front() relies on a non-empty command; build_hud_command returns at least three entries when
    // it succeeds.
    write_host_line(fmt::format("cannot start {}: {}", argv_.front(), error.take().message));
    apply(SupervisorEvent::spawn_failed(now_ms()));
    return;
  }
  // Set before the spawned event, whose effects may need to signal this child.
  child_ = child;
  apply(SupervisorEvent::spawned(now_ms()));
  // Completion is delivered by the main loop, so child_ended cannot come before the spawned event
  // above.
  g_subprocess_wait_async(
      child, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // A failed wait is treated like an ended one; its error says nothing
        // the exit status would not.
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        if (auto host = lock_host(data))
          host->child_ended(G_SUBPROCESS(source));
        // An async callback has no destroy function; it runs once and frees its own data, whether
        // or not the host still exists.
        delete_weak_host(data);
      },
      new WeakHost(weak_from_this()));
}

// Picks the field the hook clears on firing: RestartDue means restart_timer_, other events
// grace_timer_. The caller must store the returned id in that same field.
unsigned int HudHost::start_timer(std::uint64_t ms, SupervisorEvent event) {
  unsigned int HudHost::*id = event.kind == SupervisorEvent::Kind::RestartDue
                                  ? &HudHost::restart_timer_
                                  : &HudHost::grace_timer_;
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, timer_interval_ms(ms),
      [](gpointer data) -> gboolean {
        auto* hook = static_cast<TimerHook*>(data);
        if (auto host = hook->host.lock()) {
          (*host).*(hook->id) = 0;
          // The id is cleared before this call, because the event's effects may cancel or restart
          // the same timer: a stale id would be removed twice, and clearing afterwards would lose
          // a new one.
          host->apply(hook->event);
        }
        return G_SOURCE_REMOVE;
      },
      new TimerHook{weak_from_this(), event, id},
      [](gpointer data) { delete static_cast<TimerHook*>(data); });
}

// Empty when the timer is not running. Rounds down, so 1500999 microseconds left give 1500 ms; an
// overdue timer gives 0.
std::optional<std::chrono::milliseconds> HudHost::timer_remaining(bool restart) const {
  const unsigned int id = restart ? restart_timer_ : grace_timer_;
  GSource* source = id ? g_main_context_find_source_by_id(nullptr, id) : nullptr;
  if (!source)
    return std::nullopt;
  const gint64 left_us = g_source_get_ready_time(source) - g_get_monotonic_time();
  return std::chrono::milliseconds(std::max<gint64>(left_us, 0) / 1000);
}

// Makes a running timer due without calling its hook; the event comes through the main loop as
// usual. Does nothing when the timer is not set.
void HudHost::expire_timer(bool restart) {
  // A timeout source is ready from its ready time on; 0 is always past.
  if (const unsigned int id = restart ? restart_timer_ : grace_timer_)
    if (GSource* source = g_main_context_find_source_by_id(nullptr, id))
      g_source_set_ready_time(source, 0);
}

// Zeroes the caller's field as it takes the id, so cancelling twice or cancelling an unset timer
// does nothing.
void HudHost::cancel_timer(unsigned int& id) {
  if (const unsigned int taken = std::exchange(id, 0))
    g_source_remove(taken);
}

int run_hud_host() {
  const SessionEnvironment env = read_session_environment();
  const SessionKind kind = classify_session(env).kind;
  auto command = build_hud_command(kind, HudCommandInputs::from_environment());
  if (!command) {
    write_host_line(fmt::format("nothing to host: {}", command.error()));
    // Having nothing to host ends the process with success, not with a failure status.
    return 0;
  }
  Ref<GMainLoop> loop = adopt(g_main_loop_new(nullptr, FALSE));
  const std::uint64_t grace_ms = parse_grace_ms(std::getenv("VESK_HUD_HOST_GRACE_MS"));
  std::shared_ptr<HudHost> host = HudHost::create(std::move(*command), grace_ms, loop);
  // These calls only set up sources; their callbacks run once the loop below does.
  host->watch_daemon();
  host->install_signal_handlers();
  host->watch_display(DisplayWatch::open(kind, env));
  g_main_loop_run(loop);
  return 0;
}

} // namespace vesk
