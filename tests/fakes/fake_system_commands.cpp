// The systemctl and pkexec scripts of the tests.
#include "fake_system_commands.hpp"

namespace vesk::test {

// Scripts written into a bin directory stand in for systemctl and pkexec, and tests steer and
// observe them through files. The systemctl script checks marker files beside that directory on
// each run, so its behaviour changes without a rewrite; pkexec is steered by rewriting its closing
// commands and read back from two output files.
FakeSystemctl::FakeSystemctl(const std::filesystem::path& bin, const std::filesystem::path& log)
    : fails_(bin.parent_path() / "systemctl.fails"), hold_(bin.parent_path() / "systemctl.hold"),
      daemon_(bin.parent_path() / "systemctl.daemon"), log_env_("FAKE_SYSTEMCTL_LOG", log.string()),
      fails_env_("FAKE_SYSTEMCTL_FAILS", fails_.string()),
      hold_env_("FAKE_SYSTEMCTL_HOLD", hold_.string()),
      daemon_env_("FAKE_SYSTEMCTL_DAEMON", daemon_.string()) {
  // The hold loop comes before the failure check, so fail(true) during a hold still makes the
  // waiting run exit 5. A failing run exits before the signal is sent.
  write_script(
      bin / "systemctl",
      "echo \"systemctl $*\" >>\"$FAKE_SYSTEMCTL_LOG\"\n"
      "while [ -e \"$FAKE_SYSTEMCTL_HOLD\" ]; do sleep 0.01; done\n"
      "if [ -e \"$FAKE_SYSTEMCTL_FAILS\" ]; then\n"
      "  echo 'Failed to restart drup.vesk.vesk.service: Unit not found.' >&2\n"
      "  exit 5\n"
      "fi\n"
      "[ -e \"$FAKE_SYSTEMCTL_DAEMON\" ] && kill -USR1 \"$(cat \"$FAKE_SYSTEMCTL_DAEMON\")\"\n"
      "exit 0\n");
}

void FakeSystemctl::fail(bool failing) {
  if (failing)
    write_file(fails_, "");
  else
    std::filesystem::remove(fails_);
}

void FakeSystemctl::hold() {
  write_file(hold_, "");
}

void FakeSystemctl::release() {
  std::filesystem::remove(hold_);
}

void FakeSystemctl::restart_daemon(const std::string& pid) {
  write_file(daemon_, pid);
}

FakePkexec::FakePkexec(const std::filesystem::path& bin, const std::filesystem::path& dir)
    : script_(bin / "pkexec"), dir_(dir),
      log_env_("FAKE_PKEXEC_LOG", (dir / "pkexec.log").string()),
      env_env_("FAKE_PKEXEC_ENV", (dir / "pkexec.env").string()) {
  set_tail("\"$@\"\n");
}

void FakePkexec::set_tail(const std::string& tail) {
  // The brackets keep argument boundaries visible: `a` and `b c` give "<a><b c>". The tail comes
  // last, so it decides the exit status.
  write_script(script_, "for a in \"$@\"; do printf '<%s>' \"$a\"; done >\"$FAKE_PKEXEC_LOG\"\n"
                        "env >\"$FAKE_PKEXEC_ENV\"\n"
                        "echo 'pkexec: a line of its own' >&2\n" +
                            tail);
}

std::string FakePkexec::arguments() const {
  return read_file(dir_ / "pkexec.log");
}

std::string FakePkexec::environment() const {
  return read_file(dir_ / "pkexec.env");
}

} // namespace vesk::test
