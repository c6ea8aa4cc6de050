// The IBus component's status and set-up on XFCE and KDE against the real
// im-config and ibus, run as an unprivileged user in a home of the test's
// own: im-config run as root would write the machine's own choice, the
// system-wide xinputrc.
#include "child_process.hpp"
#include "test_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The user the commands run as when the tests run as root; any other user
// runs them as itself.
constexpr uid_t unprivileged_uid = 65534;

bool program_installed(const char* path) {
  return g_file_test(path, G_FILE_TEST_IS_EXECUTABLE);
}

// Whether a process named `name` runs with `uid` as its owner.
bool process_of(uid_t uid, const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name)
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
    helper_ = root_.stage_program(test::build_program("VESK_INPUT_METHOD_HELPER"));
  }
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  static bool as_other_user() { return geteuid() == 0; }
  static uid_t uid() { return as_other_user() ? unprivileged_uid : getuid(); }
  std::filesystem::path home() const { return root_ / "home"; }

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
                 "XDG_CONFIG_DIRS=" + (root_ / "xdg").string(), "PATH=/usr/bin:/bin",
                 "LANG=C.UTF-8"});
    full.insert(full.end(), extra.begin(), extra.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // Writes a file of the home as the user would: the user owns it.
  void write_home_file(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = home() / relative;
    test::write_file(path, content);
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
    return test::read_file(path);
  }

  // What the program's check and set-up say on `desktop` in this session.
  test::ChildRun set_up(const char* desktop, const std::vector<std::string>& variables) const {
    return test::run_child(command({helper_.string(), desktop}, variables));
  }

private:
  test::OpenTempDir root_{"vesk-im"};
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
// ibus-daemon of its user that it did not start.
#define SKIP_WITHOUT_INPUT_METHOD_PACKAGES()                                                       \
  do {                                                                                             \
    if (!program_installed("/usr/bin/im-config"))                                                  \
      GTEST_SKIP() << "im-config is not installed (package im-config)";                            \
    if (!program_installed("/usr/bin/ibus") || !program_installed("/usr/bin/ibus-daemon"))         \
      GTEST_SKIP() << "ibus is not installed (package ibus)";                                      \
    if (process_of(UserSession::uid(), "ibus-daemon"))                                             \
      GTEST_SKIP() << "an ibus-daemon of user " << UserSession::uid() << " already runs";          \
  } while (false)

const std::vector<std::string> ibus_chosen_in_session{"GTK_IM_MODULE=ibus", "XMODIFIERS=@im=ibus"};

TEST(RealInputMethodCommands,
     XfceTakesIbusOnlyWhereImConfigRecordsItAndLeavesAnotherChoiceOrAHandWrittenFileAlone) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  const std::string hand_written = "# My own input method, thank you.\n"
                                   "export XMODIFIERS=@im=none\n";
  const struct {
    const char* name;
    std::optional<std::string> xinputrc;     // written before the set-up
    std::optional<std::string> other_choice; // chosen through im-config before
    std::vector<std::string> variables;
    bool daemon_runs;
    std::string expected; // the helper's lines; {home} stands for the home
    bool chooses;         // .xinputrc then holds im-config's choice of IBus
  } cases[] = {
      {"a fresh home",
       std::nullopt,
       std::nullopt,
       {},
       false,
       "before: NotSetUp\nset-up: done\nafter: ActiveAfterLogin\n",
       true},
      {"a hand-written .xinputrc",
       hand_written,
       std::nullopt,
       {},
       false,
       "before: NotSetUp\n"
       "set-up: failed [im-config] im-config did not choose IBus: E: Configuration in "
       "{home}/.xinputrc is manually managed. Doing nothing.\n"
       "report: Exit status: 1\n"
       "after: NotSetUp\n",
       false},
      {"another input method chosen through im-config",
       std::nullopt,
       "xim",
       {},
       false,
       "before: Blocked(Unsupported)\n"
       "set-up: failed [im-config] another input method is chosen; switch it in the session "
       "settings\n"
       "report: Exit status: -\n"
       "after: Blocked(Unsupported)\n",
       false},
      {"IBus chosen in the session, its daemon running", std::nullopt, std::nullopt,
       ibus_chosen_in_session, true, "before: Active\nset-up: done\nafter: Active\n", false},
      {"IBus chosen in the session, no daemon", std::nullopt, std::nullopt, ibus_chosen_in_session,
       false,
       "before: Failed\nset-up: failed [im-config] IBus is not running\nreport: Exit status: "
       "-\nafter: Failed\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSession session;
    if (c.xinputrc)
      session.write_home_file(".xinputrc", *c.xinputrc);
    if (c.other_choice) {
      const test::ChildRun chosen =
          test::run_child(session.command({"/usr/bin/im-config", "-n", *c.other_choice}));
      ASSERT_EQ(chosen.exit_status, 0) << chosen.err;
    }
    const std::optional<std::string> before = session.read_home_file(".xinputrc");
    std::optional<IbusDaemon> daemon;
    if (c.daemon_runs)
      daemon.emplace(session);

    const test::ChildRun run = session.set_up("xfce", c.variables);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string expected = c.expected;
    if (const std::size_t at = expected.find("{home}"); at != std::string::npos)
      expected.replace(at, 6, session.home().string());
    EXPECT_EQ(run.out, expected);

    const std::optional<std::string> after = session.read_home_file(".xinputrc");
    if (c.chooses) {
      ASSERT_TRUE(after);
      EXPECT_NE(after->find("\nrun_im ibus\n"), std::string::npos) << *after;
    } else {
      // Byte for byte what the user or the other choice left, or still none.
      EXPECT_EQ(after, before);
    }
  }
}

TEST(RealInputMethodCommands, KdeStartsIbusWhereNothingIsChosenAndShowsWhatIbusAnswers) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  const std::string ibus_in_kwin =
      "[Wayland]\nInputMethod=/usr/share/applications/org.freedesktop.IBus.Panel.Wayland.Gtk3"
      ".desktop\n";
  const struct {
    const char* name;
    std::optional<std::string> kwinrc;
    bool daemon_runs;
    std::string expected;
  } cases[] = {
      // Debian 12's IBus (1.5.27) knows only the types "direct" and "systemd".
      {"nothing chosen", std::nullopt, false,
       "before: NotRunning\n"
       "set-up: failed [ibus start --type kde-wayland] command exited with status 1: type "
       "argument must be \"direct\" or \"systemd\"\n"
       "report: Exit status: 1\n"
       "after: NotRunning\n"},
      {"IBus chosen in KWin, its daemon running", ibus_in_kwin, true,
       "before: Active\nset-up: done\nafter: Active\n"},
      {"IBus chosen in KWin, no daemon", ibus_in_kwin, false,
       "before: Failed\nset-up: failed [ibus start --type kde-wayland] IBus is not running\n"
       "report: Exit status: -\nafter: Failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSession session;
    if (c.kwinrc)
      session.write_home_file(".config/kwinrc", *c.kwinrc);
    std::optional<IbusDaemon> daemon;
    if (c.daemon_runs)
      daemon.emplace(session);
    const test::ChildRun run = session.set_up("kde", {});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

} // namespace
} // namespace vesk
