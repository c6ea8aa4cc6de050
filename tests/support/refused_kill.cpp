// The shared parts of the refused-kill helper mode and of the tests that
// start it.
#include "refused_kill.hpp"

#include "child_process.hpp"
#include "platform-core/glib_ptr.hpp"
#include "test_support.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>
#include <fstream>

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

bool file_exists(const std::filesystem::path& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

} // namespace

HelperRun run_refused_kill_child() {
  HelperRun run;
  GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
  if (!self) {
    run.spawn_error = "cannot read /proc/self/exe";
    return run;
  }
  // With a deadline: a run that hangs on a child it may not kill fails the
  // test with what the helper printed.
  const ChildRun child =
      run_child({"/usr/bin/setpriv", "--bounding-set=-kill", "--inh-caps=-kill",
                 "--ambient-caps=-kill", "--", self.str()},
                {.env = {{helper_mode_variable, std::string(refused_kill_mode)}}});
  run.spawned = true;
  run.out = child.out;
  run.err = child.err;
  // A wait status as waitpid gives it: the exit status in the second byte,
  // or SIGKILL's number for a child killed at its deadline.
  run.wait_status = child.exit_status ? *child.exit_status << 8 : SIGKILL;
  return run;
}

SharedGateDir::SharedGateDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!g_mkdtemp(pattern.data()))
    return;
  path_ = pattern;
  g_chmod(path_.c_str(), 0777);
}

SharedGateDir::~SharedGateDir() {
  if (path_.empty())
    return;
  open_gate();
  // The child leaves within its next poll of the gate.
  iterate_until([&] { return !file_exists(path_ / "waiting"); });
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void SharedGateDir::open_gate() const {
  std::ofstream(path_ / "gate").put('\n');
}

int run_with_shared_gate_dir(const char* prefix,
                             const std::function<int(const SharedGateDir&)>& body) {
  PrivateContext context;
  SharedGateDir dir(prefix);
  if (dir.path().empty()) {
    std::puts("could not create a shared directory");
    return 1;
  }
  std::printf("kill capability: %s\n", may_kill_anything() ? "present" : "absent");
  return body(dir);
}

bool cancel_while_child_waits(const SharedGateDir& dir, const CancellationToken& token,
                              const std::function<bool()>& ended, const char* never_started) {
  if (!iterate_until([&] { return file_exists(dir.path() / "started") || ended(); })) {
    std::puts(never_started);
  } else if (!ended()) {
    token.cancel();
    iterate_until([&] { return !token.is_cancelled() || ended(); });
    dir.open_gate();
    iterate_until(ended);
  }
  if (ended())
    return true;
  std::puts("the run never ended");
  return false;
}

} // namespace vesk::test
