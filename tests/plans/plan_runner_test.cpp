// The plan runner driven from outside, with a fake drup first on PATH that records its calls.
#include "child_process.hpp"
#include "plans/plan_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>

namespace vesk::test {
namespace {

// Records each call as its arguments between angle brackets, one call a line,
// so that the argument boundaries show; then runs the test's own body.
const char* const recorder = "for a in \"$@\"; do printf '<%s>' \"$a\"; done >>\"$DRUP_LOG\"\n"
                             "echo >>\"$DRUP_LOG\"\n";

// GoogleTest builds a new fixture object for every test, so the scripts, the log and the state
// file of one test do not reach the next. Cases that share one test body do share them, which is
// why the loops below delete files between runs.
class PlanRunner : public ::testing::Test {
protected:
  // The recorder comes first, so a call is logged even when the body exits early or kills its own
  // shell. Calling this again replaces nothing in the log, since the recorder appends.
  void fake_drup(const std::string& body) { write_script(tmp_ / "bin" / "drup", recorder + body); }

  // Takes the options by value, because the base environment is inserted into them. The base
  // entries go in front, so the caller's own entries come later in the list.
  ChildRun run(const std::string& option, const std::string& plan, ChildOptions options = {}) {
    auto env = without_session();
    // The inherited PATH has to follow the fake's directory: the bodies use tools such as cat,
    // grep, readlink and sleep.
    env.emplace_back("PATH", (tmp_ / "bin").string() + ":" + g_getenv("PATH"));
    env.emplace_back("DRUP_LOG", log_.string());
    // Counter file of flaky_install, which has to outlive a single drup process to tell the first
    // attempt from the second.
    env.emplace_back("DRUP_STATE", (tmp_ / "state").string());
    options.env.insert(options.env.begin(), env.begin(), env.end());
    return run_child({build_program("VESK_CONFIG_BINARY"), option, plan}, options);
  }

  // The calls that reached the fake drup, in order.
  std::vector<std::string> calls() const {
    // A run that started no drup leaves no log at all, and the tests compare that with an empty
    // vector, so a missing file has to read as empty text.
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_));
    // The newline after the last call adds no empty entry. An argument that held a newline would
    // spread its call over two entries.
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  TempDir tmp_;
  // Members are initialised in the order they are declared, so tmp_ has to stay above this one.
  std::filesystem::path log_ = tmp_ / "calls";
};

std::string operation(const std::vector<std::string>& args) {
  return write_plan(std::vector<PlanOperation>{{"drup", args}}).value();
}

// Joins operations written one by one into one plan text.
std::string plan_of(const std::vector<std::vector<std::string>>& operations) {
  // The executable is fixed to drup here; a case with another executable, a repeated key or a
  // missing key has to spell out its JSON by hand.
  std::vector<PlanOperation> ops;
  for (const auto& args : operations)
    ops.push_back({"drup", args});
  return write_plan(ops).value();
}

// One plan that must be turned down. The reason is the part of the message after the fixed prefix
// that the test adds.
struct Refusal {
  const char* name;
  const char* option;
  std::string plan;
  std::string reason;
};

// A plan is checked as a whole before its first operation starts. The case with a refused third
// operation shows it: two admitted operations stand before it, and still nothing may reach drup.
TEST_F(PlanRunner, ARefusedPlanRunsNothingAtAll) {
  fake_drup("exit 0\n");
  const std::string setup_ok = plan_of({{"set", "system", "experimental.user-daemons=true"},
                                        {"install", "--edge", "vesk"},
                                        {"install", "--edge", "firefox"}});
  const Refusal cases[] = {
      {"empty plan", "--set-up", "[]", "plan has no operations"},
      {"third operation refused", "--set-up", setup_ok, "firefox is not one of Vesk's drups"},
      {"set-up shape in apply mode", "--apply-plan",
       plan_of({{"restart", "vesk-whisper"}, {"install", "--edge", "vesk"}}),
       "unexpected operation: drup install --edge vesk"},
      {"apply shape in set-up mode", "--set-up",
       plan_of({{"install", "--edge", "vesk"}, {"restart", "vesk"}}),
       "unexpected operation: drup restart vesk"},
      {"another executable", "--apply-plan",
       R"([{"executable":"drup","arguments":["restart","vesk"]},)"
       R"({"executable":"/bin/sh","arguments":["-c","id"]}])",
       "unexpected executable /bin/sh"},
      {"a NUL inside an admitted shape", "--apply-plan",
       plan_of({{"restart", "vesk"},
                {"run", "vesk-whisper", "set", std::string("k=v\0w", 5), "--assume-yes",
                 "--no-restart"}}),
       "argument \"k=v\\0w\" holds a NUL character"},
      {"trailing text", "--apply-plan", operation({"restart", "vesk"}) + " x",
       "trailing characters at line 1 column 56"},
      {"trailing text on a later line", "--apply-plan", operation({"restart", "vesk"}) + "\n\t,",
       "trailing characters at line 2 column 2"},
      {"a repeated key", "--apply-plan",
       R"([{"executable":"drup","arguments":["restart","vesk"],"arguments":["restart","x"]}])",
       "operation 1 has the key \"arguments\" twice"},
      {"a missing key", "--set-up", R"([{"executable":"drup"}])",
       "operation 1 has no key \"arguments\""},
      {"not JSON", "--apply-plan", "restart vesk",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: 'r'"},
      // The reader stops inside the character; the message keeps no part of it.
      {"a bare character", "--apply-plan", "[{\"executable\": 日本}]",
       "parse error at line 1, column 17: syntax error while parsing value - invalid literal; "
       "last read: '\"executable\": '"},
  };
  // The log is not deleted between cases: none may write to it, so a call that slipped through
  // would fail its own case and those after it.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun result = run(c.option, c.plan);
    // Status 2 tells a refused plan from one that started and stopped at a failed operation, which
    // ends with 1.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    // The prefix says "apply plan" in both modes, --set-up included.
    EXPECT_EQ(result.err, "vesk-config: invalid apply plan: " + c.reason + "\n");
    EXPECT_EQ(calls(), std::vector<std::string>{});
  }
}

TEST_F(PlanRunner, RunsEveryOperationAndAnswersWithOneJsonLine) {
  fake_drup("echo \"did $1\"\n");
  // The assignment holds spaces, quotes and a second equals sign. It must arrive as one argument,
  // so a runner that went through a shell or split on spaces would show up in the log.
  const std::string plan = plan_of({{"run", "vesk-whisper.modelctl", "set", "prompt=a \"b\" = c",
                                     "--assume-yes", "--no-restart"},
                                    {"restart", "vesk-whisper"}});
  // White space after the plan is accepted, line ends included, in contrast to the trailing text
  // refused above.
  const ChildRun result = run("--apply-plan", plan + " \t\r\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  // Compared as exact text, so key order, the lack of spaces between tokens and the single closing
  // newline are part of the contract. What drup printed appears inside the JSON, with its newline
  // escaped.
  EXPECT_EQ(result.out,
            R"([{"executable":"drup","arguments":["run","vesk-whisper.modelctl","set",)"
            R"("prompt=a \"b\" = c","--assume-yes","--no-restart"],"exit_status":0,)"
            R"("stdout":"did run\n","stderr":""},)"
            R"({"executable":"drup","arguments":["restart","vesk-whisper"],"exit_status":0,)"
            R"("stdout":"did restart\n","stderr":""}])"
            "\n");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "<run><vesk-whisper.modelctl><set><prompt=a \"b\" = c><--assume-yes>"
                         "<--no-restart>",
                         "<restart><vesk-whisper>"}));
}

TEST_F(PlanRunner, StopsAtTheFirstOperationThatFails) {
  // The closing exit 0 is needed: when the comparison is false, the && list leaves status 1, and
  // the script would end with it.
  fake_drup("[ \"$1\" = \"$FAIL_ON\" ] && { echo \"no $1\" >&2; exit 3; }\nexit 0\n");
  // The first and last operations are both restarts, so FAIL_ON=restart stops at the first one and
  // leaves two unrun, while FAIL_ON=run lets one succeed and stops at the second.
  const std::string plan = plan_of({{"restart", "vesk-whisper"},
                                    {"run", "vesk-whisper", "prune-cache"},
                                    {"restart", "vesk-parakeet"}});
  struct Case {
    const char* fail_on;
    int exit_status;
    // Operations started, the failing one included; the number of logged calls and the number of
    // results must both equal it.
    std::size_t ran;
  };
  for (const Case& c : {Case{"none", 0, 3}, Case{"run", 1, 2}, Case{"restart", 1, 1}}) {
    SCOPED_TRACE(c.fail_on);
    // The recorder appends, so calls of the previous case would be counted again. Removing a file
    // that does not exist is no error, which covers the first round.
    std::filesystem::remove(log_);
    const ChildRun result = run("--apply-plan", plan, {.env = {{"FAIL_ON", c.fail_on}}});
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(calls().size(), c.ran);
    const auto results = parse_plan_results(result.out);
    // An assertion that ends the test, because the lines below dereference the results.
    ASSERT_TRUE(results.has_value()) << result.out;
    ASSERT_EQ(results->size(), c.ran);
    // Covers the results before the last: with ran = 2 that is index 0 alone. The last one is
    // where a failure shows.
    for (std::size_t i = 0; i + 1 < c.ran; ++i)
      EXPECT_EQ((*results)[i].exit_status, 0);
    if (c.exit_status == 1) {
      // drup's own status, 3, is kept in its result, while the runner itself ends with 1.
      EXPECT_EQ(results->back().exit_status, 3);
      EXPECT_EQ(results->back().stderr, std::string("no ") + c.fail_on + "\n");
    }
  }
}

// The fake install fails with the first text and status, then with the
// second; a connect after it shows whether the plan went on.
const char* const flaky_install = R"(case "$1" in
install)
  n=$(cat "$DRUP_STATE" 2>/dev/null || echo 0); n=$((n + 1)); echo $n >"$DRUP_STATE"
  if [ $n = 1 ]; then printf '%s' "$FIRST_ERR" >&2; exit $FIRST_STATUS; fi
  printf '%s' "$SECOND_ERR" >&2; exit $SECOND_STATUS ;;
esac
)";

// Imitates the sentence that the runner searches for in drup's standard error. Method and URL have
// to match those in store_line, which expects them back in the progress line.
std::string store_text(int status) {
  return "error: cannot install \"vesk\": got unexpected HTTP status code " +
         std::to_string(status) + " via GET to \"https://store.test/v2/drups/vesk\"\n";
}

std::string store_line(int status, const char* outcome) {
  return "vesk-config: store: HTTP " + std::to_string(status) +
         " from GET https://store.test/v2/drups/vesk installing vesk; " + outcome + "\n";
}

// Initialised at namespace scope, outside any test, so a failure of write_plan here would not be
// reported as a failed test.
const std::string install_then_connect =
    plan_of({{"install", "--edge", "vesk"}, {"connect", "vesk:backend", "vesk-whisper:provider"}});

// An install gets a second attempt if the first one failed and its error text names a temporary
// HTTP status. There is no third attempt, whatever the second one says.
TEST_F(PlanRunner, RepeatsAnInstallOnceAfterATemporaryStoreFailure) {
  // On the first install the state file is missing, so n goes from 0 to 1 and the FIRST values
  // apply; the next install reads 1, gets 2 and takes the SECOND ones. A connect matches no branch
  // of the case, which leaves status 0.
  fake_drup(flaky_install);
  struct Case {
    const char* name;
    std::string first_err;
    int first_status;
    // Empty with status 0 where no second attempt is expected, so an unwanted retry would succeed
    // and betray itself through an extra install and the connect.
    std::string second_err;
    int second_status;
    std::string err; // the runner's own standard error
    int attempts;
  };
  // In "fails twice" the second attempt differs in text ("again ") and status (2), so the report
  // can be traced to it. "giving up" is printed when the second failure carries the store text, as
  // with 404; after "disk full" there is just the "retrying" line. A lasting status on the first
  // attempt prints nothing.
  const Case cases[] = {
      {"fails twice", store_text(503), 1, "again " + store_text(503), 2,
       store_line(503, "retrying") + store_line(503, "giving up"), 2},
      {"succeeds the second time", store_text(503), 1, "", 0, store_line(503, "retrying"), 2},
      {"a rate limit, then success", store_text(429), 1, "", 0, store_line(429, "retrying"), 2},
      {"then fails without the store text", store_text(500), 1, "disk full\n", 1,
       store_line(500, "retrying"), 2},
      {"then fails with a lasting status", store_text(503), 1, store_text(404), 1,
       store_line(503, "retrying") + store_line(404, "giving up"), 2},
      {"a lasting status", store_text(404), 1, "", 0, "", 1},
      {"a failure without the store text", "network down\n", 1, "", 0, "", 1},
      {"a success that mentions the store", store_text(503), 0, "", 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    // With the old counter left in place, n would start at 2 or more and the first install would
    // already take the SECOND branch.
    std::filesystem::remove(tmp_ / "state");
    const ChildRun result = run("--set-up", install_then_connect,
                                {.env = {{"FIRST_ERR", c.first_err},
                                         {"FIRST_STATUS", std::to_string(c.first_status)},
                                         {"SECOND_ERR", c.second_err},
                                         {"SECOND_STATUS", std::to_string(c.second_status)}}});
    // drup's own error text must not leak here; it belongs in the JSON result.
    EXPECT_EQ(result.err, c.err);
    // Only the last attempt is reported, and the plan goes on when it succeeded.
    const int final_status = c.attempts == 2 ? c.second_status : c.first_status;
    const std::string& final_err = c.attempts == 2 ? c.second_err : c.first_err;
    // Any failing status becomes 1: the 2 from "fails twice" is not passed on.
    EXPECT_EQ(result.exit_status, final_status == 0 ? 0 : 1);
    std::vector<std::string> expected_calls(c.attempts, "<install><--edge><vesk>");
    if (final_status == 0)
      expected_calls.push_back("<connect><vesk:backend><vesk-whisper:provider>");
    EXPECT_EQ(calls(), expected_calls);
    const auto results = parse_plan_results(result.out);
    ASSERT_TRUE(results.has_value()) << result.out;
    // Attempts are not results: a retry that succeeds makes three calls, two installs and a
    // connect, but two results.
    ASSERT_EQ(results->size(), final_status == 0 ? 2u : 1u);
    EXPECT_EQ(results->front().exit_status, final_status);
    EXPECT_EQ(results->front().stderr, final_err);
  }
}

TEST_F(PlanRunner, OnlyAnInstallIsRepeated) {
  // The error text is the temporary 503 that makes an install repeat, so the kind of operation is
  // the one thing that can hold the retry back.
  fake_drup("printf '%s' \"$STORE_ERR\" >&2\nexit 1\n");
  // Each plan uses the mode that admits it; in the other mode it would be refused before drup ran.
  const std::pair<const char*, std::string> cases[] = {
      {"--set-up", plan_of({{"connect", "vesk:backend", "vesk-funasr:provider"}})},
      {"--apply-plan", plan_of({{"restart", "vesk"}})},
  };
  for (const auto& [option, plan] : cases) {
    SCOPED_TRACE(option);
    std::filesystem::remove(log_);
    const ChildRun result = run(option, plan, {.env = {{"STORE_ERR", store_text(503)}}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(calls().size(), 1u);
  }
}

TEST_F(PlanRunner, AProgramEndedByASignalHasNoExitStatusAndStopsThePlan) {
  // $$ is the shell that runs the script, so the process the runner started dies by the signal
  // itself instead of exiting with a status.
  fake_drup("echo partial\nkill -KILL $$\n");
  const ChildRun result =
      run("--apply-plan", plan_of({{"restart", "vesk-whisper"}, {"restart", "vesk-parakeet"}}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  // The status is null and not a made-up number, and the output written before the kill is kept.
  EXPECT_EQ(result.out, R"([{"executable":"drup","arguments":["restart","vesk-whisper"],)"
                        R"("exit_status":null,"stdout":"partial\n","stderr":""}])"
                        "\n");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(PlanRunner, OutputThatIsNotUtf8IsDecodedLossily) {
  fake_drup("printf 'caf\\303\\251 \\377\\376 \\342\\202 end\\n'\n"
            "printf 'tab\\there \"q\" back\\\\slash \\001 \\342\\202\\254' >&2\n");
  const ChildRun result = run("--apply-plan", plan_of({{"restart", "vesk"}}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out,
            "[{\"executable\":\"drup\",\"arguments\":[\"restart\",\"vesk\"],"
            "\"exit_status\":0,"
            "\"stdout\":\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd end\\n\","
            "\"stderr\":\"tab\\there \\\"q\\\" back\\\\slash \\u0001 \xe2\x82\xac\"}]\n");
}

TEST_F(PlanRunner, AProgramThatCannotStartIsAFailedResult) {
  struct Case {
    const char* name;
    bool present; // a drup that is not executable, or none at all
  };
  for (const Case& c : {Case{"missing", false}, Case{"not executable", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_ / "bin");
    if (c.present)
      write_file(tmp_ / "bin" / "drup", "#!/bin/sh\n");
    // Does not go through run(), which appends the inherited PATH: a drup installed on the machine
    // could then be found and really started.
    const ChildRun result =
        run_child({build_program("VESK_CONFIG_BINARY"), "--apply-plan",
                   plan_of({{"restart", "vesk"}, {"restart", "vesk-whisper"}})},
                  {.env = {{"PATH", (tmp_ / "bin").string()}, {"DISPLAY", std::nullopt}}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    const auto results = parse_plan_results(result.out);
    ASSERT_TRUE(results.has_value()) << result.out;
    ASSERT_EQ(results->size(), 1u);
    // The same empty status as for a program ended by a signal; here the error text tells the two
    // apart.
    EXPECT_EQ(results->front().exit_status, std::nullopt);
    EXPECT_EQ(results->front().stdout, "");
    // Just the start is compared, since the system's reason differs between a missing file and one
    // that may not be executed.
    EXPECT_TRUE(results->front().stderr.starts_with("cannot run drup: "))
        << results->front().stderr;
  }
}

TEST_F(PlanRunner, WithoutAPathTheWorkingDirectoryIsNotSearched) {
  // A drup in one of these usual directories could be found even without a PATH and be run for
  // real, so the test gives way.
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (std::filesystem::exists(std::filesystem::path(dir) / "drup"))
      GTEST_SKIP() << "this machine has drup installed";
  // The caller's directory holds a drup; GLib's own search without a PATH
  // would end there and run it as root.
  write_script(tmp_ / "here" / "drup", recorder);
  auto env = without_session();
  env.emplace_back("PATH", std::nullopt);
  // Still needed although no call is expected: without it, a script that was wrongly started would
  // leave no trace in the log.
  env.emplace_back("DRUP_LOG", log_.string());
  const ChildRun result = run_child(
      {build_program("VESK_CONFIG_BINARY"), "--apply-plan", plan_of({{"restart", "vesk"}})},
      {.env = env, .working_directory = tmp_ / "here"});
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_EQ(result.exit_status, 1);
  const auto results = parse_plan_results(result.out);
  ASSERT_TRUE(results.has_value()) << result.out << result.err;
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ(results->front().exit_status, std::nullopt);
  EXPECT_EQ(results->front().stderr, "cannot run drup: No such file or directory");
}

// The helper inherits both output pipes, so a runner that read until end of file would sit there
// for the full 30 s. It has to finish on drup's exit and still deliver the text written before and
// after the helper was started.
TEST_F(PlanRunner, ADescendantHoldingTheOutputDoesNotHoldUpTheRun) {
  // drup leaves a helper behind that keeps its standard output and error
  // open for 30 s; the run ends with drup, taking what drup wrote.
  const std::filesystem::path helper_pid = tmp_ / "helper-pid";
  fake_drup("echo before\nsleep 30 &\necho $! >\"" + helper_pid.string() +
            "\"\necho after\necho oops >&2\n");
  const ChildRun result = run("--apply-plan", plan_of({{"restart", "vesk"}}));
  // The script writes this file before it ends, so it is complete once the run has returned.
  const pid_t helper = static_cast<pid_t>(std::stol(read_file(helper_pid)));
  // Signal 0 sends nothing and just asks whether the process exists. The question must come before
  // the SIGKILL, which cleans up the sleep.
  const bool helper_alive = ::kill(helper, 0) == 0;
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(helper_alive) << "the run waited for the helper to end";
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, R"([{"executable":"drup","arguments":["restart","vesk"],)"
                        R"("exit_status":0,"stdout":"before\nafter\n","stderr":"oops\n"}])"
                        "\n");
}

// SIGPIPE is 13: bit 12 of the SigIgn mask in /proc/PID/status.
bool ignores_sigpipe(const std::string& status_line) {
  // The search for the first hexadecimal digit skips the label, because "SigIgn:" has none of 0-9
  // or a-f in it. A label such as SigPnd would stop it at the d.
  const auto mask =
      std::stoull(status_line.substr(status_line.find_first_of("0123456789abcdef")), nullptr, 16);
  // Signal n sits at bit n - 1, so a mask of 1000 in hexadecimal gives 1 here and 0 gives false.
  return (mask >> 12) & 1;
}

TEST_F(PlanRunner, ChildrenReadNullAndKeepTheDefaultSigpipe) {
  // $$ names the shell and not readlink or grep, so both lines describe the process that the
  // runner started. An ignored signal stays ignored across exec, so a runner that ignores SIGPIPE
  // for itself would pass that on unless it resets it for its children.
  fake_drup("readlink /proc/$$/fd/0\ngrep SigIgn /proc/$$/status\n");
  const ChildRun result = run("--apply-plan", plan_of({{"restart", "vesk"}}));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto results = parse_plan_results(result.out);
  ASSERT_TRUE(results.has_value());
  std::istringstream lines(results->front().stdout);
  std::string stdin_target;
  std::string sig_ignored;
  std::getline(lines, stdin_target);
  std::getline(lines, sig_ignored);
  EXPECT_EQ(stdin_target, "/dev/null");
  // Has to stop the test: on an empty line the digit search finds nothing and substr would throw.
  ASSERT_TRUE(sig_ignored.starts_with("SigIgn:")) << sig_ignored;
  EXPECT_FALSE(ignores_sigpipe(sig_ignored)) << sig_ignored;
}

TEST_F(PlanRunner, AParentThatWentAwayDoesNotStopThePlanHalfWay) {
  fake_drup(flaky_install);
  // The first install fails with a temporary status so that the runner has a line to print in the
  // middle of the plan, with operations still to come.
  const ChildRun result = run("--set-up", install_then_connect,
                              {.env = {{"FIRST_ERR", store_text(503)},
                                       {"FIRST_STATUS", "1"},
                                       {"SECOND_ERR", ""},
                                       {"SECOND_STATUS", "0"}},
                               .closed_output = true});
  // The retry line met a closed pipe before the connect ran.
  EXPECT_EQ(calls(), (std::vector<std::string>{"<install><--edge><vesk>", "<install><--edge><vesk>",
                                               "<connect><vesk:backend><vesk-whisper:provider>"}));
  // A status exists if the runner exited by itself and was not ended by a signal such as SIGPIPE.
  // Its value is left open.
  EXPECT_TRUE(result.exit_status.has_value());
}

} // namespace
} // namespace vesk::test
