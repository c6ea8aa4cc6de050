// Switch plans: the shape check that refuses a plan before anything runs,
// and a valid plan carried out step by step against a fake drupd on a
// temporary socket and a fake systemctl first on PATH.
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/switch_plan.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "platform-core/debug_format.hpp"
#include "privileged_support.hpp"
#include "thread_gate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::failure_text;
using test::Gate;

// Plans go to a real SystemConfigurator whose client talks to the fake drupd and whose runner
// starts the fake systemctl. A test queues drupd's replies, applies a plan, then compares the
// outcome, the steps reported as completed and the log. Both fakes write to that one log, so the
// order between HTTP requests and the restart can be checked too. The slots and step helpers here
// are shared by the plans below.
const ProviderSlot parakeet_slot{"vesk-parakeet", "provider", std::nullopt};
const ProviderSlot whisper_slot{"vesk-whisper", "provider", std::nullopt};
const ProviderSlot funasr_slot{"vesk-funasr", "asr", std::nullopt};

SwitchStep connect(const ProviderSlot& slot) {
  return SwitchStep::connect(slot);
}
SwitchStep disconnect(const ProviderSlot& slot) {
  return SwitchStep::disconnect(slot);
}
const SwitchStep restart = SwitchStep::restart();

// drupd's requests and systemctl's runs go to one log, in the order they
// happen: "{method} {path} {body}" and "systemctl {arguments}".
class SwitchPlans : public ::testing::Test {
protected:
  SwitchPlans() {
    drupd.on_request([log = log_path](const std::string& request, std::size_t) {
      // The request line is cut at its second space, which drops the protocol version and leaves,
      // for example, "POST /v2/interfaces".
      const std::size_t line_end = request.find(' ', request.find(' ') + 1);
      // The body begins four characters after this mark. A GET without a body gives empty text,
      // which is why the expected lines for polls end in a space.
      const std::size_t body = request.find("\r\n\r\n");
      // The stream is opened for appending and closed again within this statement, so the line is
      // in the file before the fake systemctl can add its own.
      std::ofstream(log, std::ios::app)
          << request.substr(0, line_end) << ' ' << request.substr(body + 4) << '\n';
    });
  }

  // The result has two layers: an outer one that must succeed and the PlanOutcome inside it. If
  // the outer one fails, the test is marked as failed and the caller gets a cancelled outcome to
  // examine. whisper_slot is passed with every plan, whichever slot its steps connect.
  PlanOutcome apply(std::vector<SwitchStep> steps) {
    BackendSwitchPlan plan{{}, whisper_slot, std::move(steps)};
    auto outcome = test::block_on(configurator->apply_switch_plan(std::move(plan), token));
    EXPECT_TRUE(outcome);
    return outcome ? std::move(*outcome)
                   : vesk::unexpected(PlanFailure{ApplyError::cancelled(), {}});
  }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(log_path));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Doubled braces are fmt's escape for single ones, so post("connect", whisper_slot) ends in
  // "slots":[{"drup":"vesk-whisper","slot":"provider"}]}. The comparison is by text, so the order
  // of the JSON keys counts.
  static std::string post(const char* action, const ProviderSlot& slot) {
    return fmt::format(R"(POST /v2/interfaces {{"action":"{}","plugs":[{{"drup":"vesk",)"
                       R"("plug":"backend"}}],"slots":[{{"drup":"{}","slot":"{}"}}]}})",
                       action, slot.package, slot.slot);
  }

  test::PrivateContext context;
  // Declared before log_path, path and systemctl, whose initialisers read it; members are
  // initialised in the order of their declaration.
  test::TempDir dir;
  std::string log_path = (dir / "log").string();
  test::PathPrefix path{dir / "bin"};
  test::FakeSystemctl systemctl{dir / "bin", log_path};
  test::FakeDrupd drupd;
  // Has to follow drupd, whose socket path it reads. The short poll interval keeps plans with
  // unfinished changes quick.
  std::shared_ptr<SystemConfigurator> configurator = std::make_shared<SystemConfigurator>(
      "vesk-config", std::make_shared<SubprocessCommandRunner>(),
      std::make_shared<DrupdClient>(drupd.socket_path(),
                                    DrupdTimeouts{.change_poll_interval = 10ms}));
  CancellationToken token;
};

TEST_F(SwitchPlans, APlanOfTheWrongShapeIsRefusedBeforeAnythingRuns) {
  // A refused restart is described as a request, although a restart that runs and fails is
  // reported as a systemctl command.
  const std::string restart_text = "POST /v2/interfaces (--user restart drup.vesk.vesk.service)";

  // The error points at one step. When a part is absent it is the last step of the plan: the
  // connect if there is no restart, the restart if there is no connect. Of two connects it is the
  // second, and that fault is reported before the absent restart. A bad name is reported before a
  // bad order: the plan with slot ASR also disconnects after its connect, yet the message is about
  // the name.
  const struct {
    const char* name;
    std::vector<SwitchStep> plan;
    std::string message;
    std::string named; // the request text of the step
  } cases[] = {
      {"no restart",
       {disconnect(parakeet_slot), connect(whisper_slot)},
       "switch plan is missing the final restart",
       "POST /v2/interfaces (connect vesk:backend vesk-whisper:provider)"},
      {"no connect",
       {disconnect(parakeet_slot), restart},
       "switch plan is missing the final connect",
       restart_text},
      {"two connects without a restart",
       {connect(parakeet_slot), connect(whisper_slot)},
       "switch plan must contain exactly one connect",
       "POST /v2/interfaces (connect vesk:backend vesk-whisper:provider)"},
      {"two restarts",
       {connect(whisper_slot), restart, restart},
       "duplicate restart in switch plan",
       restart_text},
      {"restart first",
       {restart, connect(whisper_slot)},
       "restart must follow the final connect",
       restart_text},
      {"disconnect after the restart",
       {connect(whisper_slot), restart, disconnect(parakeet_slot)},
       "restart must be the final switch operation",
       restart_text},
      {"disconnect after the connect",
       {disconnect(funasr_slot), connect(whisper_slot), disconnect(parakeet_slot), restart},
       "disconnect cannot follow connect",
       "POST /v2/interfaces (disconnect vesk:backend vesk-parakeet:provider)"},
      {"a refused name after valid steps",
       {disconnect(parakeet_slot), connect(whisper_slot), disconnect({"vesk-funasr", "ASR"}),
        restart},
       "invalid backend slot name: ASR",
       "POST /v2/interfaces (disconnect vesk:backend vesk-funasr:ASR)"},
      {"a slot name left empty",
       {connect({"vesk-whisper", ""}), restart},
       "invalid backend slot name: ",
       "POST /v2/interfaces (connect vesk:backend vesk-whisper:)"},
      {"a slot name with a colon",
       {connect({"vesk-whisper", "a:b"}), restart},
       "invalid backend slot name: a:b",
       "POST /v2/interfaces (connect vesk:backend vesk-whisper:a:b)"},
      {"an upper-case package",
       {connect({"Vesk-whisper", "provider"}), restart},
       "invalid backend drup name: Vesk-whisper",
       "POST /v2/interfaces (connect vesk:backend Vesk-whisper:provider)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanOutcome outcome = apply(c.plan);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(failure_text(outcome.error().error), "privileged configuration failed: " + c.message +
                                                       "\nRequest(" + debug_repr(c.named) +
                                                       ", None)");
    EXPECT_TRUE(outcome.error().completed.empty());
  }
  EXPECT_EQ(drupd.connections(), 0u);
  EXPECT_TRUE(log().empty());
}

// An empty plan has neither a connect nor a restart, but it is not refused for its shape: it
// succeeds with an empty list of results.
TEST_F(SwitchPlans, AnEmptyPlanIsDoneWithoutAsking) {
  const PlanOutcome outcome = apply({});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->empty());
  EXPECT_EQ(drupd.connections(), 0u);
}

TEST_F(SwitchPlans, AValidPlanRunsEachStepInOrderAndReportsEveryOne) {
  // The first disconnect is answered at once, the second and the connect
  // start changes that drupd finishes on the next poll.
  drupd.push(test::sync_reply("null"));
  drupd.push(test::async_reply("7"));
  drupd.push(test::change_state_reply(true, "Done"));
  drupd.push(test::async_reply("7"));
  // This poll finds the connect's change unfinished, so the client asks again after the poll
  // interval. The log therefore has two GET lines after the connect, against one after the second
  // disconnect.
  drupd.push(test::change_state_reply(false, "Doing"));
  drupd.push(test::change_state_reply(true, "Done"));
  const std::vector<SwitchStep> plan{disconnect(funasr_slot), disconnect(parakeet_slot),
                                     connect(whisper_slot), restart};
  const PlanOutcome outcome = apply(plan);
  ASSERT_TRUE(outcome) << failure_text(outcome.error().error);
  // Steps sent to drupd are reported in the form of drup commands with status 0 and no output, so
  // the list has one form for both kinds of step.
  const std::vector<PlanResult> expected{
      {"drup", {"disconnect", "vesk:backend", "vesk-funasr:asr"}, 0, "", ""},
      {"drup", {"disconnect", "vesk:backend", "vesk-parakeet:provider"}, 0, "", ""},
      {"drup", {"connect", "vesk:backend", "vesk-whisper:provider"}, 0, "", ""},
      {"systemctl", {"--user", "restart", "drup.vesk.vesk.service"}, 0, "", ""},
  };
  EXPECT_EQ(*outcome, expected);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       post("disconnect", funasr_slot),
                       post("disconnect", parakeet_slot),
                       "GET /v2/changes/7 ",
                       post("connect", whisper_slot),
                       "GET /v2/changes/7 ",
                       "GET /v2/changes/7 ",
                       "systemctl --user restart drup.vesk.vesk.service",
                   }));

  // A disconnect is optional: one connect and the restart make a valid plan, and this single reply
  // is all it needs from drupd.
  drupd.push(test::sync_reply("null"));
  const PlanOutcome shorter = apply({connect(parakeet_slot), restart});
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->size(), 2u);
}

TEST_F(SwitchPlans, AFailedStepEndsThePlanWithTheStepsBeforeItAndItsMappedError) {
  const std::vector<SwitchStep> plan{disconnect(parakeet_slot), connect(whisper_slot), restart};
  const PlanResult disconnected{"drup", command_line(plan[0]).arguments, 0, "", ""};
  const PlanResult connected{"drup", command_line(plan[1]).arguments, 0, "", ""};

  drupd.push(test::sync_reply("null"));
  drupd.push(test::error_reply(403, "login-required", "connecting needs authorisation"));
  PlanOutcome refused = apply(plan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(failure_text(refused.error().error),
            "authorization denied: connecting needs authorisation\n"
            R"x(Request("POST /v2/interfaces (connect vesk:backend vesk-whisper:provider)", )x"
            "Some(403))");
  EXPECT_EQ(refused.error().completed, std::vector<PlanResult>{disconnected});

  drupd.push(test::sync_reply("null"));
  drupd.push(test::async_reply("7"));
  // drupd accepts this connect, and the change itself then ends in Error. Being ready only ends
  // the polling; the state decides whether the step worked, so the connect is not among the
  // completed steps.
  drupd.push(test::change_state_reply(true, "Error", "cannot connect: slot is busy"));
  PlanOutcome change_failed = apply(plan);
  ASSERT_FALSE(change_failed);
  EXPECT_EQ(change_failed.error().error.kind(), ApplyError::Kind::Failed);
  EXPECT_EQ(change_failed.error().completed, std::vector<PlanResult>{disconnected});

  // Neither failed plan restarted the daemon.
  for (const std::string& line : log())
    EXPECT_EQ(line.find("systemctl"), std::string::npos) << line;

  // This has to come after the log check above, since the third plan gets as far as starting
  // systemctl. The message loses its final line break, while the step keeps the text as it came.
  systemctl.fail(true);
  drupd.push(test::sync_reply("null"));
  drupd.push(test::sync_reply("null"));
  PlanOutcome restart_failed = apply(plan);
  ASSERT_FALSE(restart_failed);
  EXPECT_EQ(failure_text(restart_failed.error().error),
            "privileged configuration failed: Failed to restart drup.vesk.vesk.service: Unit not "
            "found.\n"
            R"(Command("systemctl", ["--user", "restart", "drup.vesk.vesk.service"], Some(5), )"
            R"("Failed to restart drup.vesk.vesk.service: Unit not found.\n"))");
  EXPECT_EQ(restart_failed.error().completed, (std::vector<PlanResult>{disconnected, connected}));
}

TEST_F(SwitchPlans, CancellingWhileTheConnectRunsLeavesTheRestartUnrun) {
  Gate gate;
  std::atomic<bool> connect_arrived{false};
  drupd.on_request([&](const std::string& request, std::size_t index) {
    // Requests are counted from 0, so the disconnect is 0 and the connect is 1. The flag is set
    // before the wait, because the test opens the gate only once it has seen the flag.
    if (index == 1) {
      // With its quotes, the search text does not match inside "disconnect".
      connect_arrived = request.find("\"connect\"") != std::string::npos;
      gate.wait();
    }
  });
  drupd.push(test::sync_reply("null"));
  drupd.push(test::sync_reply("null"));
  BackendSwitchPlan plan{
      {}, whisper_slot, {disconnect(parakeet_slot), connect(whisper_slot), restart}};
  std::optional<PlanOutcome> outcome;
  TaskScope scope;
  // The coroutine gets everything as parameters, which are kept in its frame; captures would
  // belong to the lambda object, which is gone after this statement. It is spawned and not blocked
  // on, so that the test can act while the connect is held.
  scope.spawn([](std::shared_ptr<SystemConfigurator> c, BackendSwitchPlan p, CancellationToken t,
                 std::optional<PlanOutcome>* out) -> Task<void> {
    out->emplace(co_await c->apply_switch_plan(std::move(p), std::move(t)));
  }(configurator, plan, token, &outcome));
  ASSERT_TRUE(test::iterate_until([&] { return connect_arrived.load(); }));
  // Cancelling has to come before the gate opens; otherwise the connect could be answered and the
  // restart begun with the token still live.
  token.cancel();
  gate.open();
  ASSERT_TRUE(test::iterate_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().error.kind(), ApplyError::Kind::Cancelled);
  // The connect itself may have taken effect before drupd's answer came.
  const std::vector<PlanResult>& completed = outcome->error().completed;
  ASSERT_FALSE(completed.empty());
  // One result if the connect was cut off, two if its success was still counted; a third would
  // mean that the restart had run.
  EXPECT_LE(completed.size(), 2u);
  EXPECT_EQ(completed.front().arguments, command_line(plan.steps[0]).arguments);
  for (const std::string& line : log())
    EXPECT_EQ(line.find("systemctl"), std::string::npos) << line;
}

} // namespace
} // namespace vesk
