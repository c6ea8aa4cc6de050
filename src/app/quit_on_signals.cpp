// The application's answer to SIGTERM, SIGINT and SIGHUP.
#include "app/quit_on_signals.hpp"

#include "adapters/privileged_exchange.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <limits>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk {
namespace {

// A prompt left on screen would outlive the process and still change the
// system when answered, with no window left to say so.
void end_waiting_prompts_and_say_so() {
  const std::size_t ended = end_waiting_prompts();
  if (ended == 0)
    return;
  const std::string line =
      ended == 1 ? std::string("forced end: closed the administrator prompt still waiting for an "
                               "answer; its change was not made")
                 : fmt::format("forced end: closed {} administrator prompts still waiting for an "
                               "answer; their changes were not made",
                               ended);
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, "%s", line.c_str());
}

// Leaves through _exit, so no atexit handler or static destructor runs; stdio buffers would be
// lost too, hence the explicit flushes. SIGTERM (15) gives status 143.
[[noreturn]] void end_at_once(int signal) {
  end_waiting_prompts_and_say_so();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(128 + signal);
}

} // namespace

QuitOnSignals::QuitOnSignals(GApplication* application, std::chrono::milliseconds limit)
    : application_(application),
      limit_(limit), sources_{{this, SIGTERM, 0}, {this, SIGINT, 0}, {this, SIGHUP, 0}} {
  // Each source gets a pointer into sources_ as its data, so this object must stay at one address
  // while they are installed.
  for (Source& source : sources_)
    source.id = g_unix_signal_add(source.signal, on_signal, &source);
}

QuitOnSignals::~QuitOnSignals() {
  if (limit_source_)
    g_source_remove(limit_source_);
  for (Source& source : sources_)
    if (source.id)
      g_source_remove(source.id);
}

gboolean QuitOnSignals::on_signal(gpointer data) {
  const Source& source = *static_cast<Source*>(data);
  QuitOnSignals& owner = *source.owner;
  // Any of the three signals counts as the second: SIGTERM followed by SIGINT exits with 130.
  if (owner.first_signal_ != 0)
    end_at_once(source.signal);
  owner.first_signal_ = source.signal;
  // Clamped to what g_timeout_add accepts: 30000 passes unchanged, a negative limit becomes 0, and
  // one above the guint range becomes its maximum.
  const auto milliseconds = std::min<std::chrono::milliseconds::rep>(
      owner.limit_.count(), std::numeric_limits<guint>::max());
  owner.limit_source_ =
      g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(milliseconds, 0)),
                    on_limit, &owner);
  // The timer is already armed here, so the limit holds even when the application is gone and
  // there is nothing to activate.
  if (Ref<GApplication> application = owner.application_.get())
    g_action_group_activate_action(G_ACTION_GROUP(application.get()), "quit", nullptr);
  // Keeping the source lets a second signal arrive here and keeps its id valid for the destructor
  // to remove.
  return G_SOURCE_CONTINUE;
}

// Never returns, so limit_source_ needs no reset after the timer fires.
gboolean QuitOnSignals::on_limit(gpointer data) {
  end_at_once(static_cast<QuitOnSignals*>(data)->first_signal_);
}

} // namespace vesk
