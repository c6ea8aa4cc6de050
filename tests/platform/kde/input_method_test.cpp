// The IBus component on XFCE and KDE: the files that choose an input
// method, the status rules of both desktops, and their set-up commands.
#include "platform/input_method.hpp"

#include "adapters/subprocess_command_runner.hpp"
#include "host_fixture.hpp"
#include "printers.hpp"
#include "platform/desktop_support.hpp"
#include "platform/host_components.hpp"
#include "platform/input_method_config.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::exited;
using test::FakeRunner;
using test::HostFiles;
using test::SetUpResult;
using test::status_of;
using Kind = DesktopComponentStatus::Kind;

// Both desktops' status tests expect this when an input method other than IBus is chosen. It
// cannot be written with status_of, because a blocked status also carries its reason.
const DesktopComponentStatus unsupported =
    DesktopComponentStatus::blocked(DesktopComponentBlock::Unsupported);

// Only the program, its arguments and the time limit are set; the rest of the request keeps its
// defaults. The tests compare what was run against requests built here, so a changed time limit in
// the component shows up as a mismatch.
CommandRequest request(std::string executable, std::vector<std::string> arguments,
                       std::chrono::seconds timeout) {
  CommandRequest request;
  request.executable = std::move(executable);
  request.arguments = std::move(arguments);
  request.timeout = timeout;
  return request;
}

// XFCE's set-up runs these two in this order, the second only after the first has failed. The 30 s
// limit is the one the scripted time-outs and the text "timed out after 30 s" below use.
const CommandRequest im_config_n = request("im-config", {"-n", "ibus"}, 30s);
const CommandRequest im_config_w = request("im-config", {"-w", "ibus"}, 30s);
// KDE's only set-up command. Its limit is 10 s, so the time-out message expected for it says 10 s
// and not im-config's 30 s.
const CommandRequest ibus_start = request("ibus", {"start", "--type", "kde-wayland"}, 10s);

// A refusal or failure of a step whose program did not run to an exit
// status; `ran` is the command tried (none: the step ran nothing).
SetUpResult command_failure(const std::string& operation, const std::string& message,
                            std::optional<CommandRequest> ran = std::nullopt) {
  // The kind is Command even for a refusal that ran nothing; what tells the two apart is whether
  // the error's command is filled in.
  DesktopComponentError error =
      DesktopComponentError::step_failed(operation, message, FailedStepKind::Command);
  // Leaving the command out is part of the expectation. A missing im-config is reported without a
  // command, but a missing ibus with its full command line.
  if (ran)
    error.command = command_words(*ran);
  return vesk::unexpected(std::move(error));
}

// The failure of a step whose program `ran` ended with `exit_status`.
SetUpResult run_failure(const std::string& operation, const std::string& message,
                        const CommandRequest& ran, std::optional<std::int32_t> exit_status,
                        std::string standard_error = {}) {
  // The standard error is kept apart from the message although the message may quote it, so a case
  // with such output gives the text twice: once inside `message` and once as `standard_error`.
  return vesk::unexpected(DesktopComponentError::command_run_failed(
      operation, message, {exit_status, std::move(standard_error)}, command_words(ran)));
}

// Reads the choice from the text alone. The first line that starts with run_im and a space
// decides, even where a later one names IBus: "run_im xim" followed by "run_im ibus" gives "xim".
TEST(InputMethodFiles, XinputrcChoosesWithItsFirstRunImLine) {
  // Spaces around the words and a carriage return at the end are dropped, but a tab does not
  // separate run_im from its value. A commented line is skipped without ending the search, so
  // "#run_im ibus" followed by "run_im ibus" still gives "ibus".
  const struct {
    const char* text;
    std::optional<std::string> choice;
  } cases[] = {
      {"run_im ibus\n", "ibus"},
      {"  run_im   ibus  \r\n", "ibus"},
      {"run_im fcitx5", "fcitx5"},
      {"# im-config signature\nrun_im xim\nrun_im ibus\n", "xim"},
      {"# run_im ibus\n", std::nullopt},
      {"#run_im ibus\nrun_im ibus\n", "ibus"},
      {"run_im\tibus\n", std::nullopt},
      {"run_im\n", std::nullopt},
      {"run_imibus\n", std::nullopt},
      {"export X=1\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_xinputrc_choice(c.text), c.choice);
  }
}

// The group name must match in case, spaces around names and values are dropped, and a suffix such
// as [$e] or [de] after the key is ignored. The value is all that follows the first equals sign,
// so "InputMethod=a=b" gives "a=b". The first InputMethod found in a Wayland group wins, even when
// the group is opened again later.
TEST(InputMethodFiles, KwinrcNamesTheWaylandInputMethod) {
  // An empty value and no value are different answers: "InputMethod=" gives an empty string, a
  // missing key gives nothing. The KDE status depends on this, as an empty value in the user's
  // file stops the search of the system files.
  const struct {
    const char* text;
    std::optional<std::string> value;
  } cases[] = {
      {"[Wayland]\nInputMethod=/usr/share/applications/org.freedesktop.IBus.Panel.desktop\n",
       "/usr/share/applications/org.freedesktop.IBus.Panel.desktop"},
      {"[Wayland]\nInputMethod[$e]=/usr/share/applications/x-ibus.desktop",
       "/usr/share/applications/x-ibus.desktop"},
      {"[wayland]\nInputMethod=ibus\n", std::nullopt},
      {"InputMethod=ibus\n", std::nullopt},
      {"[Other]\nInputMethod=a\n[Wayland]\nFoo=1\n  InputMethod = b  \r\n[Wayland]\nInputMethod=c",
       "b"},
      {"[Wayland]\nInputMethod=\n", ""},
      {"[Wayland]\nnot a pair\nInputMethod=a=b\n", "a=b"},
      {"  [Wayland]  \nInputMethod=x\n", "x"},
      {"[Wayland]\n[Compositing]\nInputMethod=x\n", std::nullopt},
      {"[Wayland]\nInputMethodX=1\nInput Method=2\nInputMethod=ok\n", "ok"},
      {"[Wayland]\n InputMethod [de] = x\n", "x"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_kwin_input_method(c.text), c.value);
  }
}

// The KDE status looks for IBus in this last component and not in the whole path. "/opt/ibus/.."
// therefore does not count as IBus although a directory on the way is called so.
TEST(InputMethodFiles, TheLastPathComponentIgnoresTrailingSlashesAndDots) {
  // A final "." or slash is passed over, so "dir/ibus/." gives "ibus", while a path that ends in
  // ".." or has no name at all gives nothing.
  const struct {
    const char* path;
    std::optional<std::string> last;
  } cases[] = {
      {"/usr/share/applications/x-ibus.desktop", "x-ibus.desktop"},
      {"ibus", "ibus"},
      {"dir/ibus/", "ibus"},
      {"dir/ibus/.", "ibus"},
      {"./ibus", "ibus"},
      {"/", std::nullopt},
      {"dir/..", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(last_path_component(c.path), c.last);
  }
}

// The rules are tried in order. Without ibus-daemon on PATH the rest does not matter. If both
// variables name IBus, the daemon decides between Active and Failed. Otherwise a recorded run_im
// ibus means ActiveAfterLogin, even over another module in the session; after that, another module
// or another recorded choice is unsupported, and what remains is NotSetUp.
TEST(InputMethodStatus, XfceFollowsTheSessionsVariablesThenXinputrc) {
  using Vars = std::map<std::string, std::string>;
  // Both variables are needed, with exactly these values. GTK_IM_MODULE=ibus alone gives NotSetUp
  // even while the daemon runs, and "@im=IBus" does not match either.
  const Vars ibus_vars{{"GTK_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=ibus"}};
  // An xinputrc of nullopt means that no file is written. The case with the byte 0xff shows that a
  // file that is not UTF-8 counts as no record: its run_im ibus line would otherwise give
  // ActiveAfterLogin.
  const struct {
    const char* name;
    bool installed;
    Vars vars;
    std::optional<std::string> xinputrc;
    bool daemon_runs;
    DesktopComponentStatus expected;
  } cases[] = {
      {"not installed", false, ibus_vars, "run_im ibus\n", true, status_of(Kind::NotInstalled)},
      {"chosen and running", true, ibus_vars, std::nullopt, true, status_of(Kind::Active)},
      {"chosen, not running", true, ibus_vars, std::nullopt, false, status_of(Kind::Failed)},
      {"another module", true, {{"GTK_IM_MODULE", "fcitx"}}, std::nullopt, false, unsupported},
      {"another module, ibus recorded",
       true,
       {{"GTK_IM_MODULE", "fcitx"}},
       "run_im ibus\n",
       false,
       status_of(Kind::ActiveAfterLogin)},
      {"the first run_im line decides", true, {}, "run_im xim\nrun_im ibus\n", false, unsupported},
      {"a commented choice", true, {}, "# run_im ibus\n", false, status_of(Kind::NotSetUp)},
      {"nothing set", true, {}, std::nullopt, false, status_of(Kind::NotSetUp)},
      {"an empty module",
       true,
       {{"GTK_IM_MODULE", ""}},
       std::nullopt,
       false,
       status_of(Kind::NotSetUp)},
      {"ibus without XMODIFIERS",
       true,
       {{"GTK_IM_MODULE", "ibus"}},
       std::nullopt,
       true,
       status_of(Kind::NotSetUp)},
      {"XMODIFIERS compared exactly",
       true,
       {{"GTK_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=IBus"}},
       "run_im ibus\n",
       true,
       status_of(Kind::ActiveAfterLogin)},
      {"an unreadable xinputrc",
       true,
       {{"GTK_IM_MODULE", "xim"}},
       "run_im ibus\xff\n",
       false,
       unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory tree, so no process entry or .xinputrc of an earlier case
    // can decide a later one.
    HostFiles files;
    // It goes into the second PATH directory while the first stays empty, so the search has to go
    // past a directory without a match.
    if (c.installed)
      files.install_ibus("bin2");
    // The variables are put into the environment object and not into the test's own process, so
    // the session that runs the tests has no influence on the result.
    files.environment.im_variables = c.vars;
    if (c.xinputrc)
      files.write("home/.xinputrc", *c.xinputrc);
    if (c.daemon_runs)
      files.add_process("ibus-daemon");
    // Another user's, which never counts (root's run alone can make it).
    files.add_process("ibus-daemon", 65534);
    // For "chosen, not running" the only daemon in the table, if there is one, belongs to user
    // 65534. Counting it would turn the expected Failed into Active.
    EXPECT_EQ(check_xfce_input_method(files.environment), c.expected);
  }
}

// Follows one tree through several PATH settings. The steps build on each other, so their order
// matters: the directory made first stays in place and has to be passed over later.
TEST(InputMethodStatus, IbusIsInstalledOnlyAsARegularFileOnPath) {
  HostFiles files;
  // A directory that carries the program's name must not count, though a mere test for existence
  // would find it.
  std::filesystem::create_directories(files.root / "bin/ibus-daemon");
  EXPECT_FALSE(ibus_installed(files.environment));
  // With no PATH directories there is nowhere to look, and the answer is no rather than an error.
  files.environment.path_dirs = {};
  EXPECT_FALSE(ibus_installed(files.environment));
  files.install_ibus("bin2");
  // The directory bin/ibus-daemon still comes first here. Finding the real file in bin2 shows that
  // an unsuitable entry does not end the search.
  files.environment.path_dirs = {(files.root / "bin").string(), (files.root / "bin2").string()};
  EXPECT_TRUE(ibus_installed(files.environment));
  // A symbolic link to a regular file counts as one. The link is made under another name first and
  // gets the program's name below.
  std::filesystem::create_symlink(files.root / "bin2/ibus-daemon", files.root / "link");
  // The first entry is a directory that does not exist, root/none, and the second is the root
  // itself, where the link will stand. A missing PATH directory must be passed over too.
  files.environment.path_dirs = {(files.root / "link").parent_path().string() + "/none",
                                 files.root.path().string()};
  // Renaming moves the link itself and not its target, so bin2/ibus-daemon stays where the link
  // points.
  std::filesystem::rename(files.root / "link", files.root / "ibus-daemon");
  EXPECT_TRUE(ibus_installed(files.environment));
}

// The user's kwinrc is asked first, then the system ones, until one has an InputMethod value. A
// last path component with "ibus" in it, in whatever case, chooses IBus, and then the daemon
// decides between Active and Failed. Another non-empty value is unsupported. With no choice, a
// running fcitx5 is unsupported too, and otherwise the status is NotRunning.
TEST(InputMethodStatus, KdeFollowsKwinsWaylandInputMethodThenFcitx5) {
  const char* ibus_panel =
      "[Wayland]\nInputMethod=/usr/share/applications/org.freedesktop.IBus.Panel.Wayland.Gtk3"
      ".desktop\n";
  // The two cases with a second file differ on purpose. An empty user value ends the search, so
  // the system's IBus entry is not reached and a running daemon still gives NotRunning. A user
  // file that is not UTF-8 is skipped, so the system's entry is used and the missing daemon gives
  // Failed.
  const struct {
    const char* name;
    bool installed;
    std::optional<std::string> user_kwinrc;
    std::optional<std::string> system_kwinrc; // in the second system directory
    std::vector<std::string> running;
    DesktopComponentStatus expected;
  } cases[] = {
      {"not installed",
       false,
       ibus_panel,
       std::nullopt,
       {"ibus-daemon"},
       status_of(Kind::NotInstalled)},
      {"ibus chosen and running",
       true,
       ibus_panel,
       std::nullopt,
       {"ibus-daemon"},
       status_of(Kind::Active)},
      {"ibus chosen, not running", true, ibus_panel, std::nullopt, {}, status_of(Kind::Failed)},
      {"the system file, IBus in capitals",
       true,
       "[General]\nX=1\n",
       "[Wayland]\nInputMethod[$e]=/usr/share/applications/x-IBUS-wayland.desktop\n",
       {"ibus-daemon"},
       status_of(Kind::Active)},
      {"another input method chosen",
       true,
       "[Wayland]\nInputMethod=/usr/share/applications/fcitx5-wayland-launcher.desktop\n",
       std::nullopt,
       {"ibus-daemon"},
       unsupported},
      {"a value without a file name",
       true,
       "[Wayland]\nInputMethod=/\n",
       std::nullopt,
       {"ibus-daemon"},
       unsupported},
      {"a value ending in ..",
       true,
       "[Wayland]\nInputMethod=/opt/ibus/..\n",
       std::nullopt,
       {"ibus-daemon"},
       unsupported},
      {"a lower-case group does not count, fcitx5 runs",
       true,
       "[wayland]\nInputMethod=ibus\n",
       std::nullopt,
       {"fcitx5"},
       unsupported},
      {"a lower-case group does not count",
       true,
       "[wayland]\nInputMethod=ibus\n",
       std::nullopt,
       {},
       status_of(Kind::NotRunning)},
      {"an empty user value stops the search",
       true,
       "[Wayland]\nInputMethod=\n",
       ibus_panel,
       {"ibus-daemon"},
       status_of(Kind::NotRunning)},
      {"an unreadable user file is passed over",
       true,
       "[Wayland]\nInputMethod=\xff\n",
       ibus_panel,
       {},
       status_of(Kind::Failed)},
      {"no kwinrc at all", true, std::nullopt, std::nullopt, {}, status_of(Kind::NotRunning)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFiles files;
    if (c.installed)
      files.install_ibus();
    if (c.user_kwinrc)
      files.write("config/kwinrc", *c.user_kwinrc);
    // The first system directory, xdg1, holds no kwinrc, so this file is found only if the search
    // goes on past it.
    if (c.system_kwinrc)
      files.write("xdg2/kwinrc", *c.system_kwinrc);
    for (const std::string& name : c.running)
      files.add_process(name);
    // Another user's, which never counts (root's run alone can make it).
    files.add_process("fcitx5", 65534);
    // The "no kwinrc at all" case would become unsupported if the fcitx5 of user 65534 counted,
    // since fcitx5 is looked at when no file makes a choice.
    EXPECT_EQ(check_kde_input_method(files.environment), c.expected);
  }
}

// The set-up looks at the status before it runs anything. An active IBus is a success with nothing
// to do, while Failed, unsupported and NotInstalled are each refused with a message of their own.
TEST(InputMethodSetUp, RefusesWhereIbusIsChosenRunningMissingOrBlockedOrAsRootAndRunsNothing) {
  const std::string as_root_refusal = "run as root, im-config would choose the input method of "
                                      "every user; run Vesk Settings as the user who dictates";
  // Being root is refused only where im-config would have to run: the active case succeeds as root
  // as well. The operation named in a refusal is the desktop's own, "im-config" or "ibus start
  // --type kde-wayland", even though it was not started.
  const struct {
    const char* name;
    HostDesktop desktop;
    bool installed;
    std::map<std::string, std::string> vars;
    std::optional<std::string> kwinrc;
    std::vector<std::string> running;
    SetUpResult expected;
    bool as_root = false;
  } cases[] = {
      // im-config run by root would write the choice of every user.
      {"xfce as root, not set up",
       HostDesktop::Xfce,
       true,
       {},
       std::nullopt,
       {},
       command_failure("im-config", as_root_refusal),
       true},
      {"xfce as root, IBus chosen and running",
       HostDesktop::Xfce,
       true,
       {{"GTK_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=ibus"}},
       std::nullopt,
       {"ibus-daemon"},
       SetUpResult(),
       true},
      {"xfce, chosen but not running",
       HostDesktop::Xfce,
       true,
       {{"GTK_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=ibus"}},
       std::nullopt,
       {},
       command_failure("im-config", "IBus is not running")},
      {"xfce, another input method",
       HostDesktop::Xfce,
       true,
       {{"GTK_IM_MODULE", "fcitx"}},
       std::nullopt,
       {},
       command_failure("im-config",
                       "another input method is chosen; switch it in the session settings")},
      {"xfce, not installed",
       HostDesktop::Xfce,
       false,
       {},
       std::nullopt,
       {},
       command_failure("im-config", "IBus is not installed")},
      {"xfce, active",
       HostDesktop::Xfce,
       true,
       {{"GTK_IM_MODULE", "ibus"}, {"XMODIFIERS", "@im=ibus"}},
       std::nullopt,
       {"ibus-daemon"},
       SetUpResult()},
      {"kde, chosen but not running",
       HostDesktop::Kde,
       true,
       {},
       "[Wayland]\nInputMethod=ibus-wayland\n",
       {},
       command_failure("ibus start --type kde-wayland", "IBus is not running")},
      {"kde, fcitx5 running",
       HostDesktop::Kde,
       true,
       {},
       std::nullopt,
       {"fcitx5"},
       command_failure("ibus start --type kde-wayland",
                       "another input method is chosen; switch it in System Settings")},
      {"kde, not installed",
       HostDesktop::Kde,
       false,
       {},
       std::nullopt,
       {},
       command_failure("ibus start --type kde-wayland", "IBus is not installed")},
      {"kde, active",
       HostDesktop::Kde,
       true,
       {},
       "[Wayland]\nInputMethod=ibus-wayland\n",
       {"ibus-daemon"},
       SetUpResult()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the runner and the components, so it is destroyed after them. Keep it first
    // in the tests that wait with block_on.
    test::PrivateContext context;
    HostFiles files;
    if (c.installed)
      files.install_ibus();
    files.environment.im_variables = c.vars;
    if (c.kwinrc)
      files.write("config/kwinrc", *c.kwinrc);
    for (const std::string& name : c.running)
      files.add_process(name);
    // Root is a field of the environment here, so the root cases run the same way for every user
    // who starts the tests.
    files.environment.as_root = c.as_root;
    FakeRunner fake;
    HostComponents components(c.desktop, fake.runner, files.environment);
    EXPECT_EQ(test::block_on(components.set_up("ibus")), c.expected);
    // This holds for the successes as much as for the refusals: no answer is scripted for the
    // runner, and none may be needed.
    EXPECT_TRUE(fake.record->requests().empty());
  }
}

// The fake runner's answers, and for the run of the option named here, the
// run_im line that im-config writes into .xinputrc when it takes a choice.
class ChoosingRunner final : public CommandRunner {
public:
  // `choosing_option` is "-n" or "-w", the run that is to take the choice; without one no run
  // writes the file, which stands for an im-config that exits normally but changes nothing.
  ChoosingRunner(std::shared_ptr<CommandRunner> inner, std::filesystem::path xinputrc,
                 std::optional<std::string> choosing_option)
      : inner_(std::move(inner)), xinputrc_(std::move(xinputrc)),
        choosing_option_(std::move(choosing_option)) {}

  // The inner runner records the request and gives the scripted answer; the file is written only
  // after that answer is in, as a real command would have written it by the time it ends.
  Task<CommandResult> run_command(CommandRequest request, CancellationToken token) override {
    // Worked out before the request is moved into the inner runner, because its arguments cannot
    // be relied on afterwards.
    const bool chooses =
        choosing_option_ && !request.arguments.empty() && request.arguments[0] == *choosing_option_;
    Task<CommandResult> run = inner_->run_command(std::move(request), std::move(token));
    CommandResult result = co_await std::move(run);
    // A failed run leaves the file alone even if its option is the choosing one. With "-w" as the
    // option and the answers exit 2 and success, only the second run writes the line.
    if (result && chooses)
      test::write_file(xinputrc_, "run_im ibus\n");
    co_return result;
  }

private:
  std::shared_ptr<CommandRunner> inner_;
  std::filesystem::path xinputrc_;
  std::optional<std::string> choosing_option_;
};

// After a run that succeeds, .xinputrc decides whether IBus was chosen; the exit status alone is
// not enough. A failed -n leads on to -w, but a missing program or a cancellation ends the set-up
// at once. A successful -n that chose nothing is not followed by -w.
TEST(InputMethodSetUp, XfceTriesImConfigWithMinusNThenMinusWAndChecksTheChoice) {
  // The same text is the scripted standard error, the end of the expected message and the standard
  // error kept in the expected error.
  const char* refusal = "E: Configuration in /home/u/.xinputrc is manually managed. Doing nothing.";
  // If -w succeeds without choosing, the error tells of the -n run, whose words explain the
  // refusal; if both fail, it tells of -w. Standard output is quoted when standard error is empty,
  // without its final line feeds: "Nothing to do.\n\n" becomes "Nothing to do.". A time-out has no
  // exit status, so it is expected as a command_failure that names the command.
  const struct {
    const char* name;
    std::vector<CommandResult> outcomes;
    std::optional<std::string> choosing_option;
    std::vector<CommandRequest> requests;
    SetUpResult expected;
  } cases[] = {
      {"-n works", {test::succeeded()}, "-n", {im_config_n}, SetUpResult()},
      {"-n fails, -w works",
       {exited(2), test::succeeded()},
       "-w",
       {im_config_n, im_config_w},
       SetUpResult()},
      {"-n refuses, -w prints its usage",
       {exited(1, refusal), CommandOutput{"Input Method Configuration (im-config)\n", ""}},
       std::nullopt,
       {im_config_n, im_config_w},
       run_failure("im-config", std::string("im-config did not choose IBus: ") + refusal,
                   im_config_n, 1, refusal)},
      {"-n succeeds without choosing, its words on standard output",
       {CommandOutput{"Nothing to do.\n\n", ""}},
       std::nullopt,
       {im_config_n},
       run_failure("im-config", "im-config did not choose IBus: Nothing to do.", im_config_n, 0)},
      {"-n succeeds silently without choosing",
       {test::succeeded()},
       std::nullopt,
       {im_config_n},
       run_failure("im-config", "im-config did not choose IBus", im_config_n, 0)},
      {"-n times out, -w chooses nothing",
       {vesk::unexpected(CommandError::timed_out(30s)), test::succeeded()},
       std::nullopt,
       {im_config_n, im_config_w},
       command_failure("im-config", "im-config did not choose IBus: command timed out after 30 s",
                       im_config_n)},
      {"both fail",
       {exited(2, "unknown option -n"), exited(1, "no such input method")},
       std::nullopt,
       {im_config_n, im_config_w},
       run_failure("im-config -w ibus", "command exited with status 1: no such input method",
                   im_config_w, 1, "no such input method")},
      {"-n times out, -w fails",
       {vesk::unexpected(CommandError::timed_out(30s)), exited(3)},
       std::nullopt,
       {im_config_n, im_config_w},
       run_failure("im-config -w ibus", "command exited with status 3", im_config_w, 3)},
      {"im-config missing",
       {vesk::unexpected(CommandError::not_found("im-config"))},
       std::nullopt,
       {im_config_n},
       command_failure("im-config", "im-config is not installed")},
      {"cancelled",
       {vesk::unexpected(CommandError::cancelled())},
       std::nullopt,
       {im_config_n},
       vesk::unexpected(DesktopComponentError::cancelled())},
      {"-w missing after -n failed",
       {exited(2), vesk::unexpected(CommandError::not_found("im-config"))},
       std::nullopt,
       {im_config_n, im_config_w},
       command_failure("im-config", "im-config is not installed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateContext context;
    HostFiles files;
    // Only ibus-daemon is put on PATH. That im-config is missing is learned from the runner's
    // not_found answer, as two of the cases show.
    files.install_ibus();
    FakeRunner fake;
    // Answers are scripted in the order of the runs, one for each expected request.
    for (const CommandResult& outcome : c.outcomes)
      fake.record->script(outcome);
    // This must be the .xinputrc in the same home directory that the components are given, or the
    // check after the run would not see the choice.
    auto runner = std::make_shared<ChoosingRunner>(
        fake.runner, files.environment.home_dir / ".xinputrc", c.choosing_option);
    HostComponents components(HostDesktop::Xfce, runner, files.environment);
    EXPECT_EQ(test::block_on(components.set_up("ibus")), c.expected);
    // Compares the whole list in order, so an extra -w after a success or a cancellation fails the
    // case.
    EXPECT_EQ(fake.record->requests(), c.requests);
  }
}

// Unlike XFCE's set-up there is one command and no second attempt, and its result is the result of
// the set-up. A missing program is reported with its command and the runner's own words.
TEST(InputMethodSetUp, KdeStartsIbusForKdeWaylandWithinTenSeconds) {
  const struct {
    const char* name;
    CommandResult outcome;
    SetUpResult expected;
    bool as_root = false;
  } cases[] = {
      {"started", test::succeeded(), SetUpResult()},
      // Unlike im-config, it chooses for no other user.
      {"started as root", test::succeeded(), SetUpResult(), true},
      {"failed", exited(1, "ibus-daemon is already running"),
       run_failure("ibus start --type kde-wayland",
                   "command exited with status 1: ibus-daemon is already running", ibus_start, 1,
                   "ibus-daemon is already running")},
      {"missing", vesk::unexpected(CommandError::not_found("ibus")),
       command_failure("ibus start --type kde-wayland", "command not found: ibus", ibus_start)},
      {"timed out", vesk::unexpected(CommandError::timed_out(10s)),
       command_failure("ibus start --type kde-wayland", "command timed out after 10 s",
                       ibus_start)},
      {"cancelled", vesk::unexpected(CommandError::cancelled()),
       vesk::unexpected(DesktopComponentError::cancelled())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateContext context;
    HostFiles files;
    files.install_ibus();
    // The lower-case group does not count as a choice, which leaves the status at NotRunning, the
    // state in which the set-up goes ahead. With [Wayland] the status would be Failed and the
    // command would be refused before it ran.
    files.write("config/kwinrc", "[wayland]\nInputMethod=ibus\n");
    files.environment.as_root = c.as_root;
    FakeRunner fake;
    fake.record->script(c.outcome);
    HostComponents components(HostDesktop::Kde, fake.runner, files.environment);
    // The process table has no ibus-daemon, before or after, and "started" is still a success: the
    // answer rests on how the command ended and not on a second look at the status.
    EXPECT_EQ(test::block_on(components.set_up("ibus")), c.expected);
    EXPECT_EQ(fake.record->requests(), std::vector<CommandRequest>{ibus_start});
  }
}

// Runs real child processes through both desktops' set-ups, with small scripts in place of
// im-config and ibus. The steps share one home directory and one log, so each depends on those
// before it.
TEST(InputMethodSetUp, TheCommandsOnPathRunAndImConfigsChoiceShowsAfterLogin) {
  test::PrivateContext context;
  HostFiles files;
  files.install_ibus();
  // Kept apart from bin and bin2: the components look for ibus-daemon in the environment's
  // directories, while the commands are found through the PATH of the test process.
  const std::filesystem::path recorders = files.root / "recorders";
  const std::string log = (files.root / "commands").string();
  // Logs its arguments, fails with status 2 for -n and otherwise writes its second argument as the
  // choice. "im-config -w ibus" thus leaves "run_im ibus" in the fixture's home directory, which
  // is where the XFCE status reads it.
  test::write_script(recorders / "im-config",
                     "echo \"im-config $*\" >> '" + log +
                         "'\n"
                         "if [ \"$1\" = -n ]; then echo 'unknown option' >&2; exit 2; fi\n"
                         "echo \"run_im $2\" > '" +
                         (files.root / "home/.xinputrc").string() + "'\n");
  test::write_script(recorders / "ibus", "echo \"ibus $*\" >> '" + log + "'\n");
  // Has to be in place before the first set-up, so that the scripts are found ahead of programs of
  // the same names on the machine, which would change the real user's settings.
  test::PathPrefix path(recorders);
  auto runner = std::make_shared<SubprocessCommandRunner>();

  HostComponents xfce(HostDesktop::Xfce, runner, files.environment);
  EXPECT_EQ(test::block_on(xfce.status("ibus")), status_of(Kind::NotSetUp));
  EXPECT_EQ(test::block_on(xfce.set_up("ibus")), SetUpResult());
  // The file now names IBus, but the session's variables in the environment are still empty, as
  // they would be until the next login; hence not Active.
  EXPECT_EQ(test::block_on(xfce.status("ibus")), status_of(Kind::ActiveAfterLogin));
  // A choice that waits for the next login is already a success, so this second call runs nothing;
  // the log at the end has a single pair of im-config lines.
  EXPECT_EQ(test::block_on(xfce.set_up("ibus")), SetUpResult());

  HostComponents kde(HostDesktop::Kde, runner, files.environment);
  // KDE's status does not look at .xinputrc, so the choice just made for XFCE changes nothing
  // here, and without a kwinrc the answer is NotRunning.
  EXPECT_EQ(test::block_on(kde.status("ibus")), status_of(Kind::NotRunning));
  EXPECT_EQ(test::block_on(kde.set_up("ibus")), SetUpResult());
  // The exact log proves the order of the commands and that none ran twice.
  EXPECT_EQ(test::read_file(log),
            "im-config -n ibus\nim-config -w ibus\nibus start --type kde-wayland\n");
}

// KWin's Virtual Keyboard setting lists the desktop entries that ask for it;
// without one of IBus there, KDE's set-up of IBus cannot succeed (Debian
// 12's IBus ships none). XFCE's im-config needs no entry.
TEST(InputMethodObstacles, OnKdeOnlyAnIbusEntryForKwinsVirtualKeyboardLetsTheSetUpSucceed) {
  // The case "another virtual keyboard" uses this same text, with IBus in its Name and Exec, and
  // must still be refused: what makes an entry IBus's is its file name.
  const std::string keyboard_entry =
      "[Desktop Entry]\nType=Application\nName=IBus Wayland\nExec=/usr/libexec/ibus-ui-gtk3 "
      "--enable-wayland-im\nX-KDE-Wayland-VirtualKeyboard=true\n";
  const std::string panel_entry =
      "[Desktop Entry]\nType=Application\nName=IBus Panel\nExec=/usr/libexec/ibus-ui-gtk3\n";
  // `kde` says whether KDE's set-up can succeed. An entry needs both a file name of IBus and the
  // key set to true, and it may lie in either data directory.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool kde;
  } cases[] = {
      {"no applications", {}, false},
      {"IBus's entries without the key, as Debian 12 ships them",
       {{"share/applications/org.freedesktop.IBus.Setup.desktop", panel_entry},
        {"share/applications/org.freedesktop.IBus.Panel.Extension.Gtk3.desktop", panel_entry}},
       false},
      {"another virtual keyboard",
       {{"share/applications/org.example.OnScreenKeyboard.desktop", keyboard_entry}},
       false},
      {"the key turned off",
       {{"share/applications/org.freedesktop.IBus.Panel.Wayland.Gtk3.desktop",
         "[Desktop Entry]\nType=Application\nName=IBus\nX-KDE-Wayland-VirtualKeyboard=false\n"}},
       false},
      {"IBus's entry in the system's data",
       {{"share/applications/org.freedesktop.IBus.Panel.Wayland.Gtk3.desktop", keyboard_entry}},
       true},
      {"IBus's entry in the user's data",
       {{"data/applications/ibus-wayland.desktop", keyboard_entry}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFiles files;
    files.install_ibus();
    // Without an im-config on PATH the XFCE check below would report NoImConfig and could not show
    // that desktop entries do not matter there.
    files.install_im_config();
    // The fixture does not create the data and share directories itself, so in "no applications"
    // they do not exist, and that must read as no entry rather than as an error.
    for (const auto& [path, text] : c.files)
      files.write(path, text);
    FakeRunner fake;
    EXPECT_EQ(
        HostComponents(HostDesktop::Kde, fake.runner, files.environment).set_up_obstacle("ibus"),
        c.kde ? std::nullopt : std::optional(SetUpObstacle::KwinCannotStartIbus));
    EXPECT_EQ(
        HostComponents(HostDesktop::Xfce, fake.runner, files.environment).set_up_obstacle("ibus"),
        std::nullopt);
    // The other host component has no obstacle even in the cases where IBus has one, so the check
    // depends on the component asked for.
    EXPECT_EQ(HostComponents(HostDesktop::Kde, fake.runner, files.environment)
                  .set_up_obstacle(hud_host_component_id),
              std::nullopt);
  }
}

// On XFCE the set-up cannot succeed where im-config would choose for every
// user (the program runs as root), where there is no im-config, or where
// ~/.xinputrc is a file without im-config's signature, which it will not
// change.
TEST(InputMethodObstacles, OnXfceRootNoImConfigOrAFileImConfigLeavesAloneStopTheSetUp) {
  // Debian's own system-wide file, signed as im-config signs.
  const std::string signed_file = "# im-config(8) generated on Sun, 30 Mar 2014 02:45:02 +0900\n"
                                  "run_im default\n"
                                  "# im-config signature: d57688c8151277a0c25d15aa0523da6b  -\n";
  // The replacement is as long as the text it replaces, 14 characters with the padding, and the
  // signature line stays as it was. The signature no longer fits the contents, so a check that
  // only looked for a signature line would wrongly accept the file.
  std::string forged = signed_file;
  forged.replace(forged.find("run_im default"), 14, "run_im xim    ");
  // The last cases fix the order of the answers: root comes before a missing im-config, and that
  // before a hand-written file. No file at all is fine, but an empty one counts as hand-written,
  // since it has no signature.
  const struct {
    const char* name;
    bool as_root;
    bool im_config;
    std::optional<std::string> xinputrc;
    std::optional<SetUpObstacle> expected;
  } cases[] = {
      {"a fresh home", false, true, std::nullopt, std::nullopt},
      {"a file im-config wrote", false, true, signed_file, std::nullopt},
      {"a file im-config wrote, changed after", false, true, forged,
       SetUpObstacle::HandWrittenXinputrc},
      {"a hand-written file with a choice", false, true, "run_im ibus\n",
       SetUpObstacle::HandWrittenXinputrc},
      {"a hand-written file without one", false, true, "export XMODIFIERS=@im=none\n",
       SetUpObstacle::HandWrittenXinputrc},
      {"an empty file", false, true, "", SetUpObstacle::HandWrittenXinputrc},
      {"a file that is not UTF-8", false, true, "run_im ibus\xff\n",
       SetUpObstacle::HandWrittenXinputrc},
      {"no im-config", false, false, std::nullopt, SetUpObstacle::NoImConfig},
      {"no im-config and a hand-written file", false, false, "# mine\n", SetUpObstacle::NoImConfig},
      {"as root", true, true, std::nullopt, SetUpObstacle::RunAsRoot},
      {"as root, whatever else", true, false, "# mine\n", SetUpObstacle::RunAsRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFiles files;
    files.install_ibus();
    if (c.im_config)
      files.install_im_config("bin2");
    // An empty string still creates the file; only nullopt leaves it out, and the two give
    // different answers.
    if (c.xinputrc)
      files.write("home/.xinputrc", *c.xinputrc);
    // Set by hand, so the cases about root do not depend on who runs the tests.
    files.environment.as_root = c.as_root;
    FakeRunner fake;
    EXPECT_EQ(
        HostComponents(HostDesktop::Xfce, fake.runner, files.environment).set_up_obstacle("ibus"),
        c.expected);
    // KDE's set-up runs no im-config.
    EXPECT_NE(
        HostComponents(HostDesktop::Kde, fake.runner, files.environment).set_up_obstacle("ibus"),
        SetUpObstacle::RunAsRoot);
  }
  // A directory in the file's place is readable, and im-config refuses it.
  HostFiles files;
  files.install_ibus();
  files.install_im_config();
  // Opening a directory can succeed where reading it as a file does not, so it must not be taken
  // for a missing file, which im-config would be free to create.
  std::filesystem::create_directories(files.root / "home/.xinputrc");
  EXPECT_EQ(xinputrc_left_alone_by_im_config(files.environment.home_dir), true);
}

// Reads the real process environment, which the other tests replace with the fixture's. PATH may
// hold bytes that are not UTF-8, since file names may, but an input method variable that is not
// UTF-8 is left out.
TEST(HostEnvironmentCapture, TakesPathAsBytesAndOnlyUtf8InputMethodVariables) {
  // Empty parts of PATH are kept, because by POSIX they mean the current directory: "/bin:" gives
  // "/bin" and "". A PATH that is set but empty gives one empty entry, an unset one gives none.
  const struct {
    std::optional<std::string> path;
    std::vector<std::string> dirs;
  } paths[] = {
      {"/a::/b", {"/a", "", "/b"}}, {"", {""}},         {"/bin:", {"/bin", ""}},
      {"/\xff", {"/\xff"}},         {std::nullopt, {}},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.path.value_or("unset"));
    test::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(capture_input_method_environment().path_dirs, c.dirs);
  }

  // Set but empty has to survive the capture as an entry of its own; the XFCE status then treats
  // it like no choice.
  test::ScopedEnv module("GTK_IM_MODULE", "");
  test::ScopedEnv modifiers("XMODIFIERS", "@im=\xff");
  HostEnvironment environment = capture_input_method_environment();
  // XMODIFIERS is missing from the map altogether because of its 0xff byte; it is neither cut
  // short nor repaired.
  EXPECT_EQ(environment.im_variables, (std::map<std::string, std::string>{{"GTK_IM_MODULE", ""}}));
  EXPECT_EQ(environment.proc_dir, "/proc");
  // The effective user counts, as that is the one whose rights a command started from here would
  // have.
  EXPECT_EQ(environment.as_root, geteuid() == 0);
  // HOME, and XDG_CONFIG_HOME below, must be set where this test runs, as g_getenv gives a null
  // pointer for an unset variable.
  EXPECT_EQ(environment.home_dir, g_getenv("HOME"));
  EXPECT_EQ(environment.user_config_dir, g_getenv("XDG_CONFIG_HOME"));
  EXPECT_FALSE(environment.system_config_dirs.empty());
  // An assertion that ends the test, because front() on an empty vector is undefined.
  ASSERT_FALSE(environment.data_dirs.empty());
  EXPECT_EQ(environment.data_dirs.front(), g_get_user_data_dir()) << "the user's data first";
}

} // namespace
} // namespace vesk
