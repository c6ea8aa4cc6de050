// The system configurator over a scripted drupd port and a scripted command
// runner: what each operation sends, and how its failures are reported.
#include "adapters/system_configurator.hpp"
#include "command_printing.hpp"
#include "probes/fake_command_runner.hpp"
#include "plans/plan_records.hpp"
#include "privileged_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::failure_text;

// Each test scripts what the runner or the drupd port will answer, runs operations of a
// configurator to their end, then checks the results and what was sent. Privileged plans and the
// daemon's restart go through the runner, and their commands are read back from record; installs
// and reads go through the port, which keeps lists of its own. Results are nested: an outer layer
// that must succeed, and inside it the operation's own value or failure.
class Configurator : public ::testing::Test {
protected:
  // Each call builds a new configurator over the same runner and port, so scripted answers and
  // recorded requests carry over between calls within a test.
  std::shared_ptr<SystemConfigurator> make(std::string own = "/usr/bin/vesk-config") {
    return std::make_shared<SystemConfigurator>(std::move(own), runner, drupd);
  }

  // The operations of the plan that reached pkexec.
  std::vector<PlanOperation> sent_plan() const {
    // pkexec's arguments are the program, the mode and the plan's text, which is parsed back here.
    // With no request, another number of arguments or text that does not parse, the list is empty,
    // so the caller's comparison fails and nothing is read past the end.
    const auto requests = record->requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty() || requests[0].arguments.size() != 3)
      return {};
    return parse_plan(requests[0].arguments[2]).value_or(std::vector<PlanOperation>{});
  }

  test::PrivateContext context;
  // Shared with the runner, so that a test can script answers and read requests through it; it has
  // to be declared before runner, which is built from it.
  std::shared_ptr<FakeCommandRecord> record = std::make_shared<FakeCommandRecord>();
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>(record);
  std::shared_ptr<test::ScriptedDrupdPort> drupd = std::make_shared<test::ScriptedDrupdPort>();
  CancellationToken token;
};

TEST_F(Configurator, PkexecRunsTheExecutableTheKernelNamesOrTheBareProgramName) {
  test::TempDir dir;
  // The target need not exist on the machine, as the expected path is simply the text of the link.
  std::filesystem::create_symlink("/opt/vesk/bin/vesk-config", dir / "exe");
  EXPECT_EQ(running_executable_path((dir / "exe").c_str()), "/opt/vesk/bin/vesk-config");
  EXPECT_EQ(running_executable_path((dir / "missing").c_str()), "vesk-config");
  // Given no path, the constructor takes the executable of the running process, which here is the
  // test program itself.
  GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
  EXPECT_EQ(SystemConfigurator(runner, drupd).own_executable(), self.str());

  auto configurator = make(running_executable_path((dir / "missing").c_str()));
  // An empty list of results counts as success, even though the plan sent has an operation in it.
  record->script(CommandOutput{"[]\n", ""});
  ModelSettingChange change{
      {"vesk-whisper", "provider", "vesk-whisper"}, {}, {{"drup", {"restart", "vesk-whisper"}}}};
  auto outcome = block_on(configurator->run_privileged_apply_plan(change, token));
  ASSERT_TRUE(outcome && *outcome);
  ASSERT_EQ(record->requests().size(), 1u);
  EXPECT_EQ(record->requests()[0].executable, "pkexec");
  EXPECT_EQ(record->requests()[0].arguments.at(0), "vesk-config");
  EXPECT_EQ(record->requests()[0].arguments.at(1), "--apply-plan");
}

TEST_F(Configurator, TheSetUpSendsTheSwitchTheInstallsAndTheConnectInOrder) {
  record->script(CommandOutput{"[]\n", ""});
  // The flag becomes the first operation, each package an install with --edge, and the last member
  // a connect to that package's provider slot, which makes four operations here.
  const SetUpPlan plan{true, {"vesk", "vesk-whisper"}, "vesk-whisper"};
  auto outcome = block_on(make()->run_privileged_set_up(plan, token));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << failure_text(outcome->error());
  EXPECT_EQ(record->requests().at(0).arguments.at(1), "--set-up");
  EXPECT_EQ(sent_plan(), (std::vector<PlanOperation>{
                             {"drup", {"set", "system", "experimental.user-daemons=true"}},
                             {"drup", {"install", "--edge", "vesk"}},
                             {"drup", {"install", "--edge", "vesk-whisper"}},
                             {"drup", {"connect", "vesk:backend", "vesk-whisper:provider"}},
                         }));
  // The 30 s limit is on each request built for the plan, installs included.
  for (const CommandRequest& request : set_up_plan_requests(plan))
    EXPECT_EQ(request.timeout, std::chrono::nanoseconds(30s));
  EXPECT_EQ(
      debug_repr(plan),
      R"(SetUpPlan { flag: true, installs: ["vesk", "vesk-whisper"], connect: Some("vesk-whisper") })");
}

TEST_F(Configurator, ASetUpThatFailsGivesItsErrorAndAnEmptyOneStartsNothing) {
  const PlanResult installed{"drup", {"install", "--edge", "vesk"}, 0, "", ""};
  const PlanResult failed{"drup", {"install", "--edge", "vesk-whisper"}, 1, "", "no space\n"};
  // The privileged program exits with 1 and an empty standard error, but its output holds the
  // results. The failure is taken from the failed record, with status 1 and "no space", so the
  // report names the drup command and not pkexec.
  record->script(vesk::unexpected(CommandError::non_zero(
      1, write_plan_results(std::vector<PlanResult>{installed, failed}).value(), "")));
  auto outcome =
      block_on(make()->run_privileged_set_up({false, {"vesk", "vesk-whisper"}, {}}, token));
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(failure_text(outcome->error()),
            "privileged configuration failed: no space\n"
            R"(Command("drup", ["install", "--edge", "vesk-whisper"], Some(1), "no space\n"))");

  // With no flag, installs or connect there is nothing to send. The step still names pkexec, but
  // without arguments or status, because it was not started: the one request counted below is from
  // the first run.
  auto empty = block_on(make()->run_privileged_set_up({}, token));
  ASSERT_TRUE(empty && !*empty);
  EXPECT_EQ(failure_text(empty->error()),
            "privileged configuration failed: invalid apply plan: plan has no operations\n"
            R"(Command("pkexec", [], None, ""))");
  EXPECT_EQ(record->requests().size(), 1u);
}

TEST_F(Configurator, InstallsPassTheChangeOnAndNameTheRequestInFailures) {
  // Left open at the end: the rows that use it add the status, "Some(403))" after an HTTP answer
  // and "None)" without one. The raw string needs a delimiter of its own because the text contains
  // a closing bracket followed by a quote.
  const std::string step = R"x(Request("POST /v2/drups/vesk-whisper (install, latest/edge)", )x";
  const struct {
    const char* name;
    // Holds the id of the change that was started, an empty optional when the package is already
    // installed, or an error.
    vesk::expected<std::optional<std::string>, DrupdError> answer;
    std::string expected; // the change id, or the failure's text
  } cases[] = {
      {"a change", std::optional<std::string>("17"), "change 17"},
      {"already installed", std::optional<std::string>(), "no change"},
      {"refused authorisation",
       vesk::unexpected(DrupdError::authorization_denied(403, "login-required", "access denied")),
       "authorization denied: access denied\n" + step + "Some(403))"},
      {"a time-out", vesk::unexpected(DrupdError::timed_out(DrupdPhase::Request, 600s)),
       "privileged configuration failed: drupd request timed out after 600 s\n" + step + "None)"},
      {"cancelled", vesk::unexpected(DrupdError::cancelled()),
       "privileged configuration was cancelled\nNone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drupd->install_answers.push_back(c.answer);
    auto outcome = block_on(make()->install_package("vesk-whisper", token));
    ASSERT_TRUE(outcome);
    // One star gives the operation's result, two the optional change id and three the id itself.
    const std::string got = !*outcome   ? failure_text(outcome->error())
                            : **outcome ? "change " + ***outcome
                                        : "no change";
    EXPECT_EQ(got, c.expected);
  }
  // The port is asked once for each case, so a failed install is not tried again.
  EXPECT_EQ(drupd->installs, std::vector<std::string>(std::size(cases), "vesk-whisper"));
}

TEST_F(Configurator, TheRestartRunsTheDaemonsServiceAndReportsWhatSystemctlSaid) {
  const std::string step =
      R"(Command("systemctl", ["--user", "restart", "drup.vesk.vesk.service"], )";
  const struct {
    const char* name;
    // The failure's message is standard error with its outer blanks trimmed, or a general phrase
    // if that is empty, while the step keeps the text as it came. If systemctl was not found or
    // ran out of time there is no exit status, hence None. Output on success is not passed on.
    CommandResult run;
    std::string expected;
  } cases[] = {
      {"success with output", CommandOutput{"restarted\n", "warning\n"}, "restarted"},
      {"silent status 1", vesk::unexpected(CommandError::non_zero(1, "", "")),
       "privileged configuration failed: privileged command failed\n" + step + "Some(1), \"\")"},
      {"one line on standard error",
       vesk::unexpected(
           CommandError::non_zero(1, "", "  Unit drup.vesk.vesk.service not found.\n")),
       "privileged configuration failed: Unit drup.vesk.vesk.service not found.\n" + step +
           "Some(1), \"  Unit drup.vesk.vesk.service not found.\\n\")"},
      {"no systemctl", vesk::unexpected(CommandError::not_found("systemctl")),
       "privileged configuration failed: command not found: systemctl\n" + step + "None, \"\")"},
      {"a time-out", vesk::unexpected(CommandError::timed_out(30s)),
       "privileged configuration failed: timed out after 30 s\n" + step + "None, \"\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record->script(c.run);
    auto outcome = block_on(make()->restart_dictation_service(token));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome ? "restarted" : failure_text(outcome->error()), c.expected);
  }
  for (const CommandRequest& request : record->requests())
    EXPECT_EQ(request, daemon_restart_request());
}

TEST_F(Configurator, ReadsPassDrupdsAnswersOnAndItsFailuresAsTheirText) {
  auto configurator = make();
  const ChangeInProgress change{.id = "9", .ready = true, .status = "Done", .summary = "Install"};
  // Each queue holds a success and then a failure, taken by two calls of the same operation. The
  // cancelled error is scripted; the token itself is not cancelled.
  drupd->changes_answers.push_back(std::vector<ChangeInProgress>{change});
  drupd->changes_answers.push_back(vesk::unexpected(DrupdError::cancelled()));
  drupd->user_daemons_answers.push_back(true);
  drupd->user_daemons_answers.push_back(vesk::unexpected(DrupdError::transport("refused")));
  drupd->change_answers.push_back(change);
  drupd->change_answers.push_back(vesk::unexpected(DrupdError::protocol("bad change")));

  auto changes = block_on(configurator->changes_in_progress(token));
  ASSERT_TRUE(changes && *changes);
  EXPECT_EQ(**changes, std::vector<ChangeInProgress>{change});
  changes = block_on(configurator->changes_in_progress(token));
  ASSERT_TRUE(changes && !*changes);
  // Reads give their failures as plain text, while installs and the restart give an ApplyError
  // with its step.
  EXPECT_EQ(changes->error(), "drupd request cancelled");

  auto enabled = block_on(configurator->user_daemons_enabled(token));
  ASSERT_TRUE(enabled && *enabled);
  EXPECT_TRUE(**enabled);
  enabled = block_on(configurator->user_daemons_enabled(token));
  ASSERT_TRUE(enabled && !*enabled);
  EXPECT_EQ(enabled->error(), "drupd transport error: refused");

  auto read = block_on(configurator->read_change("9", token));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, change);
  read = block_on(configurator->read_change("9", token));
  ASSERT_TRUE(read && !*read);
  EXPECT_EQ(read->error(), "drupd protocol error: bad change");
  EXPECT_EQ(drupd->change_reads, (std::vector<std::string>{"9", "9"}));
}

TEST_F(Configurator, TheChangeOfAPackageIsFoundByItsSummaryOrItsTasks) {
  const auto change = [](std::string summary, std::vector<std::string> affected = {}) {
    ChangeInProgress c{.id = "1", .summary = std::move(summary)};
    // The task's progress is the same whatever package the change is for. The row with the longer
    // name still expects nothing, so a progress label that starts with the package's name does not
    // make a match.
    c.tasks.push_back(ChangeTask{.kind = "download-drup",
                                 .status = "Doing",
                                 .progress = {"vesk-whisper+model", 25, 100},
                                 .data = {std::move(affected)}});
    return c;
  };
  // From the label "vesk-whisper+model" the part after the plus sign is kept, together with the 25
  // of 100.
  const InstallProgress bytes = InstallBytes{"model", 25, 100};
  // Names have to match as a whole: "vesk-whisper-large" contains "vesk-whisper" but is another
  // package. In the row with three changes, the first is about "vesk" and is passed over; the
  // third has no tasks to give 25 of 100, so the expected value shows that the second was taken.
  const struct {
    const char* name;
    vesk::expected<std::vector<ChangeInProgress>, DrupdError> changes;
    // An unreachable drupd gives the same empty optional as one with nothing running; the search
    // does not report the error.
    std::optional<InstallProgress> expected;
  } cases[] = {
      {"named in the summary", std::vector{change("Install \"vesk-whisper\" drup")}, bytes},
      {"listed by a task", std::vector{change("Install two drups", {"vesk", "vesk-whisper"})},
       bytes},
      {"a longer name is another package",
       std::vector{change("Install \"vesk-whisper-large\" drup", {"vesk-whisper-large"})},
       std::nullopt},
      {"the first that concerns it",
       std::vector{change("Refresh \"vesk\""), change("Install vesk-whisper"),
                   ChangeInProgress{.summary = "Install vesk-whisper again"}},
       bytes},
      {"nothing running", std::vector<ChangeInProgress>{}, std::nullopt},
      {"drupd unreachable",
       vesk::unexpected(DrupdError::transport("No such file or directory (os error 2)")),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drupd->changes_answers.push_back(c.changes);
    auto found = block_on(make()->find_change_for_package("vesk-whisper", token));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.expected);
  }
}

} // namespace
} // namespace vesk
