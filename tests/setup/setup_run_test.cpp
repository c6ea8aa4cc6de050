// The set-up run against scripted ports: which model it connects, what it
// waits for, how each failure reads, the wait for the daemon's new owner,
// and what cancelling its token ends. The wizard's close, which cancels it,
// is tested over the window (setup_wizard_test.cpp).
#include "backends/backend_switch_plan.hpp"
#include "fake_timer.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_configurator.hpp"
#include "setup/setup_run.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The order of the two slots matters: every list of providers below puts vesk-parakeet first, so a
// run that falls back to the first slot picks it, and a test that wants to see a named target win
// asks for vesk-whisper.
const ProviderSlot parakeet_slot{"vesk-parakeet", "provider", std::nullopt};
const ProviderSlot whisper_slot{"vesk-whisper", "provider", std::nullopt};
const BackendConnections one_parakeet{
    {parakeet_slot, whisper_slot}, {ActiveConnection::One{parakeet_slot}}, {}};
const BackendConnections one_whisper{
    {parakeet_slot, whisper_slot}, {ActiveConnection::One{whisper_slot}}, {}};
// Both models offer a slot but neither is connected, so a run that reads this has to switch; it
// differs from no_providers, which offers no slot to switch to.
const BackendConnections no_modifiers{{parakeet_slot, whisper_slot}, {}, {}};
const BackendConnections both{
    {parakeet_slot, whisper_slot}, {ActiveConnection::Several{{parakeet_slot, whisper_slot}}}, {}};
const BackendConnections no_providers{};
// The first string is the text the failing runs are expected to show, so the cases that use this
// error compare against it word for word.
const BackendError unread_error{"drupd request timed out after 30 s", "",
                                BackendSurface::connections};

// Builds a running change with a single download task. The task always names the package vesk,
// whatever the summary says, so callers can vary the summary and the progress apart from the
// package. The two numbers are bytes done and bytes in total.
ChangeInProgress install_change(std::string summary, std::uint64_t done, std::uint64_t total) {
  ChangeInProgress change{
      .id = "7", .kind = "install-drup", .status = "Doing", .summary = std::move(summary)};
  change.tasks.push_back(ChangeTask{.kind = "download-drup",
                                    .status = "Doing",
                                    .progress = {"vesk", done, total},
                                    .data = {{"vesk"}}});
  return change;
}

// Answers a plan as if each command had succeeded: it takes every step's own command line, in plan
// order, and pairs it with a zero status and empty texts. Deriving the results from the plan keeps
// them matched to it when the steps change.
std::vector<PlanResult> results_of(const BackendSwitchPlan& plan) {
  std::vector<PlanResult> results;
  for (const SwitchStep& step : plan.steps) {
    const CommandRequest request = command_line(step);
    results.push_back({request.executable, request.arguments, 0, "", ""});
  }
  return results;
}

// Records the log wording of a stage, which differs from the wording for the screen that
// setup_stage_text gives; one test below checks both.
std::string stage_line(const SetupStage& stage) {
  return setup_stage_log_text(stage);
}

// One run over the two scripted ports, recording its stages, log lines and
// pauses and answering the owner reads from `owners` (the last one repeats).
// Its pauses end at once unless a test holds them.
struct RunFixture {
  // The fixture keeps the scripted types, while the inputs get the same objects, so a test can
  // queue answers before the run and inspect what is left of them afterwards.
  std::shared_ptr<test::ScriptedBackendPort> backend =
      std::make_shared<test::ScriptedBackendPort>();
  std::shared_ptr<test::ScriptedConfigurator> configurator =
      std::make_shared<test::ScriptedConfigurator>();
  std::vector<std::string> stages;
  std::vector<std::string> logs;
  // The default owner differs from the owner_before set in the constructor, so unless a test
  // replaces this list the wait for the daemon ends at its first read. The list must hold at least
  // one entry, because the reader indexes it without a check.
  std::vector<DaemonOwnerReading> owners{{DaemonOwnerReading::Kind::Owner, ":1.9"}};
  std::size_t owner_reads = 0;
  // Shared with the fake timer, which writes into it during the run. The tests read both the list
  // of all pauses and the list of those that a token can end.
  std::shared_ptr<test::FakeTimer::Record> pauses = std::make_shared<test::FakeTimer::Record>();
  SetupRunInputs inputs;

  // The callbacks capture this fixture's address, so a fixture must stay where it was built; the
  // tests make a new one in place for each case, which also keeps queues and counters from leaking
  // between cases.
  RunFixture() {
    inputs.backend = backend;
    inputs.configurator = configurator;
    inputs.owner_before = ":1.5";
    inputs.poll_interval = 20ms;
    inputs.change_wait_limit = 900s;
    // With a poll of 100 ms this limit allows three pauses, so a wait that never sees a new owner
    // makes four reads.
    inputs.daemon_wait = 300ms;
    inputs.daemon_poll = 100ms;
    inputs.timer = std::make_shared<test::FakeTimer>(pauses);
    inputs.report_stage = [this](const SetupStage& stage) { stages.push_back(stage_line(stage)); };
    inputs.read_owner = [this] {
      // Past the end the index stays on the last entry: with two owners, reads 0, 1, 2 and 3 give
      // entries 0, 1, 1 and 1.
      const DaemonOwnerReading reading = owners[std::min(owner_reads, owners.size() - 1)];
      ++owner_reads;
      return reading;
    };
    inputs.log = [this](std::string_view line) { logs.emplace_back(line); };
  }

  // The switch to `target` from `from` as the scripted ports answer it:
  // the re-read before, drupd's check, the plan, the read-back.
  void script_switch(const BackendConnections& from, const ProviderSlot& target,
                     const BackendConnections& after) {
    // The plan is computed here from the same two values the run will see, so the scripted results
    // fit the plan the run makes. A failed assertion leaves only this helper; the calling test
    // goes on.
    auto plan = plan_backend_switch(from, target);
    ASSERT_TRUE(plan);
    // These answers go to the end of the queues, so the caller must first queue the connections
    // and changes that the run reads before it decides to switch.
    backend->refresh_answers.push_back(from);
    configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    configurator->switch_answers.push_back(results_of(*plan));
    backend->refresh_answers.push_back(after);
  }

  // Runs to the end and unwraps the outer result. If the run yields nothing, the expectation
  // records the failure and an error is returned in its place, so that callers never dereference
  // an empty result.
  vesk::expected<SetupRunSuccess, SetupError> go() {
    auto result = test::block_on(run_setup(inputs));
    EXPECT_TRUE(result);
    return result ? std::move(*result) : vesk::unexpected(SetupError::message("no result"));
  }
};

TEST(SetupRunTest, ConnectionsDecideBetweenARestartAndASwitchToWhichModel) {
  test::PrivateContext context;
  struct Case {
    const char* name;
    BackendConnections connections;
    std::optional<std::string> target;
    std::optional<ProviderSlot> switched_to; // none: restart only
  };
  // The two fallbacks differ: without a language there is no target at all, while vesk-funasr is a
  // target that has no slot among the providers. Both end at vesk-parakeet. In the first case the
  // connected model wins although the target names the other one.
  const Case cases[] = {
      {"one connected keeps it", one_parakeet, "vesk-whisper", std::nullopt},
      {"none connected takes the language's", no_modifiers, "vesk-whisper", whisper_slot},
      {"two connected keep the language's", both, "vesk-whisper", whisper_slot},
      {"no language takes the first slot", no_modifiers, std::nullopt, parakeet_slot},
      {"an absent target takes the first slot", both, "vesk-funasr", parakeet_slot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture run;
    run.inputs.target_package = c.target;
    run.backend->refresh_answers.push_back(c.connections);
    run.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    // A switch needs a second read of the connections, a second check of the changes, the plan's
    // results and a third read; a restart needs only its own answer. No restart is queued for a
    // switch, yet both paths are expected to report Restarted.
    if (c.switched_to) {
      const BackendConnections after{
          c.connections.providers, {ActiveConnection::One{*c.switched_to}}, {}};
      run.script_switch(c.connections, *c.switched_to, after);
    } else {
      run.configurator->restart_answers.push_back({});
    }
    auto result = run.go();
    ASSERT_TRUE(result) << setup_error_text(result.error());
    EXPECT_EQ(*result, SetupRunSuccess::Restarted);
    if (c.switched_to) {
      // The size is asserted first because the next line indexes the list, and because exactly one
      // switch may be made.
      ASSERT_EQ(run.configurator->switch_plans.size(), 1u);
      EXPECT_EQ(run.configurator->switch_plans[0].target, *c.switched_to);
      // Only two stages are expected: the switch repeats the read and the check, but does not
      // report them as a stage of their own.
      EXPECT_THAT(run.stages, ElementsAre("checking the connections and drupd",
                                          "connecting vesk:backend to " + c.switched_to->package));
    } else {
      EXPECT_TRUE(run.configurator->switch_plans.empty());
      EXPECT_THAT(run.stages, ElementsAre("checking the connections and drupd",
                                          "restarting drup.vesk.vesk.service"));
    }
    // A new owner at the first read: no wait, no line.
    EXPECT_EQ(run.owner_reads, 1u);
    EXPECT_TRUE(run.logs.empty());
  }
}

// Each case queues answers up to the point of failure, then checks the kind of error, its text,
// and that the daemon's owner was never read. The cases run roughly in the order in which a run
// meets them.
TEST(SetupRunTest, EachFailureEndsTheRunWithItsError) {
  test::PrivateContext context;
  const ApplyError denied = ApplyError::authorization_denied(
      {FailedCommand{"pkexec", {"vesk-config"}, 127, "Not authorized"}, "Not authorized"});
  struct Case {
    const char* name;
    // A function rather than data, since the cases need different queues and some also set the
    // target package.
    std::function<void(RunFixture&)> script;
    SetupError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"connections unread",
       [](RunFixture& r) { r.backend->refresh_answers.push_back(vesk::unexpected(unread_error)); },
       SetupError::Kind::Message, "drupd request timed out after 30 s"},
      {"changes unread",
       [](RunFixture& r) {
         r.backend->refresh_answers.push_back(one_parakeet);
         r.configurator->changes_answers.push_back(vesk::unexpected(std::string("drupd down")));
       },
       SetupError::Kind::Message, "drupd down"},
      {"no provider slot",
       [](RunFixture& r) {
         r.backend->refresh_answers.push_back(no_providers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
       },
       SetupError::Kind::Message, "No model is connected."},
      {"restart refused",
       [&](RunFixture& r) {
         r.backend->refresh_answers.push_back(one_parakeet);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         r.configurator->restart_answers.push_back(vesk::unexpected(denied));
       },
       SetupError::Kind::Apply, "authorization denied: Not authorized"},
      {"restart cancelled",
       [](RunFixture& r) {
         // A cancelled restart must read as Cancelled, not as Apply like the refused one above,
         // though both arrive as an ApplyError.
         r.backend->refresh_answers.push_back(one_parakeet);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         r.configurator->restart_answers.push_back(vesk::unexpected(ApplyError::cancelled()));
       },
       SetupError::Kind::Cancelled, "The change was cancelled."},
      {"another model took over before the switch",
       [](RunFixture& r) {
         r.inputs.target_package = "vesk-whisper";
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         r.backend->refresh_answers.push_back(one_parakeet); // the switch's re-read
       },
       SetupError::Kind::Message, "The model changed while it was being switched on. Try again."},
      {"another model after the switch",
       [](RunFixture& r) {
         // Here the switch itself succeeds and only the read-back shows vesk-parakeet instead of
         // vesk-whisper. The text is the same as when the re-read before the switch finds another
         // model.
         r.inputs.target_package = "vesk-whisper";
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         r.script_switch(no_modifiers, whisper_slot, one_parakeet);
       },
       SetupError::Kind::Message, "The model changed while it was being switched on. Try again."},
      {"drupd busy at the switch",
       [](RunFixture& r) {
         r.inputs.target_package = "vesk-whisper";
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         // The first check finds drupd idle and the second finds a change. At this point the run
         // gives up with StillBusy on that one answer, where the first check would have polled
         // until the limit.
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(
             std::vector<ChangeInProgress>{install_change("Install \"vesk-whisper\"", 0, 0)});
       },
       SetupError::Kind::StillBusy, "drupd is still busy with \"Install \"vesk-whisper\"\""},
      {"switch refused",
       [&](RunFixture& r) {
         r.inputs.target_package = "vesk-whisper";
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         // The reads queued after this succeed, but the run must still report the refusal and not
         // a result drawn from them.
         r.configurator->switch_answers.push_back(vesk::unexpected(PlanFailure{denied, {}}));
         r.backend->refresh_answers.push_back(no_modifiers); // the read after the failure
         r.backend->refresh_answers.push_back(no_modifiers);
       },
       SetupError::Kind::Apply, "authorization denied: Not authorized"},
      {"read-back failed",
       [](RunFixture& r) {
         r.inputs.target_package = "vesk-whisper";
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         // Spelled out instead of calling script_switch, because that helper takes connections for
         // the read-back and this case needs an error there.
         auto plan = plan_backend_switch(no_modifiers, whisper_slot);
         r.backend->refresh_answers.push_back(no_modifiers);
         r.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
         r.configurator->switch_answers.push_back(results_of(*plan));
         r.backend->refresh_answers.push_back(vesk::unexpected(unread_error));
       },
       SetupError::Kind::Message, "drupd request timed out after 30 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture run;
    c.script(run);
    auto result = run.go();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(setup_error_text(result.error()), c.text);
    EXPECT_EQ(run.owner_reads, 0u); // no restart, no wait
  }
}

// The first read finds no model connected, which would call for a switch, and the read after the
// wait finds vesk-parakeet. Only a restart is queued, so the run passes only if it decides on the
// later read.
TEST(SetupRunTest, WaitsForAnotherChangeOfTheDictationPackagesThenReadsAgain) {
  test::PrivateContext context;
  RunFixture run;
  run.backend->refresh_answers.push_back(no_modifiers);
  // The sizes are shown in decimal megabytes: 52'400'000 bytes reads as 52.4 MB and 734'000'000 as
  // 734.0 MB.
  const ChangeInProgress vesk = install_change("Install \"vesk\" drup", 52'400'000, 734'000'000);
  ChangeInProgress other{
      .id = "8", .kind = "install-drup", .status = "Doing", .summary = "Install \"firefox\" drup"};
  using Changes = std::vector<ChangeInProgress>;
  // The first poll lists the unrelated change ahead of the one that matters, so looking at the
  // first entry alone would miss it. The last poll still has the unrelated change running, which
  // must not hold the run up.
  run.configurator->changes_answers = {Changes{other, vesk}, Changes{vesk}, Changes{other}};
  // How many pauses the run had taken at each stage.
  std::vector<std::size_t> paused_before;
  run.configurator->journal = std::make_shared<std::vector<std::string>>();
  // A copy of the fixture's recorder, taken before the callback is replaced, so that the new one
  // can count the pauses and still pass each stage on to the recorded list.
  auto report = run.inputs.report_stage;
  run.inputs.report_stage = [&](const SetupStage& stage) {
    paused_before.push_back(run.pauses->pauses.size());
    report(stage);
  };
  // Unlike the fixture's 20 ms and the daemon poll of 100 ms, so the recorded pauses show which
  // interval was used.
  run.inputs.poll_interval = 60ms;
  run.configurator->restart_answers.push_back({});
  run.backend->refresh_answers.push_back(one_parakeet); // the second read
  auto result = run.go();
  ASSERT_TRUE(result) << setup_error_text(result.error());
  // The log line gives only the total size, joined to its unit by a no-break space; the text for
  // the screen gives the bytes done as well.
  const std::string waiting = "waiting for drupd to download vesk (734.0\u00a0MB)";
  EXPECT_THAT(run.stages, ElementsAre("checking the connections and drupd", waiting, waiting,
                                      "checking the connections and drupd",
                                      "restarting drup.vesk.vesk.service"));
  // One pause of the interval after each poll that found the change, none
  // after the one that did not; each ends early on the run's token.
  EXPECT_THAT(paused_before, ElementsAre(0u, 0u, 1u, 2u, 2u));
  EXPECT_EQ(run.pauses->cancellable, (std::vector<std::chrono::nanoseconds>{60ms, 60ms}));
  // Equal lists mean that no pause was taken outside the wait for changes; the daemon's new owner
  // is seen at the first read and adds none.
  EXPECT_EQ(run.pauses->pauses, run.pauses->cancellable);
  EXPECT_EQ(setup_stage_text(SetupStage::waiting_for_changes(read_change_progress(vesk))),
            "Downloading vesk: 52.4\u00a0MB of 734.0\u00a0MB");
  // With only a label and no progress to show, the screen text falls back to a general sentence
  // that does not quote the label.
  EXPECT_EQ(setup_stage_text(SetupStage::waiting_for_changes(InstallLabel{"Install \"vesk\""})),
            "Waiting for other software changes to finish");
  // The model's connect, as the components step shows it past its busy delay.
  EXPECT_EQ(setup_stage_text(SetupStage::connecting_model("vesk-parakeet")),
            "Setting up speech-to-text model");
}

TEST(SetupRunTest, AChangeStillRunningAtTheLimitLeavesTheRunBusy) {
  test::PrivateContext context;
  RunFixture run;
  // The polls fall at 0, 20, 40 and 60 ms. The first three each report a wait and pause; the
  // fourth meets the limit and ends the run without another stage, hence four answers but only
  // three waits.
  run.inputs.change_wait_limit = 60ms; // three polls of 20 ms
  run.backend->refresh_answers.push_back(one_parakeet);
  const ChangeInProgress vesk = install_change("Install \"vesk\" drup", 1, 10);
  for (int i = 0; i < 4; ++i)
    run.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{vesk});
  auto result = run.go();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SetupError::Kind::StillBusy);
  EXPECT_EQ(setup_error_text(result.error()), "drupd is still busy with \"Install \"vesk\" drup\"");
  EXPECT_EQ(run.stages.size(), 4u); // Checking, then three waits
  // An empty queue shows that the change was looked up once more after the last pause, so a change
  // that ends during that pause would still be noticed.
  EXPECT_TRUE(run.configurator->changes_answers.empty());
  EXPECT_EQ(run.pauses->cancellable, std::vector<std::chrono::nanoseconds>(3, 20ms));
}

// The run's token (cancelled when the wizard closes) ends its waits and
// nothing else: the wait for other changes ends at once, in its pause too,
// while a switch or a restart under way runs to its end with a token of
// its own, and the run succeeds.
TEST(SetupRunTest, TheRunsTokenEndsOnlyItsWaits) {
  test::PrivateContext context;
  using K = SetupStage::Kind;
  struct Case {
    const char* name;
    // The token is cancelled from within the report of this stage, so the cancel lands at a known
    // point of the run without a second thread.
    K cancelled_at;
    BackendConnections connections;
    bool busy; // another change of the daemon's package runs
    bool succeeds;
  };
  const Case cases[] = {
      {"in the wait for other changes", K::WaitingForChanges, one_parakeet, true, false},
      {"while the model is connected", K::ConnectingModel, no_modifiers, false, true},
      {"while the daemon restarts", K::StartingDictation, one_parakeet, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture run;
    run.inputs.target_package = "vesk-whisper";
    // The long interval and the held pause together make sure that a wait which ignores the token
    // cannot finish by itself.
    run.inputs.poll_interval = 900s;
    run.pauses->hold = true; // a pause that only the cancel can end
    run.backend->refresh_answers.push_back(c.connections);
    if (c.busy)
      run.configurator->changes_answers.push_back(
          std::vector<ChangeInProgress>{install_change("Install \"vesk\" drup", 1, 10)});
    else
      run.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    if (c.cancelled_at == K::ConnectingModel)
      run.script_switch(no_modifiers, whisper_slot, one_whisper);
    if (c.cancelled_at == K::StartingDictation)
      run.configurator->restart_answers.push_back({});
    // Stays empty unless a switch runs, so the check at the end of the loop applies only to the
    // case that connects a model.
    std::optional<CancellationToken> switch_token;
    run.configurator->on_switch = [&](const CancellationToken& t) { switch_token = t; };
    // Cancelling this copy has to reach the run, which holds the token through its inputs; the
    // first case depends on that.
    const CancellationToken token = run.inputs.token;
    // Replaces the recorder, so the list of stages stays empty in this test.
    run.inputs.report_stage = [&](const SetupStage& stage) {
      if (stage.kind == c.cancelled_at)
        token.cancel();
    };
    auto result = test::block_on(run_setup(run.inputs));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(result->error().kind, SetupError::Kind::Cancelled);
      // One entry means the changes were polled once: after the cancelled pause the run neither
      // polled again nor went on to a restart.
      EXPECT_THAT(*run.configurator->journal, ElementsAre("changes_in_progress"));
      EXPECT_EQ(run.pauses->cancellable, std::vector<std::chrono::nanoseconds>{900s});
      EXPECT_EQ(run.pauses->cut_short, 1u);
      continue;
    }
    EXPECT_EQ(**result, SetupRunSuccess::Restarted);
    // What was queued has been used up, so the work under way finished despite the cancel. A queue
    // that the case never filled passes trivially.
    EXPECT_TRUE(run.configurator->switch_answers.empty()) << "the switch ran";
    EXPECT_TRUE(run.configurator->restart_answers.empty()) << "the restart ran";
    EXPECT_TRUE(run.backend->refresh_answers.empty()) << "the switch read back";
    if (switch_token)
      EXPECT_FALSE(switch_token->is_cancelled());
  }
}

// A daemon that does not come back in time is not an error: every case here succeeds, and a
// timeout shows only as a line in the log.
TEST(SetupRunTest, WaitsForANewOwnerOfTheDaemonsName) {
  test::PrivateContext context;
  using K = DaemonOwnerReading::Kind;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::vector<DaemonOwnerReading> owners;
    std::size_t reads;
    bool timed_out;
  };
  // In the first case the old name is still there, then nobody owns it, then :1.9 appears: three
  // reads, two pauses. With no owner before the restart any owner counts, even :1.5. NoProxy and
  // Stop end the wait at once and log nothing.
  const Case cases[] = {
      {"a new unique name",
       ":1.5",
       {{K::Owner, ":1.5"}, {K::Unowned, ""}, {K::Owner, ":1.9"}},
       3,
       false},
      {"the name kept", ":1.5", {{K::Owner, ":1.5"}}, 4, true},
      {"never owned again", ":1.5", {{K::Unowned, ""}}, 4, true},
      {"any owner after none", std::nullopt, {{K::Unowned, ""}, {K::Owner, ":1.5"}}, 2, false},
      {"no proxy ends the wait", ":1.5", {{K::NoProxy, ""}}, 1, false},
      {"the wizard gone ends it", ":1.5", {{K::Owner, ":1.5"}, {K::Stop, ""}}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture run;
    run.inputs.owner_before = c.before;
    // Since the last entry repeats, a list with just the old owner stands for a name that never
    // changes hands.
    run.owners = c.owners;
    run.backend->refresh_answers.push_back(one_parakeet);
    run.configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    run.configurator->restart_answers.push_back({});
    auto result = run.go();
    ASSERT_TRUE(result) << setup_error_text(result.error());
    // Every case expects at least one read, so the subtraction in the next check cannot wrap below
    // zero.
    EXPECT_EQ(run.owner_reads, c.reads);
    // A pause of the poll between two reads; the token plays no part.
    EXPECT_EQ(run.pauses->pauses, std::vector<std::chrono::nanoseconds>(c.reads - 1, 100ms));
    EXPECT_TRUE(run.pauses->cancellable.empty());
    if (c.timed_out)
      EXPECT_THAT(run.logs, ElementsAre("setup: the daemon did not claim its name in time"));
    else
      EXPECT_TRUE(run.logs.empty());
  }
}

} // namespace
} // namespace vesk
