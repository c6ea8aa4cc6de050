// Cancels a privileged run whose pkexec runs as another user, from a
// process without the capability to signal it, and reports the outcome.
#include "refused_kill_helper.hpp"

#include "adapters/privileged_exchange.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "plan_records.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

bool file_exists(const std::filesystem::path& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

void write_executable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  g_chmod(path.c_str(), 0755);
}

// A directory that user 65534 may use, outside the test's private one,
// holding copies of the programs it runs. The gate opens whatever happens,
// so that the child never outlives us.
struct SharedDir {
  std::filesystem::path path;
  SharedDir() {
    std::string pattern = "/tmp/vesk-refused-pkexec-XXXXXX";
    if (!g_mkdtemp(pattern.data()))
      return;
    path = pattern;
    g_chmod(path.c_str(), 0777);
    std::filesystem::create_directory(path / "bin");
    g_chmod((path / "bin").c_str(), 0755);
  }
  ~SharedDir() {
    if (path.empty())
      return;
    std::ofstream(path / "gate").put('\n');
    // drup leaves within its next poll of the gate.
    iterate_until([&] { return !file_exists(path / "waiting"); });
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

int run_helper_in(const SharedDir& dir) {
  std::printf("kill capability: %s\n", may_kill_anything() ? "present" : "absent");

  const char* built = std::getenv("VESK_CONFIG_BINARY");
  std::error_code copy_error;
  if (!built || !std::filesystem::copy_file(built, dir.path / "vesk-config", copy_error)) {
    std::puts("could not copy vesk-config");
    return 1;
  }
  g_chmod((dir.path / "vesk-config").c_str(), 0755);
  // pkexec's own process ends up running as another user, as the real one
  // runs as root.
  write_executable(
      dir.path / "bin" / "pkexec",
      "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- \"$@\"\n");
  write_executable(
      dir.path / "bin" / "drup",
      "#!/bin/sh\nd=$(dirname \"$0\")/..\n"
      "touch \"$d/waiting\" \"$d/started\"; i=0\n"
      "while [ ! -e \"$d/gate\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
      "rm -f \"$d/waiting\"; echo \"restarted $2 as $(id -u)\"\n");
  const std::string path = (dir.path / "bin").string() + ":" + g_getenv("PATH");
  g_setenv("PATH", path.c_str(), TRUE);

  CancellationToken token;
  std::optional<PlanOutcome> outcome;
  TaskScope scope;
  scope.spawn(
      [](std::string own, CancellationToken t, std::optional<PlanOutcome>* out) -> Task<void> {
        // Named, not built inside `co_await`: g++ 12 would destroy them twice.
        std::vector<CommandRequest> plan{{"drup", {"restart", "vesk"}}};
        std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
        out->emplace(co_await run_privileged_plan(std::move(own), std::move(runner),
                                                  std::move(plan), PlanMode::Apply, std::move(t)));
      }((dir.path / "vesk-config").string(), token, &outcome));

  if (!iterate_until([&] { return file_exists(dir.path / "started") || outcome; })) {
    std::puts("drup never started");
  } else if (!outcome) {
    token.cancel();
    // The runner clears the token once its kill was refused.
    iterate_until([&] { return !token.is_cancelled() || outcome; });
    std::ofstream(dir.path / "gate").put('\n');
    iterate_until([&] { return outcome.has_value(); });
  }
  if (!outcome) {
    std::puts("the run never ended");
    return 1;
  }
  if (*outcome)
    std::printf("outcome: %s\n", write_plan_results(**outcome).value_or("unwritable").c_str());
  else
    std::printf("outcome: %s\n", outcome->error().error.message().c_str());
  std::printf("token: %s\n", token.is_cancelled() ? "cancelled" : "not cancelled");
  return 0;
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
