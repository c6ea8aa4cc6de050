// The systemctl and pkexec scripts of the tests.
#include "fake_system_commands.hpp"

namespace vesk::test {

FakeSystemctl::FakeSystemctl(const std::filesystem::path& bin, const std::filesystem::path& log)
    : fails_(bin.parent_path() / "systemctl.fails"), log_env_("FAKE_SYSTEMCTL_LOG", log.string()),
      fails_env_("FAKE_SYSTEMCTL_FAILS", fails_.string()) {
  write_script(bin / "systemctl",
               "echo \"systemctl $*\" >>\"$FAKE_SYSTEMCTL_LOG\"\n"
               "[ -e \"$FAKE_SYSTEMCTL_FAILS\" ] || exit 0\n"
               "echo 'Failed to restart drup.vesk.vesk.service: Unit not found.' >&2\n"
               "exit 5\n");
}

void FakeSystemctl::fail(bool failing) {
  if (failing)
    write_file(fails_, "");
  else
    std::filesystem::remove(fails_);
}

FakePkexec::FakePkexec(const std::filesystem::path& bin, const std::filesystem::path& dir)
    : script_(bin / "pkexec"), dir_(dir),
      log_env_("FAKE_PKEXEC_LOG", (dir / "pkexec.log").string()),
      env_env_("FAKE_PKEXEC_ENV", (dir / "pkexec.env").string()) {
  set_tail("\"$@\"\n");
}

void FakePkexec::set_tail(const std::string& tail) {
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
