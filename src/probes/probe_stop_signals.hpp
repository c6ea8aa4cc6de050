// What a probe that writes to the desktop does when it is told to stop: a
// terminal's Ctrl+C (SIGINT), a kill (SIGTERM) or a closed terminal (SIGHUP)
// puts back what it recorded before the process ends.
#pragma once

#include <functional>

#include <glib.h>

namespace vesk {

// While it lives, the three signals no longer end the process at once: GLib
// sources on the default main context take them, and the next iteration of
// that context (every wait and pump of a probe turns it) runs `put_back` and
// then ends the process with 128 plus the signal's number: 130, 143 or 129.
// Nothing of the probe's own runs after `put_back`: no destructor, no later
// check. Main thread; one at a time.
class ProbeStopSignals {
public:
  explicit ProbeStopSignals(std::function<void()> put_back);
  ~ProbeStopSignals();
  ProbeStopSignals(const ProbeStopSignals&) = delete;
  ProbeStopSignals& operator=(const ProbeStopSignals&) = delete;

private:
  static gboolean on_signal(gpointer data);

  struct Source {
    ProbeStopSignals* owner;
    int signal;
    guint id;
  };
  std::function<void()> put_back_;
  Source sources_[3];
};

} // namespace vesk
