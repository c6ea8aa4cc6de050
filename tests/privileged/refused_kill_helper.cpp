// The privileged program's refused-kill helper mode: runs a one-operation
// plan through a fake pkexec that turns itself into user 65534 before it
// runs the built vesk-config, whose fake drup waits for a gate; cancels the
// run while drup waits, then opens the gate, and prints the outcome and
// whether the token reads cancelled.
#include "refused_kill.hpp"

#include "adapters/privileged_exchange.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "plans/plan_records.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::test {
namespace {

void write_executable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  g_chmod(path.c_str(), 0755);
}

// The shared directory also holds copies of the programs that user 65534
// runs.
int run_helper_in(const SharedGateDir& dir) {
  std::filesystem::create_directory(dir.path() / "bin");
  g_chmod((dir.path() / "bin").c_str(), 0755);
  const char* built = std::getenv("VESK_CONFIG_BINARY");
  std::error_code copy_error;
  if (!built || !std::filesystem::copy_file(built, dir.path() / "vesk-config", copy_error)) {
    std::puts("could not copy vesk-config");
    return 1;
  }
  g_chmod((dir.path() / "vesk-config").c_str(), 0755);
  // pkexec's own process ends up running as another user, as the real one
  // runs as root.
  write_executable(
      dir.path() / "bin" / "pkexec",
      "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- \"$@\"\n");
  write_executable(
      dir.path() / "bin" / "drup",
      "#!/bin/sh\nd=$(dirname \"$0\")/..\n"
      "touch \"$d/waiting\" \"$d/started\"; i=0\n"
      "while [ ! -e \"$d/gate\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
      "rm -f \"$d/waiting\"; echo \"restarted $2 as $(id -u)\"\n");
  const std::string path = (dir.path() / "bin").string() + ":" + g_getenv("PATH");
  g_setenv("PATH", path.c_str(), TRUE);

  CancellationToken token;
  std::optional<PlanOutcome> outcome;
  TaskScope scope;
  scope.spawn(
      [](std::string own, CancellationToken t, std::optional<PlanOutcome>* out) -> Task<void> {
        // Named locals, not built inside the co_await (see async/task.hpp).
        std::vector<CommandRequest> plan{{"drup", {"restart", "vesk"}}};
        std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
        out->emplace(co_await run_privileged_plan(std::move(own), std::move(runner),
                                                  std::move(plan), PlanMode::Apply, std::move(t)));
      }((dir.path() / "vesk-config").string(), token, &outcome));

  if (!cancel_while_child_waits(
          dir, token, [&] { return outcome.has_value(); }, "drup never started"))
    return 1;
  if (*outcome)
    std::printf("outcome: %s\n", write_plan_results(**outcome).value_or("unwritable").c_str());
  else
    std::printf("outcome: %s\n", outcome->error().error.message().c_str());
  std::printf("token: %s\n", token.is_cancelled() ? "cancelled" : "not cancelled");
  return 0;
}

} // namespace

int run_refused_kill_helper() {
  return run_with_shared_gate_dir("vesk-refused-pkexec", run_helper_in);
}

} // namespace vesk::test
