// A session of an unprivileged user for the tests that run the real
// im-config and ibus: a home and a system configuration directory of the
// test's own, the commands run as that user, and a real ibus-daemon of it.
// im-config run as root would write the machine's own choice, the
// system-wide xinputrc.
#pragma once

#include "../app/child_process.hpp"
#include "platform/host_environment.hpp"
#include "test_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::test {

// The user the commands run as when the tests run as root; any other user
// runs them as itself.
inline constexpr uid_t unprivileged_uid = 65534;

inline bool program_installed(const char* path) {
  return g_file_test(path, G_FILE_TEST_IS_EXECUTABLE);
}

// Whether a process named `name` runs with `uid` as its owner: one that
// has ended (a zombie init has not reaped yet) does not.
inline bool process_of(uid_t uid, const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name || process_has_ended(entry.path()))
      continue;
    struct stat status;
    if (lstat(entry.path().c_str(), &status) == 0 && status.st_uid == uid)
      return true;
  }
  return false;
}

// A session of one user in a directory that user can enter (the harness's
// own and the build tree may be closed to it): a home, an empty system
// configuration directory, a copy of the helper, and the real commands on
// PATH.
class UserSession {
public:
  UserSession() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(root_ / "xdg");
    if (as_other_user() && chown(home().c_str(), unprivileged_uid, unprivileged_uid) != 0)
      throw std::runtime_error("cannot give the home to the unprivileged user");
    helper_ = root_.stage_program(build_program("VESK_INPUT_METHOD_HELPER"));
  }
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  static bool as_other_user() { return geteuid() == 0; }
  static uid_t uid() { return as_other_user() ? unprivileged_uid : getuid(); }
  std::filesystem::path home() const { return root_ / "home"; }
  // The session's one system configuration directory (XDG_CONFIG_DIRS).
  std::filesystem::path system_config_dir() const { return root_ / "xdg"; }

  // `argv` run as the session's user, in its home, with only the session's
  // variables and `extra` ("NAME=VALUE").
  std::vector<std::string> command(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> full;
    if (as_other_user())
      full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(unprivileged_uid),
              "--regid=" + std::to_string(unprivileged_uid), "--clear-groups", "--"};
    full.insert(full.end(),
                {"/usr/bin/env", "-i", "--chdir=" + home().string(), "HOME=" + home().string(),
                 "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                 "XDG_CONFIG_DIRS=" + system_config_dir().string(), "PATH=/usr/bin:/bin",
                 "LANG=C.UTF-8"});
    full.insert(full.end(), extra.begin(), extra.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // Writes a file of the home as the user would: the user owns it.
  void write_home_file(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = home() / relative;
    write_file(path, content);
    if (as_other_user()) {
      for (std::filesystem::path p = path; p != home(); p = p.parent_path())
        if (chown(p.c_str(), unprivileged_uid, unprivileged_uid) != 0)
          ADD_FAILURE() << "cannot give " << p << " to the user";
    }
  }

  std::optional<std::string> read_home_file(const std::string& relative) const {
    const std::filesystem::path path = home() / relative;
    if (!std::filesystem::exists(path))
      return std::nullopt;
    return read_file(path);
  }

  // What the program's check and set-up say on `desktop` in this session.
  ChildRun set_up(const char* desktop, const std::vector<std::string>& variables) const {
    return run_child(command({helper_.string(), desktop}, variables));
  }

private:
  OpenTempDir root_{"vesk-im"};
  std::filesystem::path helper_;
};

// A real ibus-daemon of the session's user, without its panel, its emoji
// extension and its configuration service, ended with the test.
class IbusDaemon {
public:
  explicit IbusDaemon(const UserSession& session) {
    const std::vector<std::string> argv =
        session.command({"/usr/bin/ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                         "--config=disable"});
    std::vector<const char*> args;
    for (const std::string& arg : argv)
      args.push_back(arg.c_str());
    args.push_back(nullptr);
    ErrorSlot error;
    process_ =
        adopt(g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDERR_SILENCE, error.out()));
    if (!process_)
      throw std::runtime_error("cannot start ibus-daemon: " + error.take().message);
    // setpriv and env replace themselves, so the child becomes the daemon.
    const std::string comm =
        std::string("/proc/") + g_subprocess_get_identifier(process_) + "/comm";
    EXPECT_TRUE(iterate_until([&] {
      std::ifstream file(comm);
      std::string line;
      return std::getline(file, line) && line == "ibus-daemon";
    })) << "ibus-daemon did not start";
  }
  ~IbusDaemon() {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  IbusDaemon(const IbusDaemon&) = delete;
  IbusDaemon& operator=(const IbusDaemon&) = delete;

private:
  Ref<GSubprocess> process_;
};

// Skips a test whose commands are missing, or that would see an
// ibus-daemon of its user that it did not start; first waits for the tests
// of other programs that start one of that user to end.
#define SKIP_WITHOUT_INPUT_METHOD_PACKAGES()                                                       \
  const ::vesk::test::IbusUserLock ibus_user_lock(::vesk::test::UserSession::uid());               \
  do {                                                                                             \
    if (!::vesk::test::program_installed("/usr/bin/im-config"))                                    \
      GTEST_SKIP() << "im-config is not installed (package im-config)";                            \
    if (!::vesk::test::program_installed("/usr/bin/ibus") ||                                       \
        !::vesk::test::program_installed("/usr/bin/ibus-daemon"))                                  \
      GTEST_SKIP() << "ibus is not installed (package ibus)";                                      \
    if (::vesk::test::process_of(::vesk::test::UserSession::uid(), "ibus-daemon"))                 \
      GTEST_SKIP() << "an ibus-daemon of user " << ::vesk::test::UserSession::uid()                \
                   << " already runs";                                                             \
  } while (false)

} // namespace vesk::test
