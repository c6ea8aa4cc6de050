// vesk-config's command line run as a child process: each mode and usage error byte for byte.
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace vesk::test {
namespace {

const std::string usage_text = "Usage: vesk-config [OPTION]\n"
                               "\n"
                               "Native configuration application for Vesk.\n"
                               "\n"
                               "  --version      print the version and exit\n"
                               "  -h, --help     print this help and exit\n";

std::string unknown(const std::string& argument) {
  return "vesk-config: unknown option " + argument + "\n\n" + usage_text;
}
const std::string only_one = "vesk-config: only one option may be specified\n\n" + usage_text;

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status;
};

ChildRun run_config(const std::vector<std::string>& arguments, ChildOptions options = {}) {
  std::vector<std::string> argv{build_program("VESK_CONFIG_BINARY")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_child(argv, options);
}

TEST(CommandLine, EachArgumentListGivesItsOutputAndStatus) {
  const std::string version = "vesk-config 0.3.3\n";
  const Case cases[] = {
      {"short help", {"-h"}, usage_text, "", 0},
      {"long help", {"--help"}, usage_text, "", 0},
      {"version", {"--version"}, version, "", 0},
      {"capital short help", {"-H"}, "", unknown("-H"), 1},
      {"help with one hyphen", {"-help"}, "", unknown("-help"), 1},
      {"help with a capital", {"--Help"}, "", unknown("--Help"), 1},
      {"version with a value", {"--version=1"}, "", unknown("--version=1"), 1},
      {"plan option with an equals sign", {"--set-up=[]"}, "", unknown("--set-up=[]"), 1},
      {"abbreviation", {"--vers"}, "", unknown("--vers"), 1},
      {"grouped short options", {"-hh"}, "", unknown("-hh"), 1},
      {"empty argument", {""}, "", unknown(""), 1},
      {"plain word", {"settings"}, "", unknown("settings"), 1},
      {"apply plan without a plan",
       {"--apply-plan"},
       "",
       "vesk-config: --apply-plan requires a plan argument\n",
       1},
      {"set-up without a plan",
       {"--set-up"},
       "",
       "vesk-config: --set-up requires a plan argument\n",
       1},
      {"a plan that looks like an option",
       {"--apply-plan", "--help"},
       "",
       "vesk-config: invalid apply plan: parse error at line 1, column 2: syntax error while "
       "parsing value - invalid number; expected digit after '-'; last read: '--'\n",
       2},
      {"set-up plan reaches the runner",
       {"--set-up", "[]"},
       "",
       "vesk-config: invalid apply plan: plan has no operations\n",
       2},
      {"version then help", {"--version", "--help"}, "", only_one, 1},
      {"help twice", {"-h", "--help"}, "", only_one, 1},
      {"two plans", {"--apply-plan", "[]", "--set-up", "[]"}, "", only_one, 1},
      {"version then a word", {"--version", "now"}, "", unknown("now"), 1},
      {"a word before a valid option", {"now", "--version"}, "", unknown("now"), 1},
      {"a word after a plan", {"--set-up", "[]", "extra"}, "", unknown("extra"), 1},
      {"version then a plan option without plan",
       {"--version", "--set-up"},
       "",
       "vesk-config: --set-up requires a plan argument\n",
       1},
      {"an argument that is not UTF-8",
       {"\xff"},
       "",
       "vesk-config: argument \"\xef\xbf\xbd\" is not valid UTF-8\n",
       1},
      {"a plan that is not UTF-8",
       {"--apply-plan", "[\xc3]"},
       "",
       "vesk-config: argument \"[\xef\xbf\xbd]\" is not valid UTF-8\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_config(c.arguments, {.env = without_session()});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_status, c.status);
  }
}

// gtk_init without a reachable display ends the process with a warning, so
// a clean run with an unreachable display and bus shows that these modes
// never start the toolkit or connect to a bus.
TEST(CommandLine, HelpVersionAndPlansStartNoToolkit) {
  const ChildOptions unreachable{.env = {{"DISPLAY", ":4242"},
                                         {"WAYLAND_DISPLAY", "vesk-test-no-such-display"},
                                         {"GDK_BACKEND", std::nullopt},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                         {"G_DEBUG", "fatal-warnings"}}};
  const Case cases[] = {
      {"help", {"--help"}, usage_text, "", 0},
      {"version", {"--version"}, "vesk-config 0.3.3\n", "", 0},
      {"apply plan",
       {"--apply-plan", "[]"},
       "",
       "vesk-config: invalid apply plan: plan has no operations\n",
       2},
      {"set-up plan",
       {"--set-up", "{}"},
       "",
       "vesk-config: invalid apply plan: expected a list of operations\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_config(c.arguments, unreachable);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_status, c.status);
  }
}

// Outside a graphical session (SSH, a text console, a unit without a
// display): one line that names the display and exit status 1, before any
// application, window or bus exists. Warnings and criticals are fatal here,
// so the run shows there was none.
TEST(CommandLine, WithoutAReachableDisplayItSaysSoInOneLineAndEnds) {
  int unserved = 4242;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unserved)))
    ++unserved;
  const std::string display = ":" + std::to_string(unserved);
  const struct {
    const char* name;
    std::optional<std::string> wayland;
    std::optional<std::string> display;
    std::string err;
  } cases[] = {
      {"no display at all", std::nullopt, std::nullopt,
       "vesk-config: cannot open display: neither WAYLAND_DISPLAY nor DISPLAY is set\n"},
      {"a display that no server serves", std::nullopt, display,
       "vesk-config: cannot open display: DISPLAY=" + display + "\n"},
      {"a Wayland socket that does not exist", "vesk-no-such-wayland", std::nullopt,
       "vesk-config: cannot open display: WAYLAND_DISPLAY=vesk-no-such-wayland\n"},
      {"both, neither served", "vesk-no-such-wayland", display,
       "vesk-config: cannot open display: WAYLAND_DISPLAY=vesk-no-such-wayland, DISPLAY=" +
           display + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run =
        run_config({}, {.env = {{"DISPLAY", c.display},
                                {"WAYLAND_DISPLAY", c.wayland},
                                {"GDK_BACKEND", std::nullopt},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                {"G_DEBUG", "fatal-warnings"}}});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// The tests' child runs end: one that outlives its deadline is killed with
// what it started and fails the test with what it wrote, instead of hanging.
TEST(ChildRun, AChildPastItsDeadlineIsKilledWithItsGroupAndFailsWithWhatItWrote) {
  TempDir dir;
  // A grandchild in the background holds the output pipes open too. (Two
  // seconds: time enough for a shell to print, however loaded the machine.)
  write_script(dir / "stuck", "echo started\necho 'still here' >&2\nsleep 600 &\nwait\n");
  ChildRun run;
  EXPECT_NONFATAL_FAILURE(
      run = run_child({(dir / "stuck").string()}, {.deadline = std::chrono::seconds(2)}),
      "was still running after 2000 ms and was killed; it wrote:\nstarted\n");
  EXPECT_EQ(run.exit_status, std::nullopt) << "ended by its signal";
  EXPECT_EQ(run.out, "started\n");
  EXPECT_EQ(run.err, "still here\n");
}

} // namespace
} // namespace vesk::test
