// The IBus component's status and set-up on XFCE and KDE against the real
// im-config and ibus, run as an unprivileged user in a home of the test's
// own: im-config run as root would write the machine's own choice, the
// system-wide xinputrc.
#include "test_support.hpp"
#include "user_session.hpp"

#include <gtest/gtest.h>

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
       "set-up: failed [im-config] another input method is chosen; switch it in the session "
       "settings\n"
       "report: Arguments: -\n"
       "report: Exit status: -\n"
       "after: Blocked(Unsupported)\n",
       false},
      {"IBus chosen in the session, its daemon running", std::nullopt, std::nullopt,
       ibus_chosen_in_session, true, "before: Active\nset-up: done\nafter: Active\n", false},
      {"IBus chosen in the session, no daemon", std::nullopt, std::nullopt, ibus_chosen_in_session,
       false,
       "before: Failed\nset-up: failed [im-config] IBus is not running\nreport: Arguments: "
       "-\nreport: Exit status: -\nafter: Failed\n",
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
       "report: Arguments: start --type kde-wayland\n"
       "report: Exit status: 1\n"
       "after: NotRunning\n"},
      {"IBus chosen in KWin, its daemon running", ibus_in_kwin, true,
       "before: Active\nset-up: done\nafter: Active\n"},
      {"IBus chosen in KWin, no daemon", ibus_in_kwin, false,
       "before: Failed\nset-up: failed [ibus start --type kde-wayland] IBus is not running\n"
       "report: Arguments: start --type kde-wayland\nreport: Exit status: -\nafter: Failed\n"},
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
