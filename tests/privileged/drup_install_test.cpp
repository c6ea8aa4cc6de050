// Installing a package and following its change, against a scripted
// configurator and a timer that records every pause.
#include "adapters/drupd_client.hpp"
#include "adapters/system_configurator.hpp"
#include "backends/drup_install.hpp"
#include "fake_timer.hpp"
#include "privileged_support.hpp"
#include "probes/fake_command_runner.hpp"
#include "scripted_configurator.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::failure_text;
using ReadAnswer = vesk::expected<ChangeInProgress, std::string>;

// A change that is not ready, with one running download at `percent` of
// 200 bytes, or none.
ReadAnswer downloading(std::optional<int> percent) {
  // The total is fixed at 200, so the byte count is twice the percent: 10 gives 20 of 200.
  ChangeInProgress change{.id = "7", .status = "Doing", .summary = "Install \"vesk-whisper\""};
  if (percent)
    change.tasks.push_back(
        ChangeTask{.kind = "download-drup",
                   .status = "Doing",
                   .progress = {"vesk-whisper", std::uint64_t(*percent) * 2, 200}});
  return change;
}

// A final answer: `ready` ends the follow, and `status` and `err` together decide whether it
// succeeded.
ReadAnswer ended(std::string status, std::optional<std::string> err = std::nullopt) {
  return ChangeInProgress{
      .id = "7", .ready = true, .status = std::move(status), .err = std::move(err)};
}

// The read itself failed, so nothing is learned about the change. This differs from `ended` with
// an `err`, where the read worked and the change reports its failure.
ReadAnswer unreadable(std::string text) {
  return vesk::unexpected(std::move(text));
}

// Each test queues answers in the configurator, runs `follow` or `install` to the end, then checks
// what was read, paused and reported. The records gather over the whole test, so a test with
// several runs sees their totals.
class Install : public ::testing::Test {
protected:
  // The context owns the timer, while the fixture shares its record and can therefore still read
  // the pauses.
  Install() {
    auto timer = std::make_unique<test::FakeTimer>(timer_record);
    install_context->timer = std::move(timer);
    install_context->poll_interval = 1s;
  }

  // Appends to the queue, so scripts for successive runs add up in order.
  void script(std::vector<ReadAnswer> answers) {
    for (ReadAnswer& answer : answers)
      configurator->read_answers.push_back(std::move(answer));
  }

  InstallProgressCallback recorder() {
    return [this](std::optional<std::uint8_t> percent) { reported.push_back(percent); };
  }

  // Two results are nested: the outer one tells whether the task came to an end under `block_on`,
  // the inner one is the follow's own. An outer failure is recorded as a test failure, and the
  // default error only gives the function something to return.
  vesk::expected<void, ChangeFollowError> follow() {
    auto result =
        test::block_on(follow_install_change(configurator, "7", install_context, recorder(), 0));
    EXPECT_TRUE(result);
    return result ? *result : vesk::unexpected(ChangeFollowError{});
  }

  vesk::expected<void, ApplyError> install() {
    auto result = test::block_on(
        install_drup_package(configurator, "vesk-whisper", install_context, recorder(), 0));
    EXPECT_TRUE(result);
    return result ? *result : vesk::unexpected(ApplyError::cancelled());
  }

  std::size_t pauses() const { return timer_record->pauses.size(); }

  // Declared first, so it is constructed before the other members and destroyed after them.
  test::PrivateContext context;
  std::shared_ptr<test::ScriptedConfigurator> configurator =
      std::make_shared<test::ScriptedConfigurator>();
  std::shared_ptr<test::FakeTimer::Record> timer_record =
      std::make_shared<test::FakeTimer::Record>();
  std::shared_ptr<InstallContext> install_context = std::make_shared<InstallContext>();
  std::vector<std::optional<std::uint8_t>> reported;
};

TEST_F(Install, APackageDrupdAlreadyHasSucceedsWithoutAnyRead) {
  // An answer without a change id means there is nothing to follow. The other tests answer "7",
  // the id that is then read.
  configurator->install_answers.push_back(std::optional<std::string>());
  EXPECT_TRUE(install());
  EXPECT_EQ(configurator->installs, std::vector<std::string>{"vesk-whisper"});
  EXPECT_TRUE(configurator->reads.empty());
  EXPECT_TRUE(reported.empty());
}

// Success needs the exact status "Done" and no error: "done " with its trailing blank fails, and
// so does "Done" with an `err`. The error text is passed on unchanged, so its own newline leaves
// an empty line before the request in the install's report.
TEST_F(Install, TheChangesEndDecidesTheResult) {
  const std::string install_step =
      R"x(Request("POST /v2/drups/vesk-whisper (install, latest/edge)", None))x";
  const struct {
    const char* name;
    ReadAnswer last;
    std::string follow; // the follow error's debug form, or "ok"
    std::string install;
  } cases[] = {
      {"done", ended("Done"), "ok", "ok"},
      {"ended otherwise", ended("Undone"), R"(Failed("drupd ended the change as Undone"))",
       "privileged configuration failed: drupd ended the change as Undone\n" + install_step},
      {"the status as drupd wrote it", ended("done "),
       R"(Failed("drupd ended the change as done "))",
       "privileged configuration failed: drupd ended the change as done \n" + install_step},
      {"an error whatever the status", ended("Done", "cannot install: store said 429\n"),
       R"(Failed("cannot install: store said 429\n"))",
       "privileged configuration failed: cannot install: store said 429\n\n" + install_step},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({c.last});
    const auto followed = follow();
    EXPECT_EQ(followed ? "ok" : debug_repr(followed.error()), c.follow);
    // The same ending is scripted again because `follow` has used up the first copy. This time it
    // is reached through the install request.
    configurator->install_answers.push_back(std::optional<std::string>("7"));
    script({c.last});
    const auto installed = install();
    EXPECT_EQ(installed ? "ok" : failure_text(installed.error()), c.install);
  }
  // Every change was final at its first read: no pause at all.
  EXPECT_EQ(pauses(), 0u);
  // Four cases, each read once by `follow` and once by `install`.
  EXPECT_EQ(configurator->reads, std::vector<std::string>(8, "7"));
}

// drupd accepted the install with 202 and its change failed later: the
// report's request line carries no status that reads as the failure's.
TEST_F(Install, AChangeThatFailsAfterItsAcceptanceShowsNoHttpStatus) {
  configurator->install_answers.push_back(std::optional<std::string>("7"));
  script({ended("Error", "cannot install: store said 429")});
  const auto installed = install();
  ASSERT_FALSE(installed);
  // The 429 appears only because it is part of the change's own error text; the request line names
  // just the method, path and action.
  EXPECT_EQ(
      format_failure_details(installed.error().operation(), installed.error().failure_message()),
      "Request: POST /v2/drups/vesk-whisper (install, latest/edge)\n"
      "Message: cannot install: store said 429");
}

TEST_F(Install, ReadsArePacedByThePollIntervalAndThePercentNeverGoesDown) {
  // Traced: 10 is reported, its repeat is not, then 40. The 30 is held at 40 and so adds nothing.
  // Without a download an empty percent is reported, and when 30 comes back it is shown as 40,
  // since the highest value outlives the gap. The last two empty reads give one report.
  script({downloading(10), downloading(10), downloading(40), downloading(30), downloading({}),
          downloading(30), downloading({}), downloading({}), ended("Done")});
  EXPECT_TRUE(follow());
  EXPECT_EQ(reported,
            (std::vector<std::optional<std::uint8_t>>{10, 40, std::nullopt, 40, std::nullopt}));
  // Eight reads that were not final, each followed by one pause.
  EXPECT_EQ(timer_record->pauses, std::vector<std::chrono::nanoseconds>(8, 1s));
  EXPECT_EQ(configurator->reads.size(), 9u);
}

TEST_F(Install, NineFailedReadsInARowAreAbsorbedAndTheTenthEndsTheFollow) {
  std::vector<ReadAnswer> answers;
  // A successful read starts the count of failures anew. Without that, the second round would
  // reach the tenth failure on its first read.
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i <= 9; ++i)
      answers.push_back(unreadable("read " + std::to_string(i)));
    answers.push_back(downloading(50));
  }
  // Numbered texts show which failure is reported: the tenth and last, not the first of the row.
  for (int i = 1; i <= 10; ++i)
    answers.push_back(unreadable("drupd request timed out after " + std::to_string(i) + " s"));
  script(answers);
  configurator->install_answers.push_back(std::optional<std::string>("7"));
  const auto installed = install();
  ASSERT_FALSE(installed);
  // The request shown is the read of the change, not the install, because the install had been
  // accepted and it was the reading that gave up.
  EXPECT_EQ(failure_text(installed.error()),
            "privileged configuration failed: drupd request timed out after 10 s\n"
            R"(Request("GET /v2/changes/7", None))");
  // Two rounds of ten reads and ten failures at the end.
  EXPECT_EQ(configurator->reads.size(), 30u);
  // Two rounds of nine failures and a read, each followed by a pause, then
  // nine pauses before the tenth failure.
  EXPECT_EQ(pauses(), 29u);
  // The second 50 equals the first and is not reported again, and failed reads leave the shown
  // percent alone.
  EXPECT_EQ(reported, (std::vector<std::optional<std::uint8_t>>{50}));
}

TEST_F(Install, ACancelledTokenEndsTheFollowBeforeItsNextRead) {
  {
    SCOPED_TRACE("cancelled before the call");
    install_context->token.cancel();
    EXPECT_EQ(follow(), vesk::unexpected(ChangeFollowError{ChangeFollowError::Kind::Cancelled}));
    EXPECT_TRUE(configurator->reads.empty());
    const auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), ApplyError::Kind::Cancelled);
    EXPECT_TRUE(configurator->reads.empty());
  }
  {
    SCOPED_TRACE("cancelled while a read is in flight");
    // The block above cancelled the old token, so this part needs a new one.
    install_context->token = CancellationToken();
    script({downloading(20), unreadable("drupd request cancelled")});
    // The hook holds its own copy of the token, and cancelling that copy has to reach the one in
    // the context. The block above made no reads, so the second read of this run is also number 2
    // overall.
    configurator->on_read = [token = install_context->token](std::size_t read) {
      if (read == 2)
        token.cancel();
    };
    // The kind comes from the token, not from the text of the failed read. That read is a first
    // failure, which the loop would otherwise absorb and try again.
    EXPECT_EQ(follow(), vesk::unexpected(ChangeFollowError{ChangeFollowError::Kind::Cancelled}));
    EXPECT_EQ(configurator->reads.size(), 2u);
    // The failed read is followed by its pause before the loop notices.
    EXPECT_EQ(pauses(), 2u);
    configurator->on_read = nullptr;
  }
}

TEST_F(Install, CancellingWhileTheLoopWaitsEndsItWithoutAFurtherRead) {
  // Holds the pause open until the test ends it through `waiting`, so the cancel falls surely
  // within the wait.
  timer_record->hold = true;
  script({downloading(5), downloading(6)});
  configurator->install_answers.push_back(std::optional<std::string>("7"));
  // Declared before the scope, so it outlives the task that writes to it through a pointer.
  std::optional<vesk::expected<void, ApplyError>> result;
  TaskScope scope;
  InstallProgressCallback progress = recorder();
  // The values are passed as parameters, not captured: the coroutine keeps its parameters in its
  // own frame, while captures would be lost with the temporary lambda at the end of this
  // statement.
  scope.spawn([](std::shared_ptr<SystemConfiguratorPort> c, std::shared_ptr<InstallContext> ctx,
                 InstallProgressCallback p, auto* out) -> Task<void> {
    out->emplace(co_await install_drup_package(std::move(c), "vesk-whisper", std::move(ctx),
                                               std::move(p), 0));
  }(configurator, install_context, progress, &result));

  ASSERT_TRUE(test::iterate_until([&] { return timer_record->waiting.has_value(); }));
  EXPECT_EQ(configurator->reads.size(), 1u);
  install_context->token.cancel();
  test::drain();
  // Cancelling does not wake the pause; the loop sees the token only after the pause has ended.
  EXPECT_FALSE(result) << "the cancel ended the held pause";
  // Ends the held pause as the timer would, and the loop then finds the cancelled token.
  std::move(*timer_record->waiting).send(true);
  timer_record->waiting.reset();
  ASSERT_TRUE(test::iterate_until([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), ApplyError::Kind::Cancelled);
  // The second scripted answer is left unread, which is also why 6 is missing from the reported
  // percents.
  EXPECT_EQ(configurator->reads.size(), 1u);
  EXPECT_EQ(reported, (std::vector<std::optional<std::uint8_t>>{5}));
}

// The real configurator: a cancelled token ends the install at the request
// itself, before drupd is asked.
TEST(InstallThroughTheConfigurator, ACancelledTokenEndsTheInstallRequestItself) {
  test::PrivateContext context;
  auto drupd = std::make_shared<test::ScriptedDrupdPort>();
  auto configurator = std::make_shared<SystemConfigurator>(
      "vesk-config", std::make_shared<FakeCommandRunner>(std::make_shared<FakeCommandRecord>()),
      drupd);
  auto install_context = std::make_shared<InstallContext>();
  install_context->timer = std::make_unique<MainLoopTimer>();
  install_context->token.cancel();
  auto result = test::block_on(
      install_drup_package(configurator, "vesk-whisper", install_context, nullptr, 0));
  // The task itself must finish, and the result it carries must be the error.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind(), ApplyError::Kind::Cancelled);
  EXPECT_TRUE(drupd->change_reads.empty());
}

} // namespace
} // namespace vesk
