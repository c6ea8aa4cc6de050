// The fake command runner: every request recorded, scripted outcomes in
// order, Cancelled without touching the queue, and the exhausted answer.
#include "probes/fake_command_runner.hpp"
#include "command_printing.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::block_on;

// Drives the coroutine to its end on the calling thread and hands back its result. An empty
// optional becomes a spawn error with a text of its own, so a run that never ends fails the
// comparison instead of moving out of nothing. The request is taken by value, which leaves a
// caller's copy intact for the later look at the history.
CommandResult run(CommandRunner& runner, CommandRequest request, CancellationToken token = {}) {
  std::optional<CommandResult> result = block_on(runner.run_command(std::move(request), token));
  if (!result)
    return vesk::unexpected(CommandError::spawn("", SpawnErrorKind::Other, "the run never ended"));
  return std::move(*result);
}

TEST(FakeCommandRunner, AnswersScriptedOutcomesInOrderThenReportsExhaustion) {
  test::PrivateContext context;
  auto record = std::make_shared<FakeCommandRecord>();
  record->script(CommandOutput{"first\n", ""});
  record->script(vesk::unexpected(CommandError::non_zero(3, "", "denied\n")));
  FakeCommandRunner runner(record);

  const CommandRequest a{"drup", {"list"}};
  // This request also fills the arguments, the two environment lists and the time limit, so the
  // history is compared with more than a program name.
  const CommandRequest b{"systemctl",
                         {"--user", "restart", "vesk"},
                         {{"LANG", "C"}},
                         {"SHELL"},
                         std::chrono::seconds(30)};
  const CommandRequest c{"ibus", {"engine"}};
  EXPECT_EQ(run(runner, a), CommandResult(CommandOutput{"first\n", ""}));
  EXPECT_EQ(run(runner, b),
            CommandResult(vesk::unexpected(CommandError::non_zero(3, "", "denied\n"))));
  // Two outcomes were scripted and this is the third run, so the queue is empty here and the
  // runner has to answer by itself.
  const CommandResult exhausted = run(runner, c);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), "fake command runner has no scripted outcome");

  // The run that found no outcome is in the history too: recording does not depend on there being
  // an answer.
  EXPECT_EQ(record->requests(), (std::vector<CommandRequest>{a, b, c}));
  EXPECT_EQ(record->outcomes_left(), 0u);
}

TEST(FakeCommandRunner, RecordsACancelledRunAndKeepsItsQueue) {
  test::PrivateContext context;
  auto record = std::make_shared<FakeCommandRecord>();
  record->script(CommandOutput{"kept", ""});
  FakeCommandRunner runner(record);
  CancellationToken cancelled;
  // The token is cancelled before the run starts, so no timing is involved.
  cancelled.cancel();

  EXPECT_EQ(run(runner, {"pkexec"}, cancelled),
            CommandResult(vesk::unexpected(CommandError::cancelled())));
  EXPECT_EQ(record->outcomes_left(), 1u);
  // The outcome the cancelled run left in place goes to the next run.
  EXPECT_EQ(run(runner, {"drup"}), CommandResult(CommandOutput{"kept", ""}));
  EXPECT_EQ(record->requests(), (std::vector<CommandRequest>{{"pkexec"}, {"drup"}}));
}

TEST(FakeCommandRunner, RunnersOverOneRecordShareItsQueueAndHistory) {
  test::PrivateContext context;
  auto record = std::make_shared<FakeCommandRecord>();
  record->script(CommandOutput{"one", ""});
  record->script(CommandOutput{"two", ""});
  // Both runners hold the same record. The second one is asked first and gets "one": outcomes go
  // out in the order of the calls, whichever runner makes them.
  FakeCommandRunner first(record), second(record);
  EXPECT_EQ(run(second, {"b"}), CommandResult(CommandOutput{"one", ""}));
  EXPECT_EQ(run(first, {"a"}), CommandResult(CommandOutput{"two", ""}));
  EXPECT_EQ(record->requests(), (std::vector<CommandRequest>{{"b"}, {"a"}}));
}

} // namespace
} // namespace vesk
