// Turning the thread-default main context until a condition or until quiet.
#include "probes/main_loop_waits.hpp"

#include <glib.h>

namespace vesk {

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  GMainContext* context = g_main_context_ref_thread_default();
  const gint64 end = g_get_monotonic_time() + deadline.count() * 1000;
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(deadline.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  // Another thread or process (a server thread, a child writing a file) can
  // make `done` true without any source of this context firing: the ticker
  // wakes the blocking iteration every 5 ms so that `done` is looked at again.
  GSource* ticker = g_timeout_source_new(5);
  g_source_set_callback(
      ticker, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(ticker, context);
  bool ok = done();
  while (!ok && !expired && g_get_monotonic_time() < end) {
    g_main_context_iteration(context, TRUE);
    ok = done();
  }
  g_source_destroy(ticker);
  g_source_unref(ticker);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_unref(context);
  return ok;
}

void drain() {
  GMainContext* context = g_main_context_ref_thread_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
}

} // namespace vesk
