// The adapters program's refused-kill helper mode: runs a command whose
// child runs as user 65534 until a gate opens, cancels the run while the
// child waits, then opens the gate, and prints how the run ended and whether
// the token reads cancelled.
#include "refused_kill.hpp"

#include "adapters/subprocess_command_runner.hpp"
#include "platform-core/text.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace vesk::test {
namespace {

int run_helper_in(const SharedGateDir& dir) {
  // The child polls for the gate, for at most 20 s.
  const std::string script =
      "touch \"$1/waiting\" \"$1/started\"; i=0\n"
      "while [ ! -e \"$1/gate\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
      "rm -f \"$1/waiting\"; echo finished\n";
  CommandRequest request{"setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                          script, "sh", dir.path().string()}};
  CancellationToken token;
  std::optional<CommandResult> result;
  TaskScope scope;
  scope.spawn(
      [](CommandRequest r, CancellationToken t, std::optional<CommandResult>* out) -> Task<void> {
        SubprocessCommandRunner runner;
        out->emplace(co_await runner.run_command(std::move(r), std::move(t)));
      }(request, token, &result));

  if (!cancel_while_child_waits(
          dir, token, [&] { return result.has_value(); }, "the child never started"))
    return 1;
  if (*result)
    std::printf("result: output %s %s\n", quote_literal((*result)->stdout).c_str(),
                quote_literal((*result)->stderr).c_str());
  else
    std::printf("result: error %s\n", result->error().message().c_str());
  std::printf("token: %s\n", token.is_cancelled() ? "cancelled" : "not cancelled");
  return 0;
}

} // namespace

int run_refused_kill_helper() {
  return run_with_shared_gate_dir("vesk-refused-kill", run_helper_in);
}

} // namespace vesk::test
