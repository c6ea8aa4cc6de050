// Builds the thread's platform on the main thread and on a second thread and
// prints what each got, with the warnings logged on the way, so that a test
// can look at a fresh process's per-thread platforms and warnings.
#include "platform/platform.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"

#include <glib.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Warnings of the application's domain become "warning: {message}" lines on
// standard output, in order with the report lines.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  std::string domain, message;
  for (gsize i = 0; i < n; ++i) {
    const std::string key = fields[i].key;
    if (fields[i].length >= 0)
      continue;
    if (key == "GLIB_DOMAIN")
      domain = static_cast<const char*>(fields[i].value);
    else if (key == "MESSAGE")
      message = static_cast<const char*>(fields[i].value);
  }
  if (domain == "vesk-config" && (level & G_LOG_LEVEL_WARNING)) {
    std::printf("warning: %s\n", message.c_str());
    std::fflush(stdout);
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

const char* shortcuts_kind(const vesk::Platform& platform) {
  if (!platform.shortcuts())
    return "none";
  if (dynamic_cast<vesk::XfceShortcuts*>(platform.shortcuts().get()))
    return "xfce";
  return "other";
}

// Two calls, with the environment changed between them: the second must give
// the same platform all the same.
const vesk::Platform* report(const char* thread) {
  std::shared_ptr<vesk::Platform> first = vesk::current_platform();
  g_setenv("VESK_PLATFORM", "gnome", TRUE);
  std::shared_ptr<vesk::Platform> second = vesk::current_platform();
  std::printf("%s: profile=%s shortcuts=%s components=%zu same=%s\n", thread,
              std::string(vesk::profile_name(first->profile())).c_str(), shortcuts_kind(*first),
              first->components()->components().size(), first == second ? "yes" : "no");
  std::fflush(stdout);
  return first.get();
}

} // namespace

int main() {
  g_log_set_writer_func(write_log, nullptr, nullptr);
  const std::string original = g_getenv("VESK_PLATFORM") ? g_getenv("VESK_PLATFORM") : "";
  const vesk::Platform* main_platform = report("main");
  if (original.empty())
    g_unsetenv("VESK_PLATFORM");
  else
    g_setenv("VESK_PLATFORM", original.c_str(), TRUE);
  const vesk::Platform* worker_platform = nullptr;
  std::thread worker([&] { worker_platform = report("worker"); });
  worker.join();
  std::printf("threads share a platform: %s\n", main_platform == worker_platform ? "yes" : "no");
  return 0;
}
