// What vesk-config does when it is told to stop (a logout's SIGTERM, a
// terminal's Ctrl+C or SIGINT, a closed terminal's SIGHUP): it quits as
// app.quit does, so that work which outlives its window (a model switch, a
// privileged apply) still ends as it should, and ends at once only when told
// twice or when that work takes too long.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <chrono>

namespace vesk {

// While it lives, SIGTERM, SIGINT and SIGHUP no longer end the process at
// once: GLib sources on the default main context take them, so nothing
// runs inside the signal handler itself. The first one activates the
// application's "quit" action (every window through its close request; the
// holds of running work are kept, and the process ends when the last goes)
// and starts a timer of `limit`. A second signal of the three, or the timer
// running out, ends the process at once with 128 plus that signal's number
// (the first one's for the timer): the pkexec prompts still waiting for an
// answer are closed first (end_waiting_prompts, with a message in the log
// saying so), then standard output and error are flushed; nothing else of
// the program runs then. Destroying the object
// removes the sources and the timer, and GLib gives the signals back their
// default action. The application is held weakly. Main thread; one at a
// time.
class QuitOnSignals {
public:
  static constexpr std::chrono::milliseconds default_limit = std::chrono::seconds(30);

  explicit QuitOnSignals(GApplication* application,
                         std::chrono::milliseconds limit = default_limit);
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
  struct Source {
    QuitOnSignals* owner;
    int signal;
    guint id;
  };

  static gboolean on_signal(gpointer data);
  static gboolean on_limit(gpointer data);

  WeakRef<GApplication> application_;
  std::chrono::milliseconds limit_;
  int first_signal_ = 0; // none yet
  guint limit_source_ = 0;
  Source sources_[3];
};

} // namespace vesk
