// Running a model switch: every outcome against scripted ports, the drupd
// check's word rule, the reconnect after a failure, the real stack over a
// fake drupd and a fake systemctl, and the application held until the
// reconnect is done.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "backends/backend_switch.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "backend_fixtures.hpp"
#include "printers.hpp"
#include "probes/fake_command_runner.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_configurator.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using O = BackendSwitchOutcome;

using test::failure;
using test::foreign_slot;
using test::one_a;
using test::one_b;
using test::slot_a;
using test::slot_b;
// Both providers are offered here but none is active: the state a switch passes through between
// its disconnect and its connect.
const BackendConnections no_modifiers{{slot_a, slot_b}, {}, {}};
const BackendConnections both{{slot_a, slot_b}, {ActiveConnection::Several{{slot_a, slot_b}}}, {}};
const BackendError unread_error{"drupd request timed out after 30 s", "",
                                BackendSurface::connections};

// A refused plan marks the test as failed and gives an empty plan, since ASSERT cannot be used in
// a function that returns a value.
BackendSwitchPlan plan_to(const BackendConnections& connections, const ProviderSlot& target) {
  auto plan = plan_backend_switch(connections, target);
  EXPECT_TRUE(plan);
  return plan ? std::move(*plan) : BackendSwitchPlan{};
}

// The result of a step that succeeded without output. The tests over the real stack compare it
// with what SystemConfigurator returns, for drupd requests and for the systemctl run alike, so its
// fields have to match both.
PlanResult done(const CommandRequest& request) {
  return PlanResult{request.executable, request.arguments, 0, "", ""};
}
PlanResult connected(const ProviderSlot& slot) {
  return done(backend_connection_request(InterfaceAction::Connect, slot));
}
PlanResult disconnected(const ProviderSlot& slot) {
  return done(backend_connection_request(InterfaceAction::Disconnect, slot));
}
PlanResult restarted() {
  return done(daemon_restart_request());
}

// The error's message() puts a prefix before this text: "still refused" reads "privileged
// configuration failed: still refused" in the reconnect cases.
ApplyError refused(const char* message) {
  return ApplyError::failed({FailedRequest{"POST /v2/interfaces", 400}, message});
}

// Without affected names the change has no task, so only its summary can match a package. With
// names it gets one task that carries the whole list.
ChangeInProgress change(std::string summary, std::vector<std::string> affected = {}) {
  ChangeInProgress change{.id = "9", .status = "Doing", .summary = std::move(summary)};
  if (!affected.empty())
    change.tasks.push_back(ChangeTask{.kind = "link-drup", .data = {std::move(affected)}});
  return change;
}

// Renders results as "command arguments; command arguments". Exit codes and output are left out,
// so a comparison of these texts covers only which commands ran and in what order.
std::string results_text(const std::vector<PlanResult>& results) {
  std::string text;
  for (const PlanResult& result : results) {
    // The separator is added only once there is text, so the first result has none before it.
    text += text.empty() ? "" : "; ";
    text += result.executable;
    for (const std::string& argument : result.arguments)
      text += " " + argument;
  }
  return text;
}

// Runs the switch against two scripted ports, with no process and no socket. Tests queue the
// answers in the order the switch will ask for them, then check the outcome and the journal of
// calls.
class ScriptedSwitch : public ::testing::Test {
protected:
  // Both ports write to the configurator's journal, which is what makes the order of calls across
  // the two visible. Tests clear that vector in place; giving one port a new journal would split
  // the record.
  ScriptedSwitch() { backend->journal = configurator->journal; }

  // Blocks until the switch has finished. A run without an outcome fails the test and gives an
  // Unchanged value, so the caller can still go on to its own checks.
  O run(BackendSwitchPlan plan) {
    auto outcome =
        test::block_on(run_backend_switch(configurator, backend, std::move(plan), token));
    EXPECT_TRUE(outcome);
    return outcome ? std::move(*outcome) : O{O::Unchanged{}};
  }
  std::vector<std::string> journal() const { return *configurator->journal; }

  // Declared first, so that it exists before the ports and the token and is destroyed after them.
  test::PrivateContext context;
  std::shared_ptr<test::ScriptedConfigurator> configurator =
      std::make_shared<test::ScriptedConfigurator>();
  std::shared_ptr<test::ScriptedBackendPort> backend =
      std::make_shared<test::ScriptedBackendPort>();
  // Passed to each run. Tests that cancel it inside a loop put a new one in its place for the next
  // case, because the cancellation would otherwise carry over.
  CancellationToken token;
};

// The first read is compared with the plan's connections before anything else. The comparison
// covers the whole value: a foreign slot that joined counts as a change although slot_a is still
// the active provider. The comparison also comes before cancellation, so a cancelled run of an
// empty plan ends as Unchanged when the read agrees and as ChangedBeforeStart when it does not.
TEST_F(ScriptedSwitch, NothingIsChangedWhenTheFirstReadFailsOrTheConnectionsMoved) {
  const BackendConnections foreign_joined{
      {slot_a, slot_b}, {ActiveConnection::One{slot_a}}, {foreign_slot}};
  const struct {
    const char* name;
    BackendSwitchPlan plan;
    ConnectionsRead read;
    bool cancelled;
    std::string outcome;
  } cases[] = {
      {"the read fails", plan_to(one_a, slot_b), vesk::unexpected(unread_error), false,
       debug_repr(O{O::ReadBackFailed{{}, unread_error}})},
      {"an empty plan as planned", plan_to(one_a, slot_a), one_a, false,
       debug_repr(O{O::Unchanged{one_a}})},
      {"an empty plan as planned, cancelled", plan_to(one_a, slot_a), one_a, true,
       debug_repr(O{O::Unchanged{one_a}})},
      {"an empty plan, moved", plan_to(one_a, slot_a), one_b, true,
       debug_repr(O{O::ChangedBeforeStart{one_b}})},
      {"another model became active", plan_to(one_a, slot_b), one_b, false,
       debug_repr(O{O::ChangedBeforeStart{one_b}})},
      {"only a foreign connection joined", plan_to(one_a, slot_b), foreign_joined, false,
       debug_repr(O{O::ChangedBeforeStart{foreign_joined}})},
      {"the target is gone", plan_to(one_a, slot_b),
       BackendConnections{{slot_a}, {ActiveConnection::One{slot_a}}, {}}, false,
       debug_repr(O{O::ChangedBeforeStart{{{slot_a}, {ActiveConnection::One{slot_a}}, {}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal collects across runs, so it is emptied for the exact comparison below.
    configurator->journal->clear();
    backend->refresh_answers = {c.read};
    token = CancellationToken();
    if (c.cancelled)
      token.cancel();
    EXPECT_EQ(debug_repr(run(c.plan)), c.outcome);
    // One read and nothing more: drupd is not asked for its changes and no plan is applied.
    EXPECT_EQ(journal(), std::vector<std::string>{"refresh_backend_connections"});
  }
}

// With a plan that has steps, cancellation counts once the first read has agreed. The switch then
// reads a second time and reports that state with an empty list of completed commands; it neither
// checks for changes in progress nor applies the plan.
TEST_F(ScriptedSwitch, ACancelledSwitchReadsAgainAndChangesNothing) {
  // One answer for each of the two reads.
  backend->refresh_answers = {one_a, one_a};
  token.cancel();
  EXPECT_EQ(debug_repr(run(plan_to(one_a, slot_b))), debug_repr(O{O::Cancelled{{}, one_a}}));
  EXPECT_EQ(journal(), (std::vector<std::string>{"refresh_backend_connections",
                                                 "refresh_backend_connections"}));
  // The reads have tokens of their own.
  for (const CancellationToken& read : backend->tokens)
    EXPECT_FALSE(read.is_cancelled());
}

// A package blocks the switch when its name stands as a whole word in a change's summary or is
// listed by one of its tasks. Quotes end a word, so "vesk-whisper" in quotes matches, while
// vesk-whisperx and VESK-WHISPER do not. In task data, vesk matches but vesk-funasr does not,
// although it starts with the same letters. In the first case the unrelated change is passed over
// and the second one is reported.
TEST_F(ScriptedSwitch, AChangeInProgressOfAPackageOfTheSwitchBlocksIt) {
  const struct {
    const char* name;
    BackendSwitchPlan plan;
    std::vector<ChangeInProgress> changes;
    // The summary the outcome has to report, or none when the switch should go ahead.
    std::optional<std::string> blocked_by;
  } cases[] = {
      {"the target quoted in the summary",
       plan_to(one_a, slot_b),
       {change("Refresh \"acme\""), change("Install \"vesk-whisper\"")},
       "Install \"vesk-whisper\""},
      {"the previous model by word",
       plan_to(one_a, slot_b),
       {change("Remove vesk-parakeet now")},
       "Remove vesk-parakeet now"},
      {"a longer word", plan_to(one_a, slot_b), {change("Install vesk-whisperx")}, std::nullopt},
      {"capitals", plan_to(one_a, slot_b), {change("Install VESK-WHISPER")}, std::nullopt},
      {"a task affecting the daemon",
       plan_to(one_a, slot_b),
       {change("Auto-refresh", {"vesk"})},
       "Auto-refresh"},
      {"a task affecting another package",
       plan_to(one_a, slot_b),
       {change("Auto-refresh", {"vesk-funasr"})},
       std::nullopt},
      {"a foreign connection's package",
       plan_to({{slot_a, slot_b}, {}, {foreign_slot}}, slot_b),
       {change("Refresh acme-tool")},
       "Refresh acme-tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first answer repeats the plan's connections, so the run gets as far as the check. The
    // second has slot_b active, the target of each case, so a run that is not blocked ends as
    // Switched.
    backend->refresh_answers = {c.plan.connections, one_b};
    configurator->changes_answers = {c.changes};
    configurator->switch_answers = {std::vector<PlanResult>{}};
    const O outcome = run(c.plan);
    // A blocked outcome carries the connections of the first read. The answers meant for the apply
    // and the read-back are then dropped, so that none is left for a later run.
    if (c.blocked_by) {
      EXPECT_EQ(debug_repr(outcome),
                debug_repr(O{O::DrupdBusy{*c.blocked_by, c.plan.connections}}));
      configurator->switch_answers.clear();
      backend->refresh_answers.clear();
    } else {
      EXPECT_TRUE(std::holds_alternative<O::Switched>(outcome.value)) << debug_repr(outcome);
    }
  }
  // A failed check lets the switch go ahead.
  backend->refresh_answers = {one_a, one_b};
  configurator->changes_answers = {vesk::unexpected(std::string("drupd request cancelled"))};
  configurator->switch_answers = {std::vector<PlanResult>{}};
  EXPECT_TRUE(std::holds_alternative<O::Switched>(run(plan_to(one_a, slot_b)).value));
  // The packages the check looks for: the daemon's own, the target's, that of the provider to be
  // disconnected, then those of foreign connections.
  EXPECT_EQ(switch_package_names(plan_to(
                {{slot_a, slot_b}, {ActiveConnection::One{slot_a}}, {foreign_slot}}, slot_b)),
            (std::vector<std::string>{"vesk", "vesk-whisper", "vesk-parakeet", "acme-tool"}));
}

// The commands succeed in each case, so the outcome depends on the second read alone. Switched
// needs the target to be the only active provider; both or none active is a mismatch. A failed
// read still reports the commands that ran.
TEST_F(ScriptedSwitch, AnAppliedPlanIsJudgedByTheReadBack) {
  const BackendSwitchPlan plan = plan_to(one_a, slot_b);
  // One result for each of the plan's three steps, in plan order.
  const std::vector<PlanResult> all{disconnected(slot_a), connected(slot_b), restarted()};
  const struct {
    const char* name;
    ConnectionsRead read_back;
    std::string outcome;
  } cases[] = {
      {"the target alone", one_b, debug_repr(O{O::Switched{all, one_b}})},
      {"two connected", both, debug_repr(O{O::Mismatched{all, both}})},
      {"none connected", no_modifiers, debug_repr(O{O::Mismatched{all, no_modifiers}})},
      {"unread", vesk::unexpected(unread_error),
       debug_repr(O{O::ReadBackFailed{all, unread_error}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configurator->journal->clear();
    // The first answer lets the plan start, the second is the read-back under test.
    backend->refresh_answers = {one_a, c.read_back};
    configurator->changes_answers = {std::vector<ChangeInProgress>{}};
    configurator->switch_answers = {all};
    EXPECT_EQ(debug_repr(run(plan)), c.outcome);
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"refresh_backend_connections", "changes_in_progress",
                                        "apply_switch_plan", "refresh_backend_connections"}));
    // The steps reach the configurator unchanged and in order.
    EXPECT_TRUE(configurator->switch_plans.back().steps == plan.steps);
  }
}

// A reconnect needs three things: the read after the failure shows no active provider, exactly one
// was active before, and that one is still offered. The last four cases each break one of these,
// by a connected target, an unread state, a missing provider, or two providers active before.
TEST_F(ScriptedSwitch, AFailureThatLeftNoModelConnectedReconnectsThePreviousOne) {
  const BackendSwitchPlan plan = plan_to(one_a, slot_b);
  // The expected reconnect is an ordinary plan made from the state with nothing connected. It
  // therefore has no disconnect, only the connect of slot_a and the restart.
  const BackendSwitchPlan reconnect = plan_to(no_modifiers, slot_a);
  const std::string switched_off = results_text({disconnected(slot_a)});
  const struct {
    const char* name;
    BackendSwitchPlan plan;
    PlanOutcome applied;
    ConnectionsRead after_failure;
    std::optional<PlanOutcome> reconnected; // none: no reconnect
    std::string kind;                       // of the result
    // Commands from the failed switch come first, followed by those the reconnect completed, even
    // when the reconnect failed partway.
    std::string completed;
    std::optional<std::string> reconnect_error;
  } cases[] = {
      {"reconnected", plan, failure(refused("connect refused"), {disconnected(slot_a)}),
       no_modifiers, std::vector<PlanResult>{connected(slot_a), restarted()}, "Failed",
       switched_off + "; " + results_text({connected(slot_a), restarted()}), std::nullopt},
      {"the reconnect fails too", plan, failure(refused("connect refused"), {disconnected(slot_a)}),
       no_modifiers, failure(refused("still refused"), {connected(slot_a)}), "Failed",
       switched_off + "; " + results_text({connected(slot_a)}),
       "privileged configuration failed: still refused"},
      {"cancelled, reconnected", plan, failure(ApplyError::cancelled(), {disconnected(slot_a)}),
       no_modifiers, std::vector<PlanResult>{connected(slot_a), restarted()}, "Cancelled",
       switched_off + "; " + results_text({connected(slot_a), restarted()}), std::nullopt},
      {"cancelled, the reconnect fails", plan,
       failure(ApplyError::cancelled(), {disconnected(slot_a)}), no_modifiers,
       failure(refused("still refused"), {}), "Failed", switched_off,
       "privileged configuration failed: still refused"},
      {"the target got connected", plan,
       failure(refused("restart failed"), {disconnected(slot_a), connected(slot_b)}), one_b,
       std::nullopt, "Failed", results_text({disconnected(slot_a), connected(slot_b)}),
       std::nullopt},
      {"the read after the failure fails", plan,
       failure(refused("connect refused"), {disconnected(slot_a)}), vesk::unexpected(unread_error),
       std::nullopt, "Failed", switched_off, std::nullopt},
      {"the previous model is no longer offered", plan,
       failure(refused("connect refused"), {disconnected(slot_a)}),
       BackendConnections{{slot_b}, {}, {}}, std::nullopt, "Failed", switched_off, std::nullopt},
      {"several were connected before", plan_to(both, slot_b),
       failure(refused("connect refused"), {disconnected(slot_a), disconnected(slot_b)}),
       no_modifiers, std::nullopt, "Failed",
       results_text({disconnected(slot_a), disconnected(slot_b)}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configurator->journal->clear();
    // Cleared for each case, because the number of plans is how the checks below tell whether a
    // reconnect was tried.
    configurator->switch_plans.clear();
    backend->tokens.clear();
    backend->refresh_answers = {c.plan.connections, c.after_failure};
    configurator->changes_answers = {std::vector<ChangeInProgress>{}};
    configurator->switch_answers = {c.applied};
    std::vector<std::string> expected_journal = {"refresh_backend_connections",
                                                 "changes_in_progress", "apply_switch_plan",
                                                 "refresh_backend_connections"};
    // A reconnect uses a second apply answer and a third read, which makes six calls in the
    // journal instead of four. The check for changes in progress is not repeated.
    if (c.reconnected) {
      configurator->switch_answers.push_back(*c.reconnected);
      backend->refresh_answers.push_back(one_a);
      expected_journal.push_back("apply_switch_plan");
      expected_journal.push_back("refresh_backend_connections");
    }
    // The switch's own token is cancelled while its plan runs when the
    // apply reports so.
    const bool cancel = c.applied.error().error.kind() == ApplyError::Kind::Cancelled;
    std::vector<CancellationToken> switch_tokens;
    // Keeps the token handed to each apply for the checks below. The handler refers to locals of
    // this pass, so it has to be set anew for each case.
    configurator->on_switch = [&](const CancellationToken& t) {
      switch_tokens.push_back(t);
      // Only the first apply cancels its token. Cancelling the second as well would hide whether
      // the reconnect had been given a fresh one.
      if (cancel && switch_tokens.size() == 1)
        t.cancel();
    };
    token = CancellationToken();
    const O outcome = run(c.plan);
    EXPECT_EQ(journal(), expected_journal);

    // Stays "other" for an outcome that is neither Failed nor Cancelled, so the comparison below
    // fails with a readable value.
    std::string kind = "other";
    std::string completed;
    std::optional<std::string> reconnect_error;
    // Empty when the last read failed, as in the case where the read after the failure has an
    // error.
    std::optional<BackendConnections> final_read = outcome_connections(outcome);
    if (const auto* failed = std::get_if<O::Failed>(&outcome.value)) {
      kind = "Failed";
      completed = results_text(failed->completed);
      if (failed->reconnect_error)
        reconnect_error = failed->reconnect_error->message();
      // The error stays that of the switch itself. When a cancelled switch also fails to
      // reconnect, the outcome is Failed but this kind is still Cancelled, and the reconnect's own
      // failure is found in reconnect_error.
      EXPECT_EQ(failed->error.kind(), c.applied.error().error.kind());
    } else if (const auto* cancelled = std::get_if<O::Cancelled>(&outcome.value)) {
      kind = "Cancelled";
      completed = results_text(cancelled->completed);
    }
    EXPECT_EQ(kind, c.kind) << debug_repr(outcome);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(reconnect_error, c.reconnect_error);
    if (c.reconnected) {
      // The checks that follow index the second entry, so the test has to stop here if there is
      // none.
      ASSERT_EQ(configurator->switch_plans.size(), 2u);
      EXPECT_TRUE(configurator->switch_plans[1].steps == reconnect.steps);
      // The reconnect runs even when the switch was cancelled: its token is new.
      ASSERT_EQ(switch_tokens.size(), 2u);
      EXPECT_FALSE(switch_tokens[1].is_cancelled());
      EXPECT_FALSE(switch_tokens[1].same_token(token));
      // The outcome holds the read made after the reconnect, not the one made after the failure.
      EXPECT_EQ(final_read, one_a);
    } else {
      EXPECT_EQ(configurator->switch_plans.size(), 1u);
      if (c.after_failure)
        EXPECT_EQ(final_read, *c.after_failure);
      else
        EXPECT_FALSE(final_read);
    }
    // The first apply gets the caller's own token, which is how a cancellation from outside
    // reaches a running plan.
    EXPECT_TRUE(switch_tokens[0].same_token(token));
  }
}

// The application is held from the start of a switch to its end, so that
// a process without windows still waits for the reconnect.
TEST(SwitchHold, TheApplicationRunsUntilTheReconnectIsDone) {
  auto configurator = std::make_shared<test::ScriptedConfigurator>();
  auto backend = std::make_shared<test::ScriptedBackendPort>();
  backend->journal = configurator->journal;
  // Every answer waits at a gate that a source of the loop opens once a
  // call waits there, a fresh gate taking its place for the next call: each
  // step of the switch crosses the loop while only the switch can hold the
  // application.
  struct Stepper {
    std::shared_ptr<test::ScriptedConfigurator> configurator;
    std::shared_ptr<test::ScriptedBackendPort> backend;
    test::TaskGate gate;
    // Counts the answers let through, to be compared with the number of calls the switch makes.
    int steps = 0;
    // Puts one new closed gate before both ports, so whichever is called next waits there.
    void arm() {
      gate = test::TaskGate();
      configurator->hold = gate;
      backend->hold = gate;
    }
  } stepper{configurator, backend};
  stepper.arm();
  // Looks each millisecond whether a call is waiting. A GLib source does not hold a GApplication,
  // so this timer cannot keep the application running in place of the switch.
  const guint stepping = g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Stepper*>(data);
        if (s->gate.waiting() > 0) {
          // The waiting gate is kept and a new one armed before the old one opens. Opening it can
          // let the switch run on to its next call, which would otherwise meet a gate already open
          // and pass without a turn of the loop.
          const test::TaskGate waited = s->gate;
          s->arm();
          waited.open();
          ++s->steps;
        }
        return G_SOURCE_CONTINUE;
      },
      &stepper);
  // Three reads: the state as planned, nothing connected after the failed connect, and slot_a
  // active again after the reconnect.
  backend->refresh_answers = {one_a, no_modifiers, one_a};
  configurator->changes_answers = {std::vector<ChangeInProgress>{}};
  configurator->switch_answers = {failure(refused("connect refused"), {disconnected(slot_a)}),
                                  std::vector<PlanResult>{connected(slot_a), restarted()}};

  // What the activate handler needs, handed over as its data pointer. It lives in the test's
  // frame, which outlasts g_application_run.
  struct Run {
    std::shared_ptr<test::ScriptedConfigurator> configurator;
    std::shared_ptr<test::ScriptedBackendPort> backend;
    std::optional<O> outcome;
  } run{configurator, backend, std::nullopt};

  // The main context is the process's default one here: g_application_run
  // iterates that one.
  GApplication* application = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. Such a
  // lambda cannot capture, so its state comes in through data.
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* r = static_cast<Run*>(data);
                     // Taken here, in the handler: nothing else holds the application.
                     Task<O> task = run_backend_switch(r->configurator, r->backend,
                                                       plan_to(one_a, slot_b), CancellationToken());
                     // The coroutine takes the task and the output pointer as parameters, since
                     // those are kept in its frame. Captures would belong to the lambda object,
                     // which is gone at the end of this statement while the coroutine may still be
                     // suspended.
                     application_tasks().spawn([](Task<O> t, std::optional<O>* out) -> Task<void> {
                       out->emplace(co_await std::move(t));
                     }(std::move(task), &r->outcome));
                   }),
                   &run);
  // Returns once nothing holds the application, as it has no window. Without a hold by the switch
  // this would be right after activation, and run.outcome would still be empty below.
  const int status = g_application_run(application, 0, nullptr);
  // The timer repeats until it is removed and points at stepper, so it must go before this frame
  // ends.
  g_source_remove(stepping);
  EXPECT_EQ(status, 0);
  // Six answers: three reads, one check for changes, and two applies, the second being the
  // reconnect.
  EXPECT_EQ(stepper.steps, 6) << "an answer came without a turn of the loop";
  ASSERT_TRUE(run.outcome);
  EXPECT_TRUE(std::holds_alternative<O::Failed>(run.outcome->value)) << debug_repr(*run.outcome);
  EXPECT_EQ(outcome_connections(*run.outcome), one_a);
  EXPECT_EQ(*configurator->journal,
            (std::vector<std::string>{"refresh_backend_connections", "changes_in_progress",
                                      "apply_switch_plan", "refresh_backend_connections",
                                      "apply_switch_plan", "refresh_backend_connections"}));
  g_object_unref(application);
}

// The real stack: DrupBackend and SystemConfigurator over one fake drupd on
// a temporary socket, and a fake systemctl first on PATH. drupd's requests
// and systemctl's runs go to one log in the order they happen.
class RealSwitch : public ::testing::Test {
protected:
  RealSwitch() {
    // The handler keeps its own copy of the path instead of referring to the fixture.
    drupd.on_request([log = log_path](const std::string& request, std::size_t) {
      // Finds the second space of the request line, so that "GET /path HTTP/1.1" is logged as "GET
      // /path".
      const std::size_t line_end = request.find(' ', request.find(' ') + 1);
      // The body starts four characters after this position, behind the blank line that ends the
      // headers. A request without a body is logged with no space after its path.
      const std::size_t body = request.find("\r\n\r\n");
      // Opened for appending and closed again with each request, so that the lines systemctl
      // writes to the same file fall in between in their true order.
      std::ofstream(log, std::ios::app)
          << request.substr(0, line_end) << (body + 4 < request.size() ? " " : "")
          << request.substr(body + 4) << '\n';
    });
  }

  // Doubled braces are fmt's escape for a literal brace. A connected slot lists the backend plug
  // of vesk as its one connection; otherwise the list is empty.
  static std::string slot_json(const ProviderSlot& slot, bool connected) {
    return fmt::format(R"({{"drup":"{}","slot":"{}","attrs":{{"content":"inference-provider",)"
                       R"("task":"speech-to-text"}},"connections":[{}]}})",
                       slot.package, slot.slot,
                       connected ? R"({"drup":"vesk","plug":"backend"})" : "");
  }
  static test::FakeReply connections(bool a, bool b) {
    return test::sync_reply(
        fmt::format(R"({{"slots":[{},{}]}})", slot_json(slot_a, a), slot_json(slot_b, b)));
  }
  // The log line expected for a connect or disconnect. It is compared as text, so the order of the
  // JSON fields and the lack of spaces matter.
  static std::string post(const char* action, const ProviderSlot& slot) {
    return fmt::format(R"(POST /v2/interfaces {{"action":"{}","plugs":[{{"drup":"vesk",)"
                       R"("plug":"backend"}}],"slots":[{{"drup":"{}","slot":"{}"}}]}})",
                       action, slot.package, slot.slot);
  }

  // The plan starts from slot_a active, so the first reply a test queues has to show that state or
  // the switch stops before its first change.
  O run() {
    auto outcome = test::block_on(
        run_backend_switch(configurator, backend, plan_to(one_a, slot_b), CancellationToken()));
    EXPECT_TRUE(outcome);
    return outcome ? std::move(*outcome) : O{O::Unchanged{}};
  }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(log_path));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // The order of these members matters, since later ones are built from earlier ones: the log path
  // and the fake systemctl need the directory, the client needs drupd's socket, and the
  // configurator and the backend need the runner and the client.
  test::PrivateContext context;
  test::TempDir dir;
  std::string log_path = (dir / "log").string();
  test::PathPrefix path{dir / "bin"};
  test::FakeSystemctl systemctl{dir / "bin", log_path};
  test::FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(
      drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});
  // Shares its client with the backend below, so reads and changes reach the same fake drupd and
  // use up one queue of replies.
  std::shared_ptr<SystemConfigurator> configurator =
      std::make_shared<SystemConfigurator>("vesk-config", runner, client);
  std::shared_ptr<DrupBackend> backend = std::make_shared<DrupBackend>(runner, client);
  const std::string get_connections = "GET /v2/connections?select=all&interface=content";
  const std::string get_changes = "GET /v2/changes?select=in-progress";
  const std::string restart = "systemctl --user restart drup.vesk.vesk.service";
};

// The five replies answer the first read, the check, the disconnect, the connect and the
// read-back, in that order. The log has a sixth line because the restart goes to systemctl and
// takes no reply from drupd.
TEST_F(RealSwitch, TheSwitchReadsChecksDisconnectsConnectsRestartsAndReadsBack) {
  drupd.push(connections(true, false));
  // An empty list: no change is in progress, so the switch may go on.
  drupd.push(test::sync_reply("[]"));
  drupd.push(test::sync_reply("null"));
  drupd.push(test::sync_reply("null"));
  drupd.push(connections(false, true));
  const O outcome = run();
  EXPECT_EQ(
      debug_repr(outcome),
      debug_repr(O{O::Switched{{disconnected(slot_a), connected(slot_b), restarted()}, one_b}}));
  EXPECT_EQ(log(),
            (std::vector<std::string>{get_connections, get_changes, post("disconnect", slot_a),
                                      post("connect", slot_b), restart, get_connections}));
}

TEST_F(RealSwitch, AFailedConnectReconnectsThePreviousSlotWithOneRestart) {
  drupd.push(connections(true, false));
  drupd.push(test::sync_reply("[]"));
  drupd.push(test::sync_reply("null"));
  // The refused connect ends the plan before its restart. The one restart in the log therefore
  // belongs to the reconnect.
  drupd.push(test::error_reply(400, "bad-request", "slot is busy"));
  // With neither slot connected after the failure, the switch goes on to reconnect slot_a. The
  // remaining replies answer that connect and the last read.
  drupd.push(connections(false, false));
  drupd.push(test::sync_reply("null"));
  drupd.push(connections(true, false));
  const O outcome = run();
  // Stops the test here on another outcome, as std::get would throw.
  ASSERT_TRUE(std::holds_alternative<O::Failed>(outcome.value)) << debug_repr(outcome);
  const auto& failed = std::get<O::Failed>(outcome.value);
  EXPECT_EQ(failed.error.kind(), ApplyError::Kind::Failed);
  EXPECT_FALSE(failed.reconnect_error);
  // The refused connect to slot_b is not among the completed commands, though the log below shows
  // that it was sent.
  EXPECT_EQ(results_text(failed.completed),
            results_text({disconnected(slot_a), connected(slot_a), restarted()}));
  EXPECT_EQ(failed.connections, ConnectionsRead(one_a));
  EXPECT_EQ(log(),
            (std::vector<std::string>{get_connections, get_changes, post("disconnect", slot_a),
                                      post("connect", slot_b), get_connections,
                                      post("connect", slot_a), restart, get_connections}));
}

} // namespace
} // namespace vesk
