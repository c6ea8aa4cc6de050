// Cancels a run whose child runs as another user, from a process without
// the capability to signal it, and reports how the run ended.
#include "refused_kill_helper.hpp"

#include "adapters/subprocess_command_runner.hpp"
#include "platform-core/text.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace vesk::test {
namespace {

// Whether CAP_KILL (bit 5) is in this process's effective set.
bool may_kill_anything() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("CapEff:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> 5) & 1;
  return true;
}

// Iterates the thread-default context until `done` or 20 s have passed.
bool iterate_until(const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  GMainContext* context = g_main_context_get_thread_default();
  while (!done()) {
    if (g_get_monotonic_time() >= end)
      return false;
    // A short source keeps the blocking iteration from outliving the deadline.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

bool exists(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

void touch(const std::string& path) {
  std::ofstream(path).put('\n');
}

// A directory that user 65534 may use, outside the test's private one.
// The gate opens whatever happens, so that the child never outlives us.
struct SharedDir {
  std::string path;
  SharedDir() {
    std::string pattern = "/tmp/vesk-refused-kill-XXXXXX";
    path = g_mkdtemp(pattern.data()) ? pattern : "";
    if (!path.empty())
      g_chmod(path.c_str(), 0777);
  }
  ~SharedDir() {
    if (path.empty())
      return;
    touch(path + "/gate");
    // The child leaves within its next poll of the gate.
    iterate_until([&] { return !exists(path + "/waiting"); });
    g_remove((path + "/waiting").c_str());
    g_remove((path + "/started").c_str());
    g_remove((path + "/gate").c_str());
    g_rmdir(path.c_str());
  }
};

int run_helper_in(const SharedDir& dir) {
  std::printf("kill capability: %s\n", may_kill_anything() ? "present" : "absent");

  // The child polls for the gate, for at most 20 s.
  const std::string script =
      "touch \"$1/waiting\" \"$1/started\"; i=0\n"
      "while [ ! -e \"$1/gate\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
      "rm -f \"$1/waiting\"; echo finished\n";
  CommandRequest request{"setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                          script, "sh", dir.path}};
  CancellationToken token;
  std::optional<CommandResult> result;
  TaskScope scope;
  scope.spawn(
      [](CommandRequest r, CancellationToken t, std::optional<CommandResult>* out) -> Task<void> {
        SubprocessCommandRunner runner;
        out->emplace(co_await runner.run_command(std::move(r), std::move(t)));
      }(request, token, &result));

  if (!iterate_until([&] { return exists(dir.path + "/started") || result; })) {
    std::puts("the child never started");
  } else if (!result) {
    token.cancel();
    // The runner clears the token once its kill was refused.
    iterate_until([&] { return !token.is_cancelled() || result; });
    touch(dir.path + "/gate");
    iterate_until([&] { return result.has_value(); });
  }
  if (result) {
    if (*result)
      std::printf("result: output %s %s\n", quote_literal((*result)->stdout).c_str(),
                  quote_literal((*result)->stderr).c_str());
    else
      std::printf("result: error %s\n", result->error().message().c_str());
    std::printf("token: %s\n", token.is_cancelled() ? "cancelled" : "not cancelled");
    return 0;
  }
  std::puts("the run never ended");
  return 1;
}

} // namespace

int run_refused_kill_helper() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  int status = 1;
  {
    SharedDir dir;
    if (dir.path.empty())
      std::puts("could not create a shared directory");
    else
      status = run_helper_in(dir);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return status;
}

} // namespace vesk::test
