// Stand-ins for two of the system's commands, written as scripts into a
// test's bin directory (put it first on PATH with PathPrefix): systemctl,
// which logs its runs and fails on demand, and pkexec, which records how it
// was started and then runs its arguments as the current user.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <string>

namespace vesk::test {

// bin/systemctl appends "systemctl {arguments}" as one line to `log`, waits
// while it is held, signals the daemon it restarts (when one is named) and
// exits 0; after fail(true) it writes "Failed to restart
// drup.vesk.vesk.service: Unit not found." on standard error and exits 5.
// The paths reach the script through the environment variables
// FAKE_SYSTEMCTL_LOG, FAKE_SYSTEMCTL_FAILS, FAKE_SYSTEMCTL_HOLD and
// FAKE_SYSTEMCTL_DAEMON, set while the object lives.
class FakeSystemctl {
public:
  FakeSystemctl(const std::filesystem::path& bin, const std::filesystem::path& log);
  void fail(bool failing);
  // From hold() on, each run waits after its log line until release(): a
  // test looks at what happens while the daemon restarts.
  void hold();
  void release();
  // Each run sends SIGUSR1 to process `pid` (a scripted daemon's restart).
  void restart_daemon(const std::string& pid);

private:
  std::filesystem::path fails_;
  std::filesystem::path hold_;
  std::filesystem::path daemon_;
  ScopedEnv log_env_;
  ScopedEnv fails_env_;
  ScopedEnv hold_env_;
  ScopedEnv daemon_env_;
};

// bin/pkexec writes its arguments as "<a><b>…" to `dir`/pkexec.log and its
// environment (`env`) to `dir`/pkexec.env, writes "pkexec: a line of its
// own" on standard error, then runs the tail: by default its arguments
// ("$@"), so the built vesk-config runs the plan with whatever drup comes
// first on PATH; another tail stands for pkexec's own outcomes ("exit
// 126\n" is a dismissed prompt).
class FakePkexec {
public:
  FakePkexec(const std::filesystem::path& bin, const std::filesystem::path& dir);
  // Rewrites the script with another tail.
  void set_tail(const std::string& tail);
  // "<vesk-config><--apply-plan><[…]>" of the last run.
  std::string arguments() const;
  std::string environment() const;

private:
  std::filesystem::path script_;
  std::filesystem::path dir_;
  ScopedEnv log_env_;
  ScopedEnv env_env_;
};

} // namespace vesk::test
