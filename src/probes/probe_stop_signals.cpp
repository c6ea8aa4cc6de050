// The probes' answer to SIGINT, SIGTERM and SIGHUP.
#include "probes/probe_stop_signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace vesk {

ProbeStopSignals::ProbeStopSignals(std::function<void()> put_back)
    : put_back_(std::move(put_back)), sources_{{this, SIGINT, 0},
                                               {this, SIGTERM, 0},
                                               {this, SIGHUP, 0}} {
  for (Source& source : sources_)
    source.id = g_unix_signal_add(source.signal, on_signal, &source);
}

ProbeStopSignals::~ProbeStopSignals() {
  for (Source& source : sources_)
    if (source.id)
      g_source_remove(source.id);
}

gboolean ProbeStopSignals::on_signal(gpointer data) {
  const Source& source = *static_cast<Source*>(data);
  source.owner->put_back_();
  // The frames below this call belong to a probe that must not go on; the
  // report lines written so far are flushed, the rest is left to the system.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(128 + source.signal);
}

} // namespace vesk
