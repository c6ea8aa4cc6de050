// The IBus component's status and set-up on XFCE and KDE against the real
// im-config and ibus, run as an unprivileged user in a home of the test's
// own: im-config run as root would write the machine's own choice, the
// system-wide xinputrc.
#include "platform/input_method_config.hpp"
#include "test_support.hpp"
#include "user_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using test::IbusDaemon;
using test::UserSession;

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
       "before: NotSetUp\nobstacle: none\nset-up: done\nafter: ActiveAfterLogin\n",
       true},
      {"a hand-written .xinputrc",
       hand_written,
       std::nullopt,
       {},
       false,
       "before: NotSetUp\n"
       "obstacle: HandWrittenXinputrc\n"
       "set-up: failed [im-config] im-config did not choose IBus: E: Configuration in "
       "{home}/.xinputrc is manually managed. Doing nothing.\n"
       "report: Arguments: -n ibus\n"
       "report: Exit status: 1\n"
       "after: NotSetUp\n",
       false},
      {"another input method chosen through im-config",
       std::nullopt,
       "xim",
       {},
       false,
       "before: Blocked(Unsupported)\n"
       "obstacle: none\n"
       "set-up: failed [im-config] another input method is chosen; switch it in the session "
       "settings\n"
       "report: Arguments: -\n"
       "report: Exit status: -\n"
       "after: Blocked(Unsupported)\n",
       false},
      {"IBus chosen in the session, its daemon running", std::nullopt, std::nullopt,
       ibus_chosen_in_session, true,
       "before: Active\nobstacle: none\nset-up: done\nafter: Active\n", false},
      {"IBus chosen in the session, no daemon", std::nullopt, std::nullopt, ibus_chosen_in_session,
       false,
       "before: Failed\nobstacle: none\nset-up: failed [im-config] IBus is not running\n"
       "report: Arguments: -\nreport: Exit status: -\nafter: Failed\n",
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
      // The machine's IBus offers KWin no entry to start it by.
      {"nothing chosen", std::nullopt, false,
       "before: NotRunning\n"
       "obstacle: KwinCannotStartIbus\n"
       "set-up: failed [ibus start --type kde-wayland] command exited with status 1: type "
       "argument must be \"direct\" or \"systemd\"\n"
       "report: Arguments: start --type kde-wayland\n"
       "report: Exit status: 1\n"
       "after: NotRunning\n"},
      {"IBus chosen in KWin, its daemon running", ibus_in_kwin, true,
       "before: Active\nobstacle: KwinCannotStartIbus\nset-up: done\nafter: Active\n"},
      {"IBus chosen in KWin, no daemon", ibus_in_kwin, false,
       "before: Failed\nobstacle: KwinCannotStartIbus\nset-up: failed [ibus start --type "
       "kde-wayland] IBus is not running\nreport: Arguments: start --type kde-wayland\n"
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

// im-config rewrites only a .xinputrc it signed; the check that predicts its
// refusal agrees with it on files it wrote, files edited after, its old
// spelling of the signature, a last line feed missing or doubled, and
// files of the user's own.
TEST(RealInputMethodCommands, TheSignatureCheckAgreesWithImConfigOnWhichFilesItRewrites) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  std::string signed_file;
  {
    UserSession session;
    const test::ChildRun wrote =
        test::run_child(session.command({"/usr/bin/im-config", "-n", "xim"}));
    ASSERT_EQ(wrote.exit_status, 0) << wrote.err;
    signed_file = session.read_home_file(".xinputrc").value_or("");
  }
  const std::size_t last_line = signed_file.rfind('\n', signed_file.size() - 2) + 1;
  ASSERT_TRUE(signed_file.substr(last_line).starts_with("# im-config signature: ")) << signed_file;
  std::string old_spelling = signed_file;
  old_spelling.replace(signed_file.find("signature"), 9, "signiture");
  std::string edited = signed_file;
  edited.insert(last_line, "export XMODIFIERS=@im=none\n");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a file im-config wrote", signed_file},
      {"its old spelling of the signature", old_spelling},
      {"no line feed after the signature", signed_file.substr(0, signed_file.size() - 1)},
      {"an empty line after the signature", signed_file + "\n"},
      {"a line added by hand", edited},
      {"a hand-written choice", "run_im ibus\n"},
      {"a hand-written file without one", "# mine\nexport XMODIFIERS=@im=none\n"},
      {"an empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSession session;
    session.write_home_file(".xinputrc", c.text);
    const test::ChildRun run =
        test::run_child(session.command({"/usr/bin/im-config", "-n", "ibus"}));
    const bool refused = run.err.find("is manually managed") != std::string::npos;
    EXPECT_EQ(refused, run.exit_status != 0) << run.err;
    EXPECT_EQ(refused, session.read_home_file(".xinputrc") == c.text);
    EXPECT_EQ(!signed_by_im_config(c.text), refused);
  }
}

// Run as root, the XFCE set-up would have im-config write the machine's
// choice for every user (/etc/X11/xinit/xinputrc): it refuses before it runs
// anything. The helper runs as root of a user namespace (so the test needs
// no privilege) with the real im-config on PATH, in a mount namespace of the
// test's own whose /etc/X11/xinit is a tmpfs holding a copy of the system's
// file, compared before and after.
TEST(RealInputMethodCommands, AsRootTheXfceSetUpRefusesAndLeavesTheSystemWideChoiceAlone) {
  SKIP_WITHOUT_INPUT_METHOD_PACKAGES();
  if (!test::program_installed("/usr/bin/unshare"))
    GTEST_SKIP() << "unshare is not installed (package util-linux)";
  if (!std::filesystem::is_directory("/etc/X11/xinit"))
    GTEST_SKIP() << "no /etc/X11/xinit to hold the system-wide choice (package im-config)";
  const std::vector<std::string> as_root = {
      "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--"};
  std::vector<std::string> probe = as_root;
  probe.insert(probe.end(), {"/bin/sh", "-c", "mount -t tmpfs vesk-probe /etc/X11/xinit"});
  if (const test::ChildRun run = test::run_child(probe); run.exit_status != 0)
    GTEST_SKIP() << "no user and mount namespace of the test's own: " << run.err;
  const std::string system_choice = "# im-config(8) generated on Sun, 30 Mar 2014 02:45:02 +0900\n"
                                    "run_im default\n"
                                    "# im-config signature: d57688c8151277a0c25d15aa0523da6b  -\n";
  test::TempDir dir;
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  test::write_file(dir / "seed", system_choice);
  const std::string script =
      "set -e\n"
      "mount -t tmpfs -o mode=0755 vesk-xinit /etc/X11/xinit\n"
      "cp \"$1/seed\" /etc/X11/xinit/xinputrc\n"
      "env -i HOME=\"$1/home\" XDG_CONFIG_HOME=\"$1/home/.config\" PATH=/usr/bin:/bin "
      "LANG=C.UTF-8 \"$2\" xfce\n"
      "cp /etc/X11/xinit/xinputrc \"$1/after\"\n";
  std::vector<std::string> argv = as_root;
  argv.insert(argv.end(), {"/bin/sh", "-c", script, "as-root", dir.path().string(),
                           test::build_program("VESK_INPUT_METHOD_HELPER")});
  const test::ChildRun run = test::run_child(argv);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "before: NotSetUp\n"
                     "obstacle: RunAsRoot\n"
                     "set-up: failed [im-config] run as root, im-config would choose the input "
                     "method of every user; run Vesk Settings as the user who dictates\n"
                     "report: Arguments: -\n"
                     "report: Exit status: -\n"
                     "after: NotSetUp\n");
  EXPECT_EQ(test::read_file(dir / "after"), system_choice) << "the system-wide choice changed";
  EXPECT_FALSE(std::filesystem::exists(home / ".xinputrc"));
}

} // namespace
} // namespace vesk
