// The interface side of a privileged plan: what reaches pkexec, how its end
// and the privileged run's answer are read, and which of the child's
// standard-error lines reach ours. First against a scripted runner, then
// with a fake pkexec first on PATH that runs the real privileged runner
// against a fake drup.
#include "adapters/privileged_exchange.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "command_printing.hpp"
#include "fake_system_commands.hpp"
#include "probes/fake_command_runner.hpp"
#include "privileged_support.hpp"
#include "needs_root.hpp"
#include "refused_kill.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

namespace vesk {
namespace {

using test::failure_text;
using test::step_text;

// Drives a privileged plan from the caller's side and checks the outcome, the request made to
// pkexec and the lines echoed to standard error. The ScriptedExchange tests queue a command result
// in a shared record, run a plan and then read back what the runner was asked to do. The
// FakePkexec tests go through SystemConfigurator and real child processes, with shell scripts in a
// temporary directory standing in for pkexec and drup. The last test runs its scenario in a helper
// child and compares the child's printed report. Plan steps built here carry a locale and a time
// limit, which lets a test show that these do not reach pkexec's request.
CommandRequest drup_in_c_locale(std::vector<std::string> arguments) {
  return CommandRequest{
      "drup", std::move(arguments), {{"LANG", "C"}}, {"HOME"}, std::chrono::seconds(30)};
}

// Tests refer to the steps by position, the setting at 0 and the restart at 1, and spell out their
// JSON, so a change of order or arguments has to be repeated in those expectations.
const std::vector<CommandRequest> apply_plan{
    drup_in_c_locale(
        {"run", "vesk-whisper.modelctl", "set", "beam-size=5", "--assume-yes", "--no-restart"}),
    drup_in_c_locale({"restart", "vesk-whisper"}),
};

// Forms the standard output of a privileged run: the list as written by write_plan_results, then a
// line feed.
std::string results_json(const std::vector<PlanResult>& results) {
  return write_plan_results(results).value() + "\n";
}

PlanResult ok_result(std::vector<std::string> args) {
  return PlanResult{"drup", std::move(args), 0, "done\n", ""};
}

class ScriptedExchange : public ::testing::Test {
protected:
  // Blocks until the plan's task ends and removes the outer layer that block_on adds, so that
  // tests see only the plan's own outcome.
  PlanOutcome run(std::vector<CommandRequest> plan, PlanMode mode = PlanMode::Apply,
                  CancellationToken token = {}) {
    auto outcome = test::block_on(
        run_privileged_plan("/usr/bin/vesk-config", runner, std::move(plan), mode, token));
    EXPECT_TRUE(outcome);
    // ASSERT macros need a function that returns void, so a missing outcome is recorded by the
    // EXPECT above and replaced by a cancelled failure. The caller then has a value to inspect and
    // does not dereference an empty one.
    return outcome ? std::move(*outcome)
                   : vesk::unexpected(PlanFailure{ApplyError::cancelled(), {}});
  }

  test::PrivateContext context;
  // Shared with the runner: a test scripts results and reads requests through the record, while
  // the code under test holds only the runner.
  std::shared_ptr<FakeCommandRecord> record = std::make_shared<FakeCommandRecord>();
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>(record);
};

// No result is scripted, because the plan has to be checked before the runner is asked for
// anything. The second row holds operations that are refused because of the mode, so the mode
// takes part in the check as well as the operations.
TEST_F(ScriptedExchange, APlanTheRunnerWouldRefuseStartsNothing) {
  const struct {
    const char* name;
    PlanMode mode;
    std::vector<CommandRequest> plan;
    const char* refusal;
  } cases[] = {
      {"empty", PlanMode::SetUp, {}, "plan has no operations"},
      {"set-up shape in apply mode",
       PlanMode::Apply,
       {drup_in_c_locale({"restart", "vesk"}), drup_in_c_locale({"install", "--edge", "vesk"})},
       "unexpected operation: drup install --edge vesk"},
      {"another program", PlanMode::Apply, {{"sh", {"-c", "id"}}}, "unexpected executable sh"},
      {"an app name with capitals",
       PlanMode::Apply,
       {drup_in_c_locale({"run", "Vesk", "prune-cache"})},
       "invalid modelctl app Vesk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanOutcome outcome = run(c.plan, c.mode);
    ASSERT_FALSE(outcome);
    // The step names pkexec although it was not started, hence the empty argument list, the absent
    // status and the empty standard error.
    EXPECT_EQ(failure_text(outcome.error().error),
              std::string("privileged configuration failed: invalid apply plan: ") + c.refusal +
                  "\n" + R"(Command("pkexec", [], None, ""))");
    EXPECT_TRUE(outcome.error().completed.empty());
  }
  // The record gathers requests across the rows, so one check after the loop covers each plan in
  // the table.
  EXPECT_TRUE(record->requests().empty());
}

TEST_F(ScriptedExchange, PkexecGetsOurPathTheModeAndThePlanWithoutShellOrTimeOut) {
  // Two successful results, one for each step, let the run succeed, so the test can look at the
  // request alone.
  record->script(CommandOutput{
      results_json({ok_result(apply_plan[0].arguments), ok_result(apply_plan[1].arguments)}), ""});
  const PlanOutcome outcome = run(apply_plan);
  ASSERT_TRUE(outcome) << failure_text(outcome.error().error);
  EXPECT_EQ(outcome->size(), 2u);

  const std::vector<CommandRequest> requests = record->requests();
  // Has to stop the test on a mismatch, since the first element is read below.
  ASSERT_EQ(requests.size(), 1u);
  // Only the executable and the arguments of each request travel.
  const CommandRequest expected{
      .executable = "pkexec",
      .arguments = {"/usr/bin/vesk-config", "--apply-plan",
                    R"([{"executable":"drup","arguments":["run","vesk-whisper.modelctl","set",)"
                    R"("beam-size=5","--assume-yes","--no-restart"]},)"
                    R"({"executable":"drup","arguments":["restart","vesk-whisper"]}])"},
      .removed = {"SHELL"},
  };
  // Compares the whole request. The fields that the expected value leaves at their defaults
  // therefore matter too: the steps' LANG setting and their limit of 30 seconds must not turn up
  // on pkexec's own request, where a limit would also cover the time a user takes to answer the
  // prompt.
  EXPECT_EQ(requests[0], expected);
}

// Exit 0 yields the reported list even if a result inside it failed. Status 126 is a cancellation
// here, and 127 is a denial unless the text says that the incident was reported, which makes it a
// failure. For status 1 the list on standard output decides, and its last entry is taken as the
// operation that failed.
TEST_F(ScriptedExchange, HowTheRunEndedDecidesTheOutcome) {
  const std::vector<std::string> set_args = apply_plan[0].arguments;
  const std::vector<std::string> restart_args = apply_plan[1].arguments;
  const PlanResult failed_set{"drup", set_args, 2, "", "beam-size: out of range\n"};
  const PlanResult failed_restart{"drup", restart_args, 1, "no such drup", ""};
  // Serves both as the child's standard error and as the expected echo, so it must be a complete
  // store line with its line feed.
  const std::string store = "vesk-config: store: HTTP 503 from GET https://s/x installing vesk; "
                            "giving up\n";
  const struct {
    const char* name;
    CommandResult run;
    std::string error; // the error's text; empty for a list of results
    // The exit status expected in the failed step. It is not compared for a list of results or for
    // a cancellation, which has no step.
    std::optional<std::int32_t> status;
    // For a list of results, its length. For a failure, the number of results ahead of the last
    // one: two successes reported with exit status 1 give 1, and two successes followed by a
    // failed set give 2.
    std::size_t completed;
  } cases[] = {
      {"exit 0 with a failed result inside is still the list",
       CommandOutput{results_json({ok_result(set_args), failed_restart}), store}, "", std::nullopt,
       2},
      {"exit 0, unreadable", CommandOutput{"[", store},
       "privileged configuration failed: apply plan produced unreadable results: parse error at "
       "line 1, column 2: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal",
       0, 0},
      {"126, the prompt dismissed", vesk::unexpected(CommandError::non_zero(126, "", store)),
       "privileged configuration was cancelled", std::nullopt, 0},
      {"127, silent", vesk::unexpected(CommandError::non_zero(127, "", "")),
       "authorization denied: authorization denied", 127, 0},
      {"127 with polkit's reason",
       vesk::unexpected(CommandError::non_zero(
           127, "", "Error executing command as another user: Not authorized\n")),
       "authorization denied: Error executing command as another user: Not authorized", 127, 0},
      {"127, the incident reported",
       vesk::unexpected(
           CommandError::non_zero(127, "",
                                  "Error executing command as another user: Not authorized\n\n"
                                  "This incident has been reported.\n")),
       "privileged configuration failed: Error executing command as another user: Not "
       "authorized\n\nThis incident has been reported.",
       127, 0},
      {"1, unreadable",
       vesk::unexpected(CommandError::non_zero(1, "", "vesk-config: cannot serialize\n")),
       "privileged configuration failed: vesk-config: cannot serialize", 1, 0},
      {"a signal, nothing written", vesk::unexpected(CommandError::non_zero(std::nullopt, "", "")),
       "privileged configuration failed: privileged command failed", std::nullopt, 0},
      {"1 with an empty list", vesk::unexpected(CommandError::non_zero(1, "[]\n", "")),
       "privileged configuration failed: apply plan failed without reporting a failed operation", 1,
       0},
      {"1 with every result succeeded",
       vesk::unexpected(CommandError::non_zero(
           1, results_json({ok_result(set_args), ok_result(restart_args)}), store)),
       "privileged configuration failed: apply plan failed without reporting a failed operation", 1,
       1},
      {"1 with a failed set last",
       vesk::unexpected(CommandError::non_zero(
           1, results_json({ok_result(restart_args), ok_result(restart_args), failed_set}), "")),
       "the model rejected the requested values: beam-size: out of range", 2, 2},
      {"1 with a failed restart last",
       vesk::unexpected(
           CommandError::non_zero(1, results_json({ok_result(set_args), failed_restart}), "")),
       "privileged configuration failed: no such drup", 1, 1},
      {"pkexec not found", vesk::unexpected(CommandError::not_found("pkexec")),
       "privileged configuration failed: command not found: pkexec", std::nullopt, 0},
      {"the run cancelled", vesk::unexpected(CommandError::cancelled()),
       "privileged configuration was cancelled", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record->script(c.run);
    // Has to be in place before the run, because the store lines are echoed while the plan is
    // being carried out.
    test::StderrCapture capture;
    const PlanOutcome outcome = run(apply_plan);
    const std::string echoed = capture.take();
    // A run that succeeded holds its standard error in the output, and one that failed holds it in
    // the error.
    const std::string& child_err = c.run ? c.run->stderr : c.run.error().stderr();
    // Only the store lines of a run that ended on its own reach our
    // standard error.
    EXPECT_EQ(echoed, child_err == store ? store : "");
    if (c.error.empty()) {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->size(), c.completed);
      continue;
    }
    ASSERT_FALSE(outcome);
    const ApplyError& error = outcome.error().error;
    EXPECT_EQ(error.message(), c.error);
    EXPECT_EQ(outcome.error().completed.size(), c.completed);
    // A cancellation carries no step, so the checks below would have nothing to read.
    if (error.kind() == ApplyError::Kind::Cancelled)
      continue;
    ASSERT_TRUE(error.operation());
    const auto& step = std::get<FailedCommand>(*error.operation());
    EXPECT_EQ(step.exit_status, c.status);
    // A failed operation is its own step; everything else names pkexec's run.
    if (step.executable == "drup") {
      // The status is enough to tell the two drup failures apart: the set ends with 2 and the
      // restart with 1.
      EXPECT_EQ(step.standard_error, (c.status == 2 ? failed_set : failed_restart).stderr);
    } else {
      EXPECT_EQ(step.executable, "pkexec");
      // Earlier rows have left their requests in the same record, so this row's request is the
      // last one.
      EXPECT_EQ(step.arguments, record->requests().back().arguments);
      EXPECT_EQ(step.standard_error, child_err);
    }
  }
}

// The prefix must start the line and match in full: an indented store line and "vesk-config:
// stored" are both dropped. A line end is a line feed with at most one carriage return before it.
// So "\r\r\n" leaves one "\r" in the kept line, and a final "\r" with no line feed after it stays
// as well.
TEST(StoreLines, OnlyLinesThatBeginWithThePrefixAreKeptWithoutTheirLineEnd) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"vesk-config: store: a\r\nother\nvesk-config: store: b",
       {"vesk-config: store: a", "vesk-config: store: b"}},
      {" vesk-config: store: indented\nvesk-config: stored\nvesk-config: invalid apply plan: x\n",
       {}},
      {"vesk-config: store: \r\r\n\nvesk-config: store: last\r",
       {"vesk-config: store: \r", "vesk-config: store: last\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(store_lines(c.text), c.lines);
  }
  test::StderrCapture capture;
  // Each kept line is written with a single line feed, whether it ended in "\r\n" or, like the
  // last one, in nothing.
  echo_store_lines("noise\nvesk-config: store: one\r\nvesk-config: store: two");
  EXPECT_EQ(capture.take(), "vesk-config: store: one\nvesk-config: store: two\n");
}

// A fake pkexec first on PATH records its arguments and environment, writes
// lines of its own on standard error, then runs its arguments: the built
// vesk-config, whose privileged runner finds a fake drup on the same PATH.
class FakePkexec : public ::testing::Test {
protected:
  FakePkexec() {
    // The fake drup logs each call as one line of bracketed arguments, which keeps argument
    // boundaries visible, and prints "drup did" with its first argument. It compares the first and
    // third arguments, so "install --edge vesk" fails with a 503 message and status 1, while the
    // other calls in these tests succeed. Writing it after PATH has been changed is fine, since it
    // is looked up only when a plan runs.
    test::write_script(dir / "bin" / "drup",
                       "for a in \"$@\"; do printf '<%s>' \"$a\"; done >>\"$DRUP_LOG\"\n"
                       "echo >>\"$DRUP_LOG\"\n"
                       "echo \"drup did $1\"\n"
                       "case \"$1 $3\" in\n"
                       "'install vesk') echo 'error: got unexpected HTTP status code 503 via GET"
                       " to \"https://store/v2/vesk\"' >&2; exit 1;;\n"
                       "esac\n");
  }

  // The drupd port has no scripted answers, so a call to one of its methods would come back as a
  // transport error and not reach a real daemon.
  std::shared_ptr<SystemConfigurator> configurator() {
    return std::make_shared<SystemConfigurator>(vesk_config, runner,
                                                std::make_shared<test::ScriptedDrupdPort>());
  }

  // Returns one entry per call in the order the calls were made. A test in which drup did not run
  // expects an empty list.
  std::vector<std::string> drup_calls() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(dir / "drup.log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  test::PrivateContext context;
  // Must stay ahead of the members below that take their paths from it. Members are destroyed in
  // reverse order, so the directory also outlasts them.
  test::TempDir dir;
  test::PathPrefix path{dir / "bin"};
  // Gives SHELL a value whatever the surrounding environment holds, so that its absence in the
  // fake pkexec shows that the run removed it.
  test::ScopedEnv shell{"SHELL", "/bin/sh"};
  test::FakePkexec pkexec{dir / "bin", dir.path()};
  test::ScopedEnv drup_log{"DRUP_LOG", (dir / "drup.log").string()};
  const std::string vesk_config = test::build_program("VESK_CONFIG_BINARY");
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  CancellationToken token;
};

TEST_F(FakePkexec, RunsTheBuiltRunnerWithExactlyOurArgumentsAndNoShell) {
  ModelSettingChange change{{"vesk-whisper", "provider", "vesk-whisper.modelctl"}, {}, apply_plan};
  auto outcome = test::block_on(configurator()->run_privileged_apply_plan(change, token));
  ASSERT_TRUE(outcome);
  // There are two layers to check: the outer one says whether the task delivered anything, the
  // inner one whether the plan succeeded.
  ASSERT_TRUE(*outcome) << failure_text(outcome->error().error);
  EXPECT_EQ(**outcome, (std::vector<PlanResult>{
                           {"drup", apply_plan[0].arguments, 0, "drup did run\n", ""},
                           {"drup", apply_plan[1].arguments, 0, "drup did restart\n", ""},
                       }));
  EXPECT_EQ(pkexec.arguments(),
            "<" + vesk_config +
                "><--apply-plan>"
                R"(<[{"executable":"drup","arguments":["run","vesk-whisper.modelctl","set",)"
                R"("beam-size=5","--assume-yes","--no-restart"]},)"
                R"({"executable":"drup","arguments":["restart","vesk-whisper"]}]>)");
  const std::string environment = pkexec.environment();
  // The leading line feed ties the match to the start of an entry, so a variable whose name merely
  // ends in SHELL does not count. Finding DRUP_LOG next shows that the recording is not empty and
  // that other variables do get through.
  EXPECT_EQ(environment.find("\nSHELL="), std::string::npos);
  EXPECT_NE(environment.find("DRUP_LOG="), std::string::npos);
  EXPECT_EQ(drup_calls(), (std::vector<std::string>{
                              "<run><vesk-whisper.modelctl><set><beam-size=5><--assume-yes>"
                              "<--no-restart>",
                              "<restart><vesk-whisper>",
                          }));
}

TEST_F(FakePkexec, TheStoreLinesOfAFailedRunAreCopiedAndNothingElse) {
  // The fake drup refuses to install vesk, the first name, so the run must stop before it reaches
  // vesk-whisper.
  SetUpPlan plan{true, {"vesk", "vesk-whisper"}, "vesk-whisper"};
  test::StderrCapture capture;
  auto outcome = test::block_on(configurator()->run_privileged_set_up(plan, token));
  const std::string echoed = capture.take();
  // One line for each attempt, the first ending in "retrying" and the second in "giving up".
  // Neither drup's raw error text nor the line that the fake pkexec writes for itself may appear.
  EXPECT_EQ(echoed, "vesk-config: store: HTTP 503 from GET https://store/v2/vesk installing vesk; "
                    "retrying\n"
                    "vesk-config: store: HTTP 503 from GET https://store/v2/vesk installing vesk; "
                    "giving up\n");
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  // The step is drup's install with its own status and standard error, not the pkexec command that
  // wrapped it.
  EXPECT_EQ(failure_text(outcome->error()),
            "privileged configuration failed: error: got unexpected HTTP status code 503 via GET "
            "to \"https://store/v2/vesk\"\n"
            R"(Command("drup", ["install", "--edge", "vesk"], Some(1), "error: got unexpected )"
            R"(HTTP status code 503 via GET to \"https://store/v2/vesk\"\n"))");
  // The install was tried twice and nothing ran after it.
  EXPECT_EQ(drup_calls(), (std::vector<std::string>{
                              "<set><system><experimental.user-daemons=true>",
                              "<install><--edge><vesk>",
                              "<install><--edge><vesk>",
                          }));
  EXPECT_NE(pkexec.arguments().find("<--set-up>"), std::string::npos);
}

TEST_F(FakePkexec, PkexecsOwnStatusesBecomeCancelledDeniedOrFailed) {
  // Each tail is shell text that makes the fake pkexec exit with a status of its own. The line it
  // writes first is part of standard error, so it also leads the denied and reported messages.
  const struct {
    const char* name;
    const char* tail;
    const char* error;
  } cases[] = {
      {"dismissed", "exit 126\n", "privileged configuration was cancelled"},
      {"denied", "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
       "authorization denied: pkexec: a line of its own\n"
       "Error executing command as another user: Not authorized"},
      {"reported", "echo 'This incident has been reported.' >&2\nexit 127\n",
       "privileged configuration failed: pkexec: a line of its own\n"
       "This incident has been reported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pkexec.set_tail(c.tail);
    ModelSettingChange change{{"vesk-whisper", "provider", std::nullopt}, {}, apply_plan};
    test::StderrCapture capture;
    auto outcome = test::block_on(configurator()->run_privileged_apply_plan(change, token));
    EXPECT_EQ(capture.take(), "");
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().error.message(), c.error);
    EXPECT_TRUE(outcome->error().completed.empty());
  }
  // The tails exit before the runner is started, so across the three rows no plan step may have
  // reached drup.
  EXPECT_TRUE(drup_calls().empty());
}

// Root may signal any process, so the run is driven in a child of this test
// that lacks CAP_KILL, and the fake pkexec turns itself into user 65534, as
// the real one runs as root.
TEST(RefusedPkexecKill, ACancelThatCannotStopPkexecReportsTheRunsRealResult) {
  SKIP_UNLESS_ROOT("the fake pkexec turns itself into another user, which the run may not signal");
  const test::HelperRun run = test::run_refused_kill_child();
  ASSERT_TRUE(run.spawned) << run.spawn_error;
  // The first line confirms that the child really lacks the capability, without which the cancel
  // would simply succeed. The second is the ordinary list of results, with 65534 showing that the
  // fake pkexec had changed user. The third shows that the token does not read as cancelled once
  // the real result has been reported.
  EXPECT_EQ(run.out,
            "kill capability: absent\n"
            R"(outcome: [{"executable":"drup","arguments":["restart","vesk"],"exit_status":0,)"
            R"("stdout":"restarted vesk as 65534\n","stderr":""}])"
            "\ntoken: not cancelled\n")
      << run.err;
  // GLib accepts only a normal exit with status 0, so a helper that printed the right text and
  // then crashed still fails the test.
  EXPECT_TRUE(g_spawn_check_wait_status(run.wait_status, nullptr));
}

} // namespace
} // namespace vesk
