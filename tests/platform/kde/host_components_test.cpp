// The XFCE and KDE components: the list and dispatch, the HUD host's status
// from its autostart entries and processes, and its start through
// systemd-run.
#include "platform/host_components.hpp"

#include "adapters/subprocess_command_runner.hpp"
#include "child_process.hpp"
#include "printers.hpp"
#include "platform/desktop_support.hpp"
#include "host_fixture.hpp"
#include "needs_root.hpp"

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

const std::string entry_file = "autostart/com.halvaren.Vesk.HudHost.desktop";

// The given lines bring their own line feeds; an empty string makes an entry without Exec.
std::string entry(const std::string& lines) {
  return "[Desktop Entry]\nType=Application\nName=Vesk HUD host\n" + lines;
}

const std::string plain_entry = entry("Exec=/usr/bin/vesk-hud-host\n");

const DesktopComponentStatus turned_off =
    DesktopComponentStatus::blocked(DesktopComponentBlock::TurnedOff);

// The error expected when set_up stops at the autostart entry: the entry's id is the failed step
// and the kind is Setting, where a failed systemd-run has the kind Command.
SetUpResult setting_refusal(const char* message) {
  return vesk::unexpected(DesktopComponentError::step_failed("com.halvaren.Vesk.HudHost.desktop",
                                                             message, FailedStepKind::Setting));
}

// The exact request expected for a start. The -- ends systemd-run's own options, so a word such as
// --verbose goes to the host. With --collect a failed unit is unloaded too, which frees the fixed
// unit name for the next start.
CommandRequest systemd_run(std::vector<std::string> exec) {
  CommandRequest request;
  request.executable = "systemd-run";
  request.arguments = {"--user", "--collect", "--quiet", "--unit=vesk-hud-host", "--"};
  request.arguments.insert(request.arguments.end(), exec.begin(), exec.end());
  request.timeout = 30s;
  return request;
}

// A systemd-run of `exec` that did not run to an exit status: its report
// names every word it was run with.
SetUpResult systemd_run_failure(const std::string& message, std::vector<std::string> exec) {
  DesktopComponentError error =
      DesktopComponentError::step_failed("systemd-run", message, FailedStepKind::Command);
  // The words come from the same helper as the expected request, so the two cannot drift apart.
  error.command = command_words(systemd_run(std::move(exec)));
  return vesk::unexpected(std::move(error));
}

// Both desktops must give the same two components in the same order. An unknown id is no error for
// status, which says NotInstalled, but set_up fails with unknown_component.
TEST(HostComponents, ListIbusThenTheHudHostAndKnowNoOtherId) {
  test::PrivateContext context;
  HostFiles files;
  files.install_ibus();
  files.write("xdg1/" + entry_file, plain_entry);
  for (HostDesktop desktop : {HostDesktop::Xfce, HostDesktop::Kde}) {
    FakeRunner fake;
    HostComponents components(desktop, fake.runner, files.environment);
    EXPECT_EQ(components.components(),
              (std::vector<DesktopComponent>{
                  {"ibus", DesktopComponentKind::InputMethod},
                  {"com.halvaren.Vesk.HudHost.desktop", DesktopComponentKind::StatusSurface}}));
    // Ids are matched exactly: other letter case, the program's name and an empty id are all
    // unknown.
    for (const char* id : {"IBUS", "vesk-hud-host", "com.halvaren.vesk.hudhost.desktop", ""}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(test::block_on(components.status(id)), status_of(Kind::NotInstalled));
      EXPECT_EQ(test::block_on(components.set_up(id)),
                SetUpResult(vesk::unexpected(DesktopComponentError::unknown_component(id))));
    }
    EXPECT_TRUE(fake.record->requests().empty());
  }
}

// The rows fix an order of precedence. Without a system copy the answer is NotInstalled, even if
// the user has a copy. Hidden=true in either copy then gives TurnedOff, even while the host runs,
// and Hidden=false in the user's copy does not undo the system's. After that a host process of
// this user gives Active, and anything else NotSetUp.
TEST(HudHostAutostart, StatusFollowsTheEntriesAndThisUsersProcesses) {
  const struct {
    const char* name;
    // Paths are relative to the fixture's root: xdg1 is searched before xdg2, and config holds the
    // user's copy.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, uid_t>> processes;
    bool user_copy_is_directory;
    DesktopComponentStatus expected;
  } cases[] = {
      {"no entry", {}, {}, false, status_of(Kind::NotInstalled)},
      {"only a user copy",
       {{"config/" + entry_file, plain_entry}},
       {},
       false,
       status_of(Kind::NotInstalled)},
      {"system copy in the second directory",
       {{"xdg2/" + entry_file, plain_entry}},
       {},
       false,
       status_of(Kind::NotSetUp)},
      {"a directory in the first, the file in the second",
       {{"xdg1/" + entry_file + "/x", ""}, {"xdg2/" + entry_file, plain_entry}},
       {},
       false,
       status_of(Kind::NotSetUp)},
      {"user copy hidden",
       {{"xdg1/" + entry_file, plain_entry}, {"config/" + entry_file, entry("Hidden=true\n")}},
       {{"vesk-hud-host", getuid()}},
       false,
       turned_off},
      {"system copy hidden, user copy not",
       {{"xdg1/" + entry_file, entry("Hidden=true\n")},
        {"config/" + entry_file, entry("Hidden=false\n")}},
       {},
       false,
       turned_off},
      {"user copy is a directory",
       {{"xdg1/" + entry_file, plain_entry}},
       {},
       true,
       status_of(Kind::NotSetUp)},
      {"Hidden is no boolean",
       {{"xdg1/" + entry_file, entry("Hidden=perhaps\n")}},
       {},
       false,
       status_of(Kind::NotSetUp)},
      {"a system copy that is no key file",
       {{"xdg1/" + entry_file, "Hidden=true"}},
       {},
       false,
       status_of(Kind::NotSetUp)},
      {"the host runs for this user",
       {{"xdg1/" + entry_file, plain_entry}},
       {{"vesk-hud-host", getuid()}},
       false,
       status_of(Kind::Active)},
      {"the host runs for another user",
       {{"xdg1/" + entry_file, plain_entry}},
       {{"vesk-hud-host", 65534}},
       false,
       status_of(Kind::NotSetUp)},
      {"another name",
       {{"xdg1/" + entry_file, plain_entry}},
       {{"vesk-hud-hos", getuid()}},
       false,
       status_of(Kind::NotSetUp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateContext context;
    HostFiles files;
    for (const auto& [path, content] : c.files)
      files.write(path, content);
    bool left_out = false;
    // add_process stands on the left of the || so that it still runs for later processes after one
    // could not be added.
    for (const auto& [name, uid] : c.processes)
      left_out = !files.add_process(name, uid) || left_out;
    // Without one of its processes the case would test a different situation, so it is named in
    // the output and passed over instead of failing.
    if (left_out) {
      std::cout << HostFiles::other_users_left_out << c.name << "\n";
      continue;
    }
    // The files table can put only files in place, so this directory is made by hand. It must
    // count as no user copy: the system entry still decides, with NotSetUp.
    if (c.user_copy_is_directory)
      std::filesystem::create_directories(files.root / "config" / entry_file);
    // The same expectation is checked twice, on the function itself and through the lookup by
    // component id.
    EXPECT_EQ(check_hud_host_autostart(files.environment), c.expected);
    FakeRunner fake;
    HostComponents components(HostDesktop::Kde, fake.runner, files.environment);
    EXPECT_EQ(test::block_on(components.status("com.halvaren.Vesk.HudHost.desktop")), c.expected);
  }
}

// The process entries are a directory without comm, a name with a byte that is not UTF-8 and one
// padded with blanks. The last equals the wanted name once trimmed, so the search has to get past
// the others to find it.
TEST(HudHostAutostart, ProcessesWithUnreadableOrForeignEntriesAreSkipped) {
  HostFiles files;
  std::filesystem::create_directories(files.root / "proc/1"); // no comm
  files.write("proc/2/comm", "vesk-hud-host\xff\n");
  files.write("proc/self/comm", "  vesk-hud-host \n");
  EXPECT_TRUE(find_user_process(files.environment, "vesk-hud-host"));
  // The whole name has to match; a name that is one letter short finds nothing.
  EXPECT_FALSE(find_user_process(files.environment, "vesk-hud-hos"));

  // A process table that does not exist means that no process is found, not an error.
  files.environment.proc_dir = files.root / "no-proc";
  EXPECT_FALSE(find_user_process(files.environment, "vesk-hud-host"));
}

// Each row stops set_up before a command is built. A user copy cannot stand in for the system one,
// and a missing, empty or unparsable Exec gives the same message.
TEST(HudHostAutostart, SetUpRefusesWhatTheEntriesForbidAndRunsNothing) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    SetUpResult expected;
  } cases[] = {
      {"hidden by the user",
       {{"xdg1/" + entry_file, plain_entry}, {"config/" + entry_file, entry("Hidden=true\n")}},
       setting_refusal("it is turned off in the session's autostart settings")},
      {"no system copy",
       {{"config/" + entry_file, plain_entry}},
       setting_refusal("the vesk-config package installs it")},
      {"no Exec",
       {{"xdg1/" + entry_file, entry("")}},
       setting_refusal("its Exec line cannot be read")},
      {"an empty Exec",
       {{"xdg1/" + entry_file, entry("Exec=\n")}},
       setting_refusal("its Exec line cannot be read")},
      {"an unbalanced quote",
       {{"xdg1/" + entry_file, entry("Exec=vesk-hud-host \"--x\n")}},
       setting_refusal("its Exec line cannot be read")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateContext context;
    HostFiles files;
    for (const auto& [path, content] : c.files)
      files.write(path, content);
    FakeRunner fake;
    HostComponents components(HostDesktop::Xfce, fake.runner, files.environment);
    EXPECT_EQ(test::block_on(components.set_up("com.halvaren.Vesk.HudHost.desktop")), c.expected);
    // The result alone would not show a command that ran before the refusal, so the record is
    // checked too.
    EXPECT_TRUE(fake.record->requests().empty());
  }
}

// The command comes from the system copy, here in the second directory, even though the user's
// copy names another program.
TEST(HudHostAutostart, SetUpStartsTheSystemCopysExecAsATransientUserUnit) {
  const struct {
    std::string exec;
    // Quotes group words, and nothing is expanded: %U and $HOME arrive as written. The file holds
    // two backslashes before the blank; the key file's escaping makes them one, which then escapes
    // the blank, so "back slash" is one word.
    std::vector<std::string> words;
  } cases[] = {
      {"/usr/bin/vesk-hud-host", {"/usr/bin/vesk-hud-host"}},
      {R"("/opt/vesk host/vesk-hud-host" --name 'a b' back\\ slash %U)",
       {"/opt/vesk host/vesk-hud-host", "--name", "a b", "back slash", "%U"}},
      {"vesk-hud-host $HOME", {"vesk-hud-host", "$HOME"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    test::PrivateContext context;
    HostFiles files;
    files.write("xdg2/" + entry_file, entry("Exec=" + c.exec + "\n"));
    files.write("config/" + entry_file, entry("Exec=/home/user/other-host\n"));
    FakeRunner fake;
    // The start is the one command expected, so one scripted result is enough.
    fake.record->script(test::succeeded());
    HostComponents components(HostDesktop::Kde, fake.runner, files.environment);
    EXPECT_EQ(test::block_on(components.set_up("com.halvaren.Vesk.HudHost.desktop")),
              SetUpResult());
    EXPECT_EQ(fake.record->requests(), std::vector<CommandRequest>{systemd_run(c.words)});
  }
}

// Set-up succeeds from the process check alone, with no result scripted and no request recorded.
TEST(HudHostAutostart, ARunningHostNeedsNoStart) {
  test::PrivateContext context;
  HostFiles files;
  files.write("xdg1/" + entry_file, plain_entry);
  files.add_process("vesk-hud-host");
  FakeRunner fake;
  HostComponents components(HostDesktop::Xfce, fake.runner, files.environment);
  EXPECT_EQ(test::block_on(components.set_up("com.halvaren.Vesk.HudHost.desktop")), SetUpResult());
  EXPECT_TRUE(fake.record->requests().empty());
}

// Here the real runner looks systemd-run up on PATH, so the lookup, the arguments as a program
// receives them and the wording of failures are tested together.
TEST(HudHostAutostart, SystemdRunIsFoundOnPathAndItsFailuresAreCommandSteps) {
  const struct {
    const char* name;
    const char* script; // none: no systemd-run on PATH
    // In the refused case the message carries the error output without its final line feed, while
    // the stored output keeps it.
    SetUpResult expected;
  } cases[] = {
      {"started", "exit 0\n", SetUpResult()},
      {"refused", "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n",
       vesk::unexpected(DesktopComponentError::command_run_failed(
           "systemd-run", "command exited with status 1: Failed to connect to bus: No medium found",
           {1, "Failed to connect to bus: No medium found\n"},
           command_words(systemd_run({"/usr/bin/vesk-hud-host", "--verbose"}))))},
      {"missing", nullptr,
       systemd_run_failure("command not found: systemd-run",
                           {"/usr/bin/vesk-hud-host", "--verbose"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PrivateContext context;
    HostFiles files;
    files.write("xdg1/" + entry_file, entry("Exec=/usr/bin/vesk-hud-host --verbose\n"));
    const std::filesystem::path recorders = files.root / "recorders";
    std::filesystem::create_directories(recorders);
    if (c.script) {
      test::write_script(recorders / "systemd-run",
                         "for arg in \"$@\"; do echo \"$arg\"; done > '" +
                             (files.root / "argv").string() + "'\n" + c.script);
    }
    // PATH holds just this directory. The missing case therefore cannot find the machine's own
    // systemd-run, and the scripts have to get by with shell builtins.
    test::ScopedEnv path("PATH", recorders.string());
    HostComponents components(HostDesktop::Xfce, std::make_shared<SubprocessCommandRunner>(),
                              files.environment);
    EXPECT_EQ(test::block_on(components.set_up("com.halvaren.Vesk.HudHost.desktop")), c.expected);
    // Without a script nothing ran, so there is no argv file to read.
    if (c.script) {
      EXPECT_EQ(test::read_file(files.root / "argv"),
                "--user\n--collect\n--quiet\n--unit=vesk-hud-host\n--\n/usr/bin/vesk-hud-host\n"
                "--verbose\n");
    }
  }
}

// A cancelled start becomes the plain cancelled error, with no step or command. A timeout is a
// failed command step that names the limit, the same 30 s that systemd_run sets.
TEST(HudHostAutostart, ACancelledOrTimedOutStartIsReportedAsSuch) {
  const struct {
    CommandResult outcome;
    SetUpResult expected;
  } cases[] = {
      {vesk::unexpected(CommandError::cancelled()),
       vesk::unexpected(DesktopComponentError::cancelled())},
      {vesk::unexpected(CommandError::timed_out(30s)),
       systemd_run_failure("command timed out after 30 s", {"/usr/bin/vesk-hud-host"})},
  };
  for (const auto& c : cases) {
    test::PrivateContext context;
    HostFiles files;
    files.write("xdg1/" + entry_file, plain_entry);
    FakeRunner fake;
    fake.record->script(c.outcome);
    HostComponents components(HostDesktop::Kde, fake.runner, files.environment);
    EXPECT_EQ(test::block_on(components.set_up("com.halvaren.Vesk.HudHost.desktop")), c.expected);
  }
}

// The program's real user id is switched to `uid` (the effective one stays
// root, so files stay readable) so that the HUD host processes that other
// test programs start as root cannot count as this user's.
class ScopedRealUid {
public:
  // An argument of -1 leaves that id as it is, so just the real id changes. The effective id stays
  // root, which is what lets the destructor switch back.
  explicit ScopedRealUid(uid_t uid) : ok_(setresuid(uid, -1, -1) == 0) {}
  ~ScopedRealUid() {
    // Going on under the wrong real id would falsify the tests that follow, so the program ends
    // here.
    if (ok_ && setresuid(0, -1, -1) != 0)
      std::abort();
  }
  bool ok() const { return ok_; }

private:
  bool ok_;
};

TEST(HostProcesses, AProcessThatHasEndedButIsNotReapedRunsNoMore) {
  // A zombie keeps its name and owner in the table until it is reaped: an
  // ibus-daemon whose parent went keeps them until init reaps it.
  const std::string tricky = "ibus-daemon) S (x";
  // In /proc/PID/stat the name stands in parentheses before the state. The tricky name contains ")
  // S (", so a reader that stops at the first closing parenthesis would take S for the state and
  // see a living process.
  for (const std::string& shown : {std::string("ibus-daemon"), tricky}) {
    SCOPED_TRACE(shown);
    HostFiles files;
    files.add_process("ibus-daemon");
    files.end_last_process(shown);
    EXPECT_FALSE(find_user_process(files.environment, "ibus-daemon"));
    // A living process of the same name must still be found beside the ended one.
    files.add_process("ibus-daemon");
    EXPECT_TRUE(find_user_process(files.environment, "ibus-daemon"));
  }
  HostFiles files;
  files.write("xdg1/" + entry_file, plain_entry);
  files.add_process("vesk-hud-host");
  files.end_last_process("vesk-hud-host");
  // With its one host process ended, the status falls back to NotSetUp instead of Active.
  EXPECT_EQ(check_hud_host_autostart(files.environment), status_of(Kind::NotSetUp));
}

TEST(HudHostAutostart, OnlyAHostProcessOfThisUserCountsInTheRealProcessTable) {
  SKIP_UNLESS_ROOT("it starts host processes as two other users");
  constexpr uid_t this_user = 65533;
  constexpr uid_t other_user = 65534;
  test::PrivateContext context;
  HostFiles files;
  files.write("xdg1/" + entry_file, plain_entry);
  // From here the machine's own process table is read, while the autostart entries still come from
  // the fixture.
  files.environment.proc_dir = "/proc";
  FakeRunner fake;
  // With a success scripted, a start made by mistake would look like a good result; the empty
  // request list at the end rules that out.
  fake.record->script(test::succeeded());
  HostComponents components(HostDesktop::Kde, fake.runner, files.environment);

  test::ChildProcess other(test::named_process_argv("vesk-hud-host", other_user));
  // A child that is ready has already taken its new name, so the status below cannot miss it for
  // being read too early.
  ASSERT_TRUE(other.ready());
  {
    // The inner scope gives the real id back to root before the second child is started.
    ScopedRealUid as_this_user(this_user);
    ASSERT_TRUE(as_this_user.ok());
    EXPECT_EQ(test::block_on(components.status("com.halvaren.Vesk.HudHost.desktop")),
              status_of(Kind::NotSetUp));
  }

  test::ChildProcess own(test::named_process_argv("vesk-hud-host", this_user));
  ASSERT_TRUE(own.ready());
  // Declared after both children, so root's real id is restored before they are ended.
  ScopedRealUid as_this_user(this_user);
  ASSERT_TRUE(as_this_user.ok());
  EXPECT_EQ(test::block_on(components.status("com.halvaren.Vesk.HudHost.desktop")),
            status_of(Kind::Active));
  // The host of this user already runs, so set_up has nothing to start.
  EXPECT_EQ(test::block_on(components.set_up("com.halvaren.Vesk.HudHost.desktop")), SetUpResult());
  EXPECT_TRUE(fake.record->requests().empty());
}

} // namespace
} // namespace vesk
