// The subprocess command runner against real children: output, lookup and
// environment, failures, time-outs and cancellation.
#include "adapters/subprocess_command_runner.hpp"
#include "needs_root.hpp"
#include "refused_kill.hpp"
#include "test_support.hpp"
#include "command_printing.hpp"
#include "platform-core/program_lookup.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::iterate_until;

// Tests use the runner in two ways. run() drives a command to its end and returns the outcome;
// start() leaves it going in `scope`, so that a test can cancel or drop it midway and watch
// `result`. Scripts report back through files in `dir`, such as a process id, a marker or a gate
// to wait for.
class SubprocessCommandRunnerTest : public testing::Test {
protected:
  // Writes a /bin/sh script into the test's directory and gives its path.
  std::string script(const std::string& name, const std::string& body) {
    const std::filesystem::path path = dir / name;
    test::write_script(path, body);
    return path.string();
  }

  CommandResult run(CommandRequest request, CancellationToken token = {}) {
    // block_on gives an empty optional when the run does not end. That becomes an ordinary error
    // below, so a hang fails the test's comparison instead of reading an empty result.
    std::optional<CommandResult> result =
        test::block_on(runner.run_command(std::move(request), std::move(token)));
    if (!result)
      return vesk::unexpected(
          CommandError::spawn("", SpawnErrorKind::Other, "the run never ended"));
    return std::move(*result);
  }

  // Starts a run in the background; `result` is set when it ends.
  void start(CommandRequest request, CancellationToken token) {
    // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary lambda. The runner
    // and the result are passed by address and belong to the fixture.
    scope.spawn([](SubprocessCommandRunner* r, CommandRequest q, CancellationToken t,
                   std::optional<CommandResult>* out) -> Task<void> {
      out->emplace(co_await r->run_command(std::move(q), std::move(t)));
    }(&runner, std::move(request), std::move(token), &result));
  }

  // The process id a script wrote to `name`, once it is there.
  pid_t pid_in(const std::string& name) {
    const std::filesystem::path path = dir / name;
    // The shell creates the file before `echo` fills it, so the wait is for content and not for
    // the file's existence.
    EXPECT_TRUE(iterate_until([&] { return !test::read_file(path).empty(); }));
    return static_cast<pid_t>(std::atol(test::read_file(path).c_str()));
  }

  // Signal 0 sends nothing and just tests for the process. A child that has died but is not yet
  // reaped still exists for this call, so true means that it was reaped too.
  static bool process_gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

  // This process's children, alive or not yet reaped (every thread's).
  static std::set<pid_t> child_processes() {
    std::set<pid_t> children;
    // Linux lists children under the thread that started them, so reading one thread's list could
    // miss a child started from another.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream list(task.path() / "children");
      // Extraction fails at the end of the list, and also when the file could not be opened
      // because its thread has just ended; such a thread adds nothing.
      for (pid_t pid = 0; list >> pid;)
        children.insert(pid);
    }
    return children;
  }

  // A tool that, once started, stays until the test ends: a run that
  // started it leaves a child behind.
  std::string lasting_tool(const std::string& marker) {
    // The marker is written before the wait, so it proves a start even later on. The loop keeps
    // the child in child_processes() for a test to find.
    return script("tool", "touch \"" + marker + "\"\nwhile [ ! -e \"" + (dir / "end").string() +
                              "\" ]; do sleep 0.02; done\n");
  }

  // Lets a tool from lasting_tool() leave its loop. This runs before the members are destroyed, so
  // the directory is still there.
  void TearDown() override { test::write_file(dir / "end", ""); }

  // Members are destroyed in reverse order: the scope with its tasks goes before the runner those
  // tasks point to, then the directory, and the context last.
  test::PrivateContext context;
  test::TempDir dir;
  SubprocessCommandRunner runner;
  TaskScope scope;
  std::optional<CommandResult> result;
};

TEST_F(SubprocessCommandRunnerTest, GivesBothStreamsAndPassesArgumentsVerbatim) {
  // `cat` ends at once: standard input is /dev/null.
  const std::string tool = script("tool", "printf '%s|' \"$@\"; printf 'err\\n' >&2; cat\n");
  // printf repeats its format for each argument, so every one ends in a bar. The empty argument
  // shows as the second bar of "||", and "$HOME" and "*" arrive unexpanded because no shell reads
  // them on the way.
  EXPECT_EQ(run({tool, {"a b", "$HOME", ";", "", "*"}}),
            CommandResult(CommandOutput{"a b|$HOME|;||*|", "err\n"}));
}

TEST_F(SubprocessCommandRunnerTest, LooksUpABareNameInItsOwnPath) {
  script("vesk-test-tool", "printf '%s' \"$PATH\"\n");
  // This changes the PATH of the test process, where the lookup happens. The request's PATH goes
  // to the child, whose printed value proves that it arrived.
  test::PathPrefix path(dir.path());
  // The child's PATH does not decide which program runs.
  EXPECT_EQ(run({"vesk-test-tool", {}, {{"PATH", "/nonexistent"}}}),
            CommandResult(CommandOutput{"/nonexistent", ""}));
}

TEST_F(SubprocessCommandRunnerTest, TheChildsArgumentZeroIsTheNameAsAsked) {
  // A script's $0 is the file the kernel opened, so a real program shows the
  // argument vector: Python keeps its own argv[0] in sys.orig_argv.
  // The system's own interpreter: one on PATH may be a wrapper script.
  std::filesystem::create_symlink("/usr/bin/python3", dir / "vesk-test-python");
  test::PathPrefix path(dir.path());
  const std::string print_argv0 = "import sys; print(sys.orig_argv[0], end='')";
  // The program is found through PATH, yet it must see the bare name and not the path the lookup
  // came to.
  EXPECT_EQ(run({"vesk-test-python", {"-c", print_argv0}}),
            CommandResult(CommandOutput{"vesk-test-python", ""}));
  const std::string full = (dir / "vesk-test-python").string();
  EXPECT_EQ(run({full, {"-c", print_argv0}}), CommandResult(CommandOutput{full, ""}));
}

TEST_F(SubprocessCommandRunnerTest, WithoutAPathTheSystemDirectoriesAreSearchedNotTheWorkingOne) {
  // This program exists in the working directory alone, so finding it would prove that the
  // directory was searched. The false `sh` below prints another text than the real one would,
  // which tells the two apart.
  script("vesk-test-here", "echo ran\n");
  script("sh", "echo 'the working directory'\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process. Both runs therefore store their results,
  // and the old directory is restored before the first check.
  std::filesystem::current_path(dir.path());
  test::ScopedEnv no_path("PATH", std::nullopt);
  const CommandResult here = run({"vesk-test-here"});
  const CommandResult sh = run({"sh", {"-c", "echo system"}});
  std::filesystem::current_path(before);
  EXPECT_EQ(here, CommandResult(vesk::unexpected(CommandError::not_found("vesk-test-here"))));
  EXPECT_EQ(sh, CommandResult(CommandOutput{"system\n", ""}));
}

TEST_F(SubprocessCommandRunnerTest, UnsetsRemovedNamesThenSetsTheEnvironment) {
  test::ScopedEnv shell("SHELL", "/bin/sh");
  test::ScopedEnv both("VESK_TEST_BOTH", "parent");
  test::ScopedEnv gone("VESK_TEST_GONE", "parent");
  test::ScopedEnv kept("VESK_TEST_KEPT", "parent");
  test::ScopedEnv replaced("VESK_TEST_REPLACED", "parent");
  // "${NAME-unset}" prints "unset" for a missing variable but not for an empty one, so a removed
  // name can't be mistaken for one set to nothing.
  const std::string tool = script(
      "env",
      "printf '%s ' \"${SHELL-unset}\" \"${VESK_TEST_BOTH-unset}\" \"${VESK_TEST_GONE-unset}\" "
      "\"${VESK_TEST_KEPT-unset}\" \"${VESK_TEST_REPLACED-unset}\" \"${VESK_TEST_NEW-unset}\"\n");
  const struct {
    const char* name;
    CommandRequest request;
    const char* seen;
  } cases[] = {
      {"nothing changed", {tool}, "/bin/sh parent parent parent parent unset "},
      {"SHELL removed alone",
       {tool, {}, {}, {"SHELL"}},
       "unset parent parent parent parent unset "},
      {"a name both removed and set ends up set",
       {tool,
        {},
        {{"VESK_TEST_BOTH", "child"}, {"VESK_TEST_NEW", "new"}, {"VESK_TEST_REPLACED", "child"}},
        {"SHELL", "VESK_TEST_BOTH", "VESK_TEST_GONE"}},
       "unset child unset parent child new "},
  };
  // In the last row VESK_TEST_BOTH is both removed and set and must read "child"; removing after
  // setting would give "unset". VESK_TEST_KEPT is named in neither list and stays "parent".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.request), CommandResult(CommandOutput{c.seen, ""}));
  }
}

TEST_F(SubprocessCommandRunnerTest, AFailedRunCarriesItsStatusStreamsAndSummary) {
  // Longer than the summary's 300 characters: the message shows the cut line, while the error must
  // still hold all 400.
  const std::string long_line(400, 'z');
  const struct {
    const char* name;
    std::string body;
    // No code stands for death by a signal. Those scripts send it to $$, the shell itself, which
    // is the process the runner started.
    std::optional<std::int32_t> code;
    std::string stdout, stderr;
    std::string message;
  } cases[] = {
      {"the last non-blank stderr line, trimmed",
       "printf 'first\\n\\nthird   \\n\\n\\n' >&2; printf 'out\\n'; exit 2\n", 2, "out\n",
       "first\n\nthird   \n\n\n", "command exited with status 2: third"},
      {"stdout when stderr is empty", "printf 'one\\ntwo\\n'; exit 1\n", 1, "one\ntwo\n", "",
       "command exited with status 1: two"},
      {"a long line is cut", "printf 'x\\n" + long_line + "' >&2; exit 7\n", 7, "",
       "x\n" + long_line, "command exited with status 7: " + std::string(300, 'z') + "…"},
      {"no output at all", "exit 255\n", 255, "", "", "command exited with status 255"},
      {"killed by a signal", "kill -KILL $$\n", std::nullopt, "", "",
       "command was killed by a signal"},
      {"killed after writing", "printf 'dying\\n' >&2; kill -TERM $$\n", std::nullopt, "",
       "dying\n", "command was killed by a signal: dying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult outcome = run({script("fail", c.body)});
    ASSERT_FALSE(outcome);
    // Compares the streams exactly as written, blank lines and trailing spaces included; trimming
    // may affect just the message checked next.
    EXPECT_EQ(outcome.error(), CommandError::non_zero(c.code, c.stdout, c.stderr));
    EXPECT_EQ(outcome.error().message(), c.message);
  }
}

// The order is stdout, then stderr, then the exit status. The second row exits with 3 and the last
// has bad bytes in both streams, yet each reports stdout. Indexes count bytes from 0: "abcde"
// fills 0 to 4, so the bad byte is at 5. In the third row, two bytes of a three-byte character end
// the stream after "ab", hence "incomplete" at index 2.
TEST_F(SubprocessCommandRunnerTest, OutputThatIsNotUtf8FailsBeforeTheExitStatusCounts) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"printf 'abcde\\377fg'\n",
       "stdout was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 5"},
      {"printf 'abcde\\377fg'; printf 'bad news\\n' >&2; exit 3\n",
       "stdout was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 5"},
      {"printf 'fine'; printf 'ab\\342\\202' >&2\n",
       "stderr was not valid UTF-8: incomplete utf-8 byte sequence from index 2"},
      {"printf '\\377' >&2; printf '\\300'; exit 1\n",
       "stdout was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const CommandResult outcome = run({script("bytes", c.body)});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), CommandError::Kind::InvalidUtf8);
    EXPECT_EQ(outcome.error().message(), c.message);
  }
}

TEST_F(SubprocessCommandRunnerTest, ProgramsThatCannotStartAreReported) {
  // Written as a plain file without the right to execute, although its content is a valid script.
  // It is tried both by its bare name through PATH and by its full path.
  const std::string plain_file = (dir / "not-executable").string();
  test::write_file(plain_file, "#!/bin/sh\ntrue\n");
  test::PathPrefix path(dir.path());
  const struct {
    std::string executable;
    std::string message;
    std::optional<SpawnErrorKind> kind; // none: NotFound
  } cases[] = {
      {"vesk-test-no-such-command", "command not found: vesk-test-no-such-command", std::nullopt},
      {"/nonexistent/vesk-tool", "command not found: /nonexistent/vesk-tool", std::nullopt},
      // Not executable: a PATH search passes over it and, finding nothing
      // else, reports the refusal, as starting the file by its path does.
      {"not-executable",
       "could not spawn not-executable: Failed to execute child process “not-executable” "
       "(Permission denied)",
       SpawnErrorKind::PermissionDenied},
      {plain_file,
       "could not spawn " + plain_file + ": Failed to execute child process “" + plain_file +
           "” (Permission denied)",
       SpawnErrorKind::PermissionDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const CommandResult outcome = run({c.executable});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(),
              c.kind ? CommandError::Kind::Spawn : CommandError::Kind::NotFound);
    if (c.kind) {
      EXPECT_EQ(outcome.error().spawn_kind(), *c.kind);
    }
    // The reason in the refusal rows is GLib's own wording with the system's error text, so these
    // rows hold for untranslated messages.
    EXPECT_EQ(outcome.error().message(), c.message);
  }
}

// Takes from this thread, while alive, the capabilities that let root
// search and read any folder, so that a folder of mode 0 refuses it as it
// refuses any other user; a no-op for a process without them. The children
// it starts get root's capabilities back when they execute their program.
class WithoutFileOverride {
public:
  WithoutFileOverride() {
    // The current sets are read first, as the destructor needs them. If that fails, nothing is
    // changed and dropped_ stays false.
    if (syscall(SYS_capget, &header_, saved_) != 0)
      return;
    // Version 3 of the interface splits 64 capability bits over two structs. Both capabilities
    // dropped here have numbers below 32, so their bits are in the first.
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    // Clears the effective set alone. The capabilities stay in the permitted set, and that is what
    // allows the destructor to raise them again.
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~WithoutFileOverride() {
    // A destructor can't report a failure, and going on would leave later tests in this thread
    // without the rights they began with, so the process ends.
    if (dropped_ && syscall(SYS_capset, &header_, saved_) != 0)
      std::abort();
  }
  // A copy would restore the saved sets a second time, possibly while another object still relies
  // on the drop.
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
  // Process id 0 means the calling thread, so construction and destruction must happen on the same
  // thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

TEST_F(SubprocessCommandRunnerTest, AFolderOnPathThatCannotBeSearchedHidesNoProgramAndRefusesNone) {
  // As `su` without a login leaves root's own folders on the user's PATH.
  const std::filesystem::path closed = dir / "closed";
  std::filesystem::create_directories(closed / "bin");
  script("vesk-test-found", "printf found\n");
  test::write_file(dir / "vesk-test-plain", "#!/bin/sh\ntrue\n");
  // The closed folder comes first, so each lookup meets it before it reaches the folder with the
  // test's own files.
  test::ScopedEnv path("PATH", (closed / "bin").string() + ":" + dir.path().string() + ":" +
                                   std::string(fallback_program_path));
  // Closed after the folders are made and before the capabilities are dropped; root would
  // otherwise search it regardless of its mode.
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  WithoutFileOverride as_any_user;
  const CommandResult missing = run({"vesk-test-no-such-command"});
  const CommandResult found = run({"vesk-test-found"});
  const CommandResult plain = run({"vesk-test-plain"});
  // Opened again before the first check, since a failed ASSERT returns at once and would leave a
  // folder that the clean-up can't enter.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  // The closed folder answers "permission denied", which must not replace "not found" when no
  // other folder has the program.
  EXPECT_EQ(missing,
            CommandResult(vesk::unexpected(CommandError::not_found("vesk-test-no-such-command"))));
  EXPECT_EQ(found, CommandResult(CommandOutput{"found", ""}));
  // A file of that name that may not be run is still the refusal it was.
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind(), CommandError::Kind::Spawn);
  EXPECT_EQ(plain.error().spawn_kind(), SpawnErrorKind::PermissionDenied);
}

TEST_F(SubprocessCommandRunnerTest, ARequestGLibWouldMisreadIsRefusedBeforeAnythingStarts) {
  const std::string marker = (dir / "started").string();
  const std::string tool = lasting_tool(marker);
  // Taken before the first request, so that children which already exist don't count as started by
  // this test.
  const std::set<pid_t> children = child_processes();
  const struct {
    CommandRequest request;
    std::string message;
  } cases[] = {
      {{tool, {std::string("a\0b", 3)}}, "the command line or the environment contains a NUL byte"},
      {{tool, {}, {{"VESK_X", std::string("1\0", 2)}}},
       "the command line or the environment contains a NUL byte"},
      {{tool, {}, {{"A=B", "c"}}}, "invalid environment variable name \"A=B\""},
      {{tool, {}, {{"", "c"}}}, "invalid environment variable name \"\""},
      {{tool, {}, {}, {"PATH=/x"}}, "invalid environment variable name \"PATH=/x\""},
  };
  // The strings with a NUL byte are built with an explicit length, because a plain literal would
  // end at that byte and the request would be valid.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandResult outcome = run(c.request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CommandError::spawn(tool, SpawnErrorKind::InvalidInput, c.message));
  }
  // The marker alone could miss a tool that has started but not yet run its first command; the
  // list of children shows it at once.
  EXPECT_EQ(child_processes(), children) << "a refused request started its tool";
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SubprocessCommandRunnerTest, ATimedOutChildIsKilled) {
  // `exec` replaces the shell with sleep under the same process id, so the id in the file is that
  // of the very process to be killed.
  const std::string tool = script("slow", "echo $$ > \"$1\"; exec sleep 30\n");
  const CommandResult outcome = run({tool, {(dir / "pid").string()}, {}, {}, 200ms});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CommandError::timed_out(200ms));
  EXPECT_EQ(outcome.error().message(), "command timed out after 200 ms");
  const pid_t pid = pid_in("pid");
  // The run may end before the killed child is reaped, so its disappearance is waited for.
  EXPECT_TRUE(iterate_until([&] { return process_gone(pid); }));
}

// The reverse of the test above: the child ends long before its limit, and its output must come
// back instead of a time-out.
TEST_F(SubprocessCommandRunnerTest, AChildThatEndsBeforeItsTimeOutGivesItsResult) {
  EXPECT_EQ(run({script("quick", "printf done\n"), {}, {}, {}, 30s}),
            CommandResult(CommandOutput{"done", ""}));
}

TEST_F(SubprocessCommandRunnerTest, ATokenCancelledBeforeTheCallStartsNothing) {
  const std::string marker = (dir / "started").string();
  const std::set<pid_t> children = child_processes();
  CancellationToken token;
  token.cancel();
  // Had the tool been started, it would stay in its loop until TearDown, so the comparison of
  // children below could not miss it by its ending early.
  EXPECT_EQ(run({lasting_tool(marker)}, token),
            CommandResult(vesk::unexpected(CommandError::cancelled())));
  EXPECT_EQ(child_processes(), children) << "the cancelled call started its tool";
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SubprocessCommandRunnerTest, CancellingDuringARunKillsTheChildAndEndsAtOnce) {
  CancellationToken token;
  start({script("slow", "echo $$ > \"$1\"; exec sleep 30\n"), {(dir / "pid").string()}}, token);
  // Waiting for the id makes sure that the child runs before the cancel; otherwise this could turn
  // into the case of a token cancelled before the call.
  const pid_t pid = pid_in("pid");
  EXPECT_FALSE(result);
  token.cancel();
  ASSERT_TRUE(iterate_until([&] { return result.has_value(); }));
  EXPECT_EQ(*result, CommandResult(vesk::unexpected(CommandError::cancelled())));
  // After a kill that succeeded the token stays cancelled, in contrast to the refused kill in the
  // last test.
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(iterate_until([&] { return process_gone(pid); }));
}

TEST_F(SubprocessCommandRunnerTest, DroppingARunLeavesItsChildAlone) {
  const std::string gate = (dir / "gate").string();
  // It tells that it ran to its end: a child killed by the drop never does.
  start({script("waits", "echo $$ > \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.02; done\n"
                         "touch \"$3\"\n"),
         {(dir / "pid").string(), gate, (dir / "finished").string()}},
        {});
  const pid_t pid = pid_in("pid");
  // Drops the coroutine without touching its token, which is a different thing from cancelling the
  // command.
  scope.cancel_all();
  // Handles the events already pending, so that a kill caused by the drop would have its chance to
  // show before the check.
  drain();
  EXPECT_FALSE(process_gone(pid));
  // The dropped coroutine never reaches the line that stores a result.
  EXPECT_FALSE(result);
  test::write_file(gate, "");
  // A dead child counts as gone once it is reaped, so this also shows that the reaping goes on
  // without the run.
  EXPECT_TRUE(iterate_until([&] { return process_gone(pid); }));
  // The script touches this file as its last step, so it must be there by the time the process is
  // gone.
  EXPECT_TRUE(std::filesystem::exists(dir / "finished")) << "the dropped run killed its child";
}

// Root may signal any process, so the run is driven in a child of this test
// that lacks CAP_KILL, and its command's child runs as user 65534.
TEST(SubprocessCommandRunnerRefusedKill, AChildThatMayNotBeKilledFinishesAndTheTokenIsCleared) {
  SKIP_UNLESS_ROOT("its command's child runs as another user, which it may not signal");
  const test::HelperRun run = test::run_refused_kill_child();
  ASSERT_TRUE(run.spawned) << run.spawn_error;
  // The child prints "finished" after the gate opens, and the helper opens the gate after it has
  // cancelled. This output therefore proves that the child outlived the cancel, and that the run
  // waited for it and returned its real result with the token cleared.
  EXPECT_EQ(run.out, "kill capability: absent\n"
                     "result: output \"finished\\n\" \"\"\n"
                     "token: not cancelled\n")
      << run.err;
  // True for exit status 0 alone; the helper returns 1 when its child never started.
  EXPECT_TRUE(g_spawn_check_wait_status(run.wait_status, nullptr));
}

} // namespace
} // namespace vesk
