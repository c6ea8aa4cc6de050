// Applying model settings: the privileged run's outcomes, the read-back
// loop with its pauses and its end after 30 reads, the texts of a restart
// that is not confirmed and of a mismatch, and one change carried out end
// to end from a controller's view through a fake pkexec and a stateful drup.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "backends/backend_controller.hpp"
#include "backends/model_setting_apply.hpp"
#include "fake_drup.hpp"
#include "fake_system_commands.hpp"
#include "fake_timer.hpp"
#include "backends/model_setting_commands.hpp"
#include "backend_fixtures.hpp"
#include "printers.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_configurator.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using SettingOutcome = ModelSettingOutcome;

using test::failure;
using test::target_slot;

// The tests carry a change of settings through apply_model_setting_change: a configurator runs the
// commands with privileges, a backend port then inspects the provider until the services are
// active and the values can be read, and the result is a ModelSettingOutcome. Most tests script
// the configurator, the port and the timer, so no real time passes and reads and pauses can be
// counted. The restart check, the read-back errors and the mismatch text are also called directly.
// The last test uses the real adapters against fake commands.
ServiceStatus service(const char* name, const char* state) {
  return ServiceStatus{name, ServiceState::from_report(state)};
}

// An inspection of the target with these services (none: no status read)
// and this configuration.
ProviderInspection inspected(std::optional<std::vector<ServiceStatus>> services,
                             ModelctlConfig config = {}) {
  ProviderInspection inspection;
  inspection.provider = target_slot;
  // No value and an empty vector mean different things to the restart check. Only the empty
  // vector, a status that was read and named no service, adds the line about missing service
  // health.
  inspection.status = std::move(services);
  inspection.config = std::move(config);
  return inspection;
}

// The one active service satisfies the restart check, so the outcome depends on the configuration
// and the lists alone.
ProviderInspection running(ModelctlConfig config) {
  return inspected(std::vector<ServiceStatus>{service("server", "active")}, std::move(config));
}

// Everything but the given surface looks healthy, so the error alone explains what a test sees.
ProviderInspection failing(BackendSurface surface, const char* message) {
  ProviderInspection inspection = running({});
  inspection.errors.emplace(surface, BackendError{message, "", surface});
  return inspection;
}

// The commands come from the same planner the program uses, for one set and one restart. If the
// planner rejects the values, the expectation records it and std::get then throws, which ends the
// test.
ModelSettingChange change_of(std::vector<ModelSettingValue> values) {
  auto plan = build_model_setting_commands(target_slot, std::move(values));
  EXPECT_TRUE(std::holds_alternative<SettingChangePlan::Planned>(plan.value));
  return std::get<SettingChangePlan::Planned>(std::move(plan.value)).change;
}

// The answer of a run in which every command succeeded. Each result repeats the executable and the
// arguments of its command in the order of the plan, because the results are checked against the
// plan and not just counted.
std::vector<PlanResult> results_of(const std::vector<CommandRequest>& commands) {
  std::vector<PlanResult> results;
  for (const CommandRequest& command : commands)
    results.push_back({command.executable, command.arguments, 0, "", ""});
  return results;
}

// Holds the scripted collaborators and one change with the configuration that confirms it. The
// doubles are shared pointers, so a test can set their answers before a run and look at their
// records after it. GoogleTest makes a new fixture for each test, but the cases in a table share
// one and have to reset the counters themselves.
class ScriptedApply : public ::testing::Test {
protected:
  // Runs the change to its end. The FakeTimer is new each time but writes to the shared record,
  // which stays readable afterwards. If the task gives no outcome, the expectation fails and
  // NotApplied is returned, so that the caller has a value to compare.
  SettingOutcome apply(const ModelSettingChange& change) {
    auto outcome = test::block_on(apply_model_setting_change(
        change, configurator, backend, std::make_shared<test::FakeTimer>(timer), token));
    EXPECT_TRUE(outcome);
    return outcome ? std::move(*outcome) : SettingOutcome{SettingOutcome::NotApplied{}};
  }

  // The n-th read (from 1) answers `answer(n)`.
  void reads(std::function<ProviderInspection(std::size_t)> answer) {
    // The handler takes a copy of the answer, as it is called long after reads() has returned.
    backend->inspect = [answer](const ProviderSlot& slot, std::size_t n) {
      EXPECT_EQ(slot, target_slot);
      return answer(n);
    };
  }

  // Declared first and so destroyed last, after the doubles and the token below.
  test::PrivateContext context;
  std::shared_ptr<test::ScriptedConfigurator> configurator =
      std::make_shared<test::ScriptedConfigurator>();
  std::shared_ptr<test::ScriptedBackendPort> backend =
      std::make_shared<test::ScriptedBackendPort>();
  std::shared_ptr<test::FakeTimer::Record> timer = std::make_shared<test::FakeTimer::Record>();
  CancellationToken token;
  // The change asks for 600 seconds and "written" holds the same value with the same type. A read
  // that returns it confirms the change.
  const ModelSettingChange change = change_of({{"sleep-idle-seconds", std::int64_t{600}}});
  const ModelctlConfig written{{"sleep-idle-seconds", std::int64_t{600}}};
};

TEST_F(ScriptedApply, TheReadBackWaitsForTheServicesAndTheValues) {
  // The status can be read here but names no service. That is not a confirmed restart, so the loop
  // keeps reading.
  const ProviderInspection no_services = inspected(std::vector<ServiceStatus>{});
  // The service is active, which passes the first wait, but the configuration cannot be read,
  // which holds up the second.
  const ProviderInspection unread = failing(BackendSurface::modelctl_config, "command timed out");
  const std::string unconfirmed = "The model's restart could not be confirmed.";
  // Waiting helps against an inactive service, a missing status or a failed read, so those are
  // read again, up to 30 times. A failed service or a value that was read and differs is final
  // after one read. In the shared count case odd reads lack services and even reads lack the
  // configuration. The run still ends at 30, and as read 30 is even the outcome is the failed
  // read-back.
  const struct {
    const char* name;
    std::function<ProviderInspection(std::size_t)> answer;
    std::string outcome;
    std::size_t reads;
  } cases[] = {
      {"confirmed at once", [&](std::size_t) { return running(written); }, "Confirmed", 1},
      {"inactive for three reads",
       [&](std::size_t n) {
         // Reads 1 to 3 find the service inactive and read 4 finds the value, so there are four
         // reads with three pauses between them.
         return n <= 3 ? inspected(std::vector<ServiceStatus>{service("server", "inactive")})
                       : running(written);
       },
       "Confirmed", 4},
      {"a read without status, then one",
       [&](std::size_t n) { return n == 1 ? inspected(std::nullopt) : running(written); },
       "Confirmed", 2},
      {"a failed service ends it at once",
       [&](std::size_t) {
         // One failed service is enough, even beside an active one, and the message names only the
         // service that is not active.
         return inspected(
             std::vector<ServiceStatus>{service("worker", "active"), service("server", "failed")});
       },
       debug_repr(SettingOutcome{
           SettingOutcome::RestartFailed{{}, "The model did not restart.\nserver (failed)"}}),
       1},
      {"no service ever reported", [&](std::size_t) { return no_services; },
       debug_repr(SettingOutcome{
           SettingOutcome::RestartFailed{{}, unconfirmed + "\nno service health was reported"}}),
       30},
      {"the status read keeps failing",
       [&](std::size_t) { return failing(BackendSurface::status, "command exited with status 1"); },
       debug_repr(SettingOutcome{
           SettingOutcome::RestartFailed{{}, unconfirmed + "\ncommand exited with status 1"}}),
       30},
      {"get keeps failing", [&](std::size_t) { return unread; },
       debug_repr(SettingOutcome{SettingOutcome::ReadBackFailed{
           {}, {unread.errors.at(BackendSurface::modelctl_config)}}}),
       30},
      {"get fails twice, then reads",
       [&](std::size_t n) { return n <= 2 ? unread : running(written); }, "Confirmed", 3},
      {"the count is shared by both waits",
       [&](std::size_t n) { return n % 2 ? no_services : unread; },
       debug_repr(SettingOutcome{SettingOutcome::ReadBackFailed{
           {}, {unread.errors.at(BackendSurface::modelctl_config)}}}),
       30},
      {"another value read back",
       [&](std::size_t) {
         // The services are up and the configuration was read, so another read is not expected to
         // change anything. The mismatch keeps both values, 600 asked for and 300 found.
         return running({{"sleep-idle-seconds", std::int64_t{300}}});
       },
       debug_repr(SettingOutcome{SettingOutcome::Mismatched{
           {}, {{"sleep-idle-seconds", std::int64_t{600}, ConfigValue(std::int64_t{300})}}}}),
       1},
      {"the value missing", [&](std::size_t) { return running({}); },
       debug_repr(SettingOutcome{SettingOutcome::Mismatched{
           {}, {{"sleep-idle-seconds", std::int64_t{600}, std::nullopt}}}}),
       1},
      // A failure of another surface does not hold the read-back up.
      {"list-engines fails",
       [&](std::size_t) {
         ProviderInspection inspection = running(written);
         // The changed key is read from the configuration. The engine list plays no part in
         // checking it, so its error is ignored.
         inspection.errors.emplace(BackendSurface::engines,
                                   BackendError{"x", "", BackendSurface::engines});
         return inspection;
       },
       "Confirmed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The doubles are shared by all cases. Without the reset the read number passed to the answer
    // would go on from the case before, and "inactive for three reads" would not start at 1.
    backend->inspections = 0;
    timer->pauses.clear();
    // One answer for the one run of this case, with every command successful, so only the reads
    // decide the outcome.
    configurator->apply_answers = {results_of(change.commands)};
    reads(c.answer);
    EXPECT_EQ(debug_repr(apply(change)), c.outcome);
    EXPECT_EQ(backend->inspections, c.reads);
    // A pause of one second lies between two reads, with none before the first or after the last:
    // 30 reads make 29 pauses.
    EXPECT_EQ(timer->pauses, std::vector<std::chrono::nanoseconds>(c.reads - 1, 1s));
  }
  // Each run asked the configurator once, with the change itself.
  ASSERT_EQ(configurator->apply_changes.size(), std::size(cases));
  // The configurator gets the planned commands and values unaltered.
  EXPECT_EQ(configurator->apply_changes[0].commands, change.commands);
  EXPECT_EQ(configurator->apply_changes[0].values, change.values);
}

TEST_F(ScriptedApply, ThePrivilegedRunsFailuresSayHowFarTheChangeGot) {
  const std::vector<PlanResult> all = results_of(change.commands);
  // The number of results and their arguments are right, but the second command ended with status
  // 1.
  std::vector<PlanResult> wrong_status = all;
  wrong_status[1].exit_status = 1;
  std::vector<PlanResult> other_arguments = all;
  // The set command ends in "--no-restart". With another last argument the result no longer
  // belongs to the planned command, although its exit status is 0.
  other_arguments[0].arguments.back() = "--restart";
  const ApplyError denied = ApplyError::authorization_denied({std::nullopt, "Not authorized"});
  // The set had gone through and the restart failed. The error carries the failing command, which
  // must reach the outcome unchanged.
  const ApplyError restart_failed = ApplyError::failed(
      {FailedCommand{"drup", {"restart", "vesk-whisper"}, 1, "no such service\n"},
       "no such service"});
  const std::string incomplete = "privileged configuration failed: the privileged apply plan did "
                                 "not execute every operation";
  // What counts is whether any command completed. With no result the system is unchanged: a
  // dismissed prompt gives NotApplied, other errors ApplyFailed, and nothing is read. With at
  // least one result the outcome is PartiallyApplied and one read finds out where things stand. A
  // run that reports success is held to the plan as well, so too few, failed or foreign results
  // become an error. "completed" counts the results returned, including one that failed.
  const struct {
    const char* name;
    PlanOutcome run;
    std::string outcome;
    std::size_t reads;
  } cases[] = {
      {"the prompt dismissed", failure(ApplyError::cancelled(), {}), "NotApplied", 0},
      {"authorization refused", failure(denied, {}),
       debug_repr(SettingOutcome{SettingOutcome::ApplyFailed{denied}}), 0},
      {"the restart failed after the set", failure(restart_failed, {all[0]}),
       debug_repr(SettingOutcome{SettingOutcome::PartiallyApplied{restart_failed, {all[0]}, {}}}),
       1},
      {"cancelled after the set", failure(ApplyError::cancelled(), {all[0]}),
       debug_repr(
           SettingOutcome{SettingOutcome::PartiallyApplied{ApplyError::cancelled(), {all[0]}, {}}}),
       1},
      {"no results at all", std::vector<PlanResult>{},
       "ApplyFailed { error: \"" + incomplete + "\" }", 0},
      {"fewer results", std::vector<PlanResult>{all[0]},
       "PartiallyApplied { error: \"" + incomplete + "\", completed: 1 }", 1},
      {"a result that failed", wrong_status,
       "PartiallyApplied { error: \"" + incomplete + "\", completed: 2 }", 1},
      {"a result of another command", other_arguments,
       "PartiallyApplied { error: \"" + incomplete + "\", completed: 2 }", 1},
  };
  // The value asked for is there in every read, yet no case becomes Confirmed. After an incomplete
  // run the read only reports the state.
  reads([&](std::size_t) { return running(written); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->inspections = 0;
    // The scripted port is shared by the cases, so what it recorded for the case before is
    // dropped.
    backend->tokens.clear();
    configurator->apply_answers = {c.run};
    const SettingOutcome outcome = apply(change);
    EXPECT_EQ(debug_repr(outcome), c.outcome);
    EXPECT_EQ(backend->inspections, c.reads);
    // The single read is not repeated, so the timer is not used.
    EXPECT_TRUE(timer->pauses.empty());
    if (const auto* partial = std::get_if<SettingOutcome::PartiallyApplied>(&outcome.value)) {
      // The inspection is compared here because the printed outcome leaves it out: the expected
      // values above have an empty one and still print the same.
      EXPECT_EQ(partial->inspection, running(written));
      // c.run is true when the run returned results, so the error was made by the check of these
      // results. It names pkexec as the failed step, without arguments, exit status or error
      // output. The failed restart is left out, because its error names drup.
      if (partial->error.kind() == ApplyError::Kind::Failed && c.run) {
        ASSERT_TRUE(partial->error.operation());
        const auto& step = std::get<FailedCommand>(*partial->error.operation());
        EXPECT_EQ(step.executable, "pkexec");
        EXPECT_TRUE(step.arguments.empty() && !step.exit_status && step.standard_error.empty());
      }
    }
  }
}

TEST_F(ScriptedApply, TheCallersTokenStopsTheReadBackAfterTheReadInProgress) {
  // The first read has to be inconclusive, so that the loop enters the pause in which the token is
  // cancelled.
  const ProviderInspection restarting =
      inspected(std::vector<ServiceStatus>{service("server", "inactive")});
  reads([&](std::size_t n) { return n == 1 ? restarting : running(written); });
  configurator->apply_answers = {results_of(change.commands)};
  // The pause stays open until the test ends it, which gives a definite moment at which to cancel.
  timer->hold = true;
  // Declared before the scope and so destroyed after it, because the task writes its outcome
  // through a pointer to this variable.
  std::optional<SettingOutcome> outcome;
  TaskScope scope;
  // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
  // parameters into its frame, while captures would belong to the lambda object, which is gone at
  // the end of this statement.
  scope.spawn([](ModelSettingChange change, std::shared_ptr<test::ScriptedConfigurator> c,
                 std::shared_ptr<test::ScriptedBackendPort> b, std::shared_ptr<test::FakeTimer> t,
                 CancellationToken token, std::optional<SettingOutcome>* out) -> Task<void> {
    out->emplace(co_await apply_model_setting_change(std::move(change), c, b, t, token));
  }(change, configurator, backend, std::make_shared<test::FakeTimer>(timer), token, &outcome));
  // The first read is done and the pause has begun once the timer holds a waiting sender.
  ASSERT_TRUE(test::iterate_until([&] { return timer->waiting.has_value(); }));
  token.cancel();
  // Runs whatever is ready after the cancellation, so that the next line would notice an early
  // end.
  test::drain();
  EXPECT_FALSE(outcome); // nothing looks at the token during the pause
  // Ends the pause as an elapsed timer would. Only now can the task go on and see the cancelled
  // token.
  std::move(*timer->waiting).send(true);
  timer->waiting.reset();
  ASSERT_TRUE(test::iterate_until([&] { return outcome.has_value(); }));
  // All commands of the run had completed, so the cancellation cannot be reported as NotApplied.
  // The outcome keeps both results next to the cancelled error.
  EXPECT_EQ(debug_repr(*outcome), debug_repr(SettingOutcome{SettingOutcome::PartiallyApplied{
                                      ApplyError::cancelled(), results_of(change.commands), {}}}));
  // The second read found the value asked for. It is kept for the caller, but the outcome stays a
  // cancelled one.
  EXPECT_EQ(std::get<SettingOutcome::PartiallyApplied>(outcome->value).inspection,
            running(written));
  // One read before the pause and one after the cancellation. More would mean that the loop had
  // gone on.
  EXPECT_EQ(backend->inspections, 2u);
  // The reads use a token of their own.
  for (const CancellationToken& read : backend->tokens)
    EXPECT_FALSE(read.is_cancelled());
}

// The caller's token (the window closed) cancelled while the privileged
// run runs: the run goes on with a token of its own and finishes; one
// reconciliation read replaces the read-back.
TEST_F(ScriptedApply, ATokenCancelledWhileThePlanRanLetsItFinishAndReadsOnce) {
  configurator->apply_answers = {results_of(change.commands)};
  std::optional<CancellationToken> run_token;
  // Called while the run is in progress. The token of the run is kept for the check below, and the
  // caller's token is cancelled at that moment.
  configurator->on_apply = [&](const CancellationToken& t) {
    run_token = t;
    token.cancel();
  };
  reads([&](std::size_t) { return running(written); });
  const SettingOutcome outcome = apply(change);
  EXPECT_EQ(debug_repr(outcome), debug_repr(SettingOutcome{SettingOutcome::PartiallyApplied{
                                     ApplyError::cancelled(), results_of(change.commands), {}}}));
  ASSERT_TRUE(run_token);
  // Cancelling the caller's token does not reach the run. Stopping between the set and the restart
  // would leave the new value written and the old one in use.
  EXPECT_FALSE(run_token->is_cancelled());
  EXPECT_EQ(backend->inspections, 1u);
  // The read has to use a token that is not cancelled too, or there would be no state to report.
  EXPECT_FALSE(backend->tokens[0].is_cancelled());
}

TEST_F(ScriptedApply, SelectorsReadBackThroughTheModelAndEngineLists) {
  // The configuration stays empty, so "model" and "engine" can be confirmed only through the lists
  // added next.
  ProviderInspection inspection = running({});
  inspection.models = ModelOptions{{"small", "large"}, "large"};
  inspection.engines = EngineOptions{{{"cpu", true}, {"cuda", false}}, "cpu"};
  ProviderInspection incompatible = inspection;
  // Engine 0 is "cpu", the active one. Nothing else differs from the inspection above, so the flag
  // alone turns "auto" from confirmed to mismatched.
  incompatible.engines->engines[0].compatible = false;
  // A model or an engine given by name must be the active one. "auto" never shows up as an active
  // engine, so it is met by an active engine that is marked compatible. In a mismatch the value
  // read back is the name of the active entry, as in "auto" asked for and "cpu" found.
  const struct {
    const char* name;
    std::vector<ModelSettingValue> values;
    ProviderInspection read;
    std::string outcome;
  } cases[] = {
      {"the model", {{"model", std::string("large")}}, inspection, "Confirmed"},
      {"the engine by name", {{"engine", std::string("cpu")}}, inspection, "Confirmed"},
      {"auto and a compatible active engine",
       {{"engine", std::string("auto")}},
       inspection,
       "Confirmed"},
      {"auto and an active engine not marked compatible",
       {{"engine", std::string("auto")}},
       incompatible,
       debug_repr(SettingOutcome{
           SettingOutcome::Mismatched{{}, {{"engine", std::string("auto"), std::string("cpu")}}}})},
      {"another model",
       {{"model", std::string("small")}},
       inspection,
       debug_repr(SettingOutcome{SettingOutcome::Mismatched{
           {}, {{"model", std::string("small"), std::string("large")}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own plan, because the results must repeat the commands of that plan.
    const ModelSettingChange selector = change_of(c.values);
    configurator->apply_answers = {results_of(selector.commands)};
    reads([&](std::size_t) { return c.read; });
    EXPECT_EQ(debug_repr(apply(selector)), c.outcome);
  }
}

TEST(ModelRestart, TheFirstRuleThatAppliesNamesTheProblem) {
  // The service is active in this inspection. The status error still decides, since a status that
  // could not be read properly proves nothing.
  ProviderInspection status_failed = running({});
  status_failed.errors.emplace(BackendSurface::status, BackendError{"command exited with status 2",
                                                                    "", BackendSurface::status});
  // The order of the rules is a status error, then no status, then an empty list, then services
  // that are not active. The last rule lists all such services in their reported order and leaves
  // out the active "b". A state the program does not know, here "activating", is shown as unknown.
  const struct {
    const char* name;
    ProviderInspection inspection;
    std::optional<std::string> problem;
  } cases[] = {
      {"all active", running({}), std::nullopt},
      {"a status error wins", status_failed,
       "The model's restart could not be confirmed.\ncommand exited with status 2"},
      {"no status", inspected(std::nullopt), "The model's restart could not be confirmed."},
      {"no services", inspected(std::vector<ServiceStatus>{}),
       "The model's restart could not be confirmed.\nno service health was reported"},
      {"several not active",
       inspected(std::vector<ServiceStatus>{service("a", "inactive"), service("b", "active"),
                                            service("c", "failed"), service("d", "activating")}),
       "The model did not restart.\na (inactive), c (failed), d (unknown)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_model_restart(c.inspection), c.problem);
  }
}

TEST(SettingReadBack, ErrorsOfTheReadingSurfacesInTheOrderOfTheirFirstKey) {
  ProviderInspection inspection = running({});
  // Every surface fails here, so the result shows which ones matter to the change. The status
  // surface holds no setting and must not appear.
  for (BackendSurface surface : {BackendSurface::status, BackendSurface::modelctl_config,
                                 BackendSurface::models, BackendSurface::engines})
    inspection.errors.emplace(surface, BackendError{"x", "", surface});
  ModelSettingChange change;
  // "engine" is read from the engine list, "model" from the model list and the other two from the
  // configuration. The engine comes first because its key does, and the configuration error
  // appears once although two keys need it.
  change.values = {{"engine", std::string("cpu")},
                   {"model", std::string("a")},
                   {"beam-size", std::int64_t{1}},
                   {"streaming", true}};
  std::vector<BackendSurface> surfaces;
  for (const BackendError& error : read_back_errors(change, inspection))
    surfaces.push_back(error.surface);
  EXPECT_EQ(surfaces, (std::vector<BackendSurface>{BackendSurface::engines, BackendSurface::models,
                                                   BackendSurface::modelctl_config}));
}

TEST(SettingMismatchText, ValuesInTheirDisplayTextAndMissingForNone) {
  // A fraction is shown in its short form, 0.05, without trailing digits.
  EXPECT_EQ(format_setting_mismatch({"stream-arm-seconds", 0.05, ConfigValue(0.1)}),
            "stream-arm-seconds: asked for 0.05, read back 0.1");
  EXPECT_EQ(format_setting_mismatch({"compute-type", std::string("int8"), std::nullopt}),
            "compute-type: asked for int8, read back missing");
  // A value holding a placeholder is shown as it is.
  EXPECT_EQ(format_setting_mismatch(
                {"prompt", std::string("{actual}"), ConfigValue(std::string("{key}"))}),
            "prompt: asked for {actual}, read back {key}");
}

// The whole way: a controller's view of the provider read through a drup
// script, its plan, the privileged run through a fake pkexec that runs the
// built program's runner, and the read-back through the same drup, which
// keeps what "set" wrote and reports the service inactive for two reads
// after the restart.
TEST(ModelSettingEndToEnd, AChangeFromTheControllersViewIsConfirmed) {
  // Declared first, so it outlives the adapters and tasks made below.
  test::PrivateContext context;
  test::TempDir dir;
  test::FakeDrup drup{dir.path()};
  // The fake pkexec is put into the same directory as the fake drup, so both commands are found in
  // one place.
  test::FakePkexec pkexec{drup.bin(), dir.path()};
  // Each answer belongs to one exact command line. Together these are the reads that an inspection
  // of the provider makes, and one without an answer would show up in the errors checked below.
  drup.answer("info vesk-whisper", "commands:\n  - vesk-whisper.modelctl\n");
  drup.answer("run vesk-whisper.modelctl version --format=json", "{}\n");
  drup.answer("run vesk-whisper.modelctl status --format=json",
              R"({"engine":"cpu","services":{"server":"active"}})");
  drup.answer("run vesk-whisper.modelctl list-models --format=json", R"({"models":[]})");
  drup.answer("run vesk-whisper.modelctl list-engines --format=json", R"({"engines":[]})");
  // The configuration is now kept by the script, so a set changes what a later get returns. The 2
  // is the number of status reads after a restart that find the service inactive.
  drup.make_stateful("sleep-idle-seconds: 300\nbeam-size: 5\n", 2);

  auto runner = std::make_shared<SubprocessCommandRunner>();
  // The test starts no daemon on this socket. What is read of the provider comes from the scripted
  // commands.
  auto drupd = std::make_shared<DrupdClient>((dir / "no-drupd.socket").string());
  auto backend = std::make_shared<DrupBackend>(runner, drupd);
  // The configurator is given the built program, which the fake pkexec starts as the runner of the
  // plan.
  auto configurator = std::make_shared<SystemConfigurator>(
      test::build_program("VESK_CONFIG_BINARY"), runner, drupd);

  const ProviderSlot slot{"vesk-whisper", "provider", std::nullopt};
  BackendController controller(backend);
  // A refresh first tells the controller which providers exist. The ticket from the start of the
  // refresh has to be handed back with its result.
  const RefreshTicket refresh = begin_backend_refresh(controller, 0);
  ASSERT_TRUE(apply_backend_refresh(controller, refresh,
                                    BackendConnections{{slot}, {ActiveConnection::One{slot}}, {}}));
  // The inspection follows the same pattern of begin, read and store. The ticket provides the
  // token for the read and is then moved into the store, so it cannot be used after that.
  std::optional<InspectionTicket> ticket = begin_provider_inspection(controller, slot.package);
  ASSERT_TRUE(ticket);
  auto inspection = test::block_on(backend->inspect_provider(slot, ticket->token));
  ASSERT_TRUE(inspection);
  // An error here would mean a missing answer in the script and would make the later checks hard
  // to read, so the inspection is printed.
  EXPECT_TRUE(inspection->errors.empty()) << debug_repr(*inspection);
  store_provider_inspection(controller, std::move(*ticket), std::move(*inspection));

  std::optional<ProviderEntryView> view = provider_entry(controller, slot.package);
  ASSERT_TRUE(view);
  // The plan is made from the stored view and not from the script, so the inspection must be in
  // the controller before this line.
  SettingChangePlan plan =
      plan_model_setting_change(*view, "sleep-idle-seconds", std::int64_t{600});
  ASSERT_TRUE(std::holds_alternative<SettingChangePlan::Planned>(plan.value)) << debug_repr(plan);
  const ModelSettingChange change = std::get<SettingChangePlan::Planned>(plan.value).change;

  auto timer = std::make_shared<test::FakeTimer::Record>();
  // The timer is the only scripted collaborator left. Its pauses end at once, so the waits for the
  // restart take no real time.
  auto outcome = test::block_on(apply_model_setting_change(change, configurator, backend,
                                                           std::make_shared<test::FakeTimer>(timer),
                                                           CancellationToken()));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<SettingOutcome::Confirmed>(outcome->value))
      << debug_repr(*outcome);
  // Two reads find the service inactive and the third confirms, which makes two pauses of one
  // second.
  EXPECT_EQ(timer->pauses, std::vector<std::chrono::nanoseconds>(2, 1s));
  // The set replaced its own key and left beam-size alone.
  EXPECT_EQ(drup.config(), "beam-size: 5\nsleep-idle-seconds: 600\n");
  // Both commands go through one call of pkexec, so authorization is asked for once. The set
  // carries "--no-restart" because the restart follows as a command of its own.
  EXPECT_NE(
      pkexec.arguments().find(R"(["run","vesk-whisper.modelctl","set","sleep-idle-seconds=600",)"
                              R"("--assume-yes","--no-restart"]},{"executable":"drup","arguments":)"
                              R"(["restart","vesk-whisper"]})"),
      std::string::npos)
      << pkexec.arguments();

  // The read-back goes back to the controller, and the view shows the value.
  invalidate_provider_inspection(controller, slot.package,
                                 std::get<SettingOutcome::Confirmed>(outcome->value).inspection);
  // The view fetched earlier still shows the state before the change, so it has to be fetched
  // again.
  view = provider_entry(controller, slot.package);
  ASSERT_TRUE(view && view->inspection);
  EXPECT_EQ(view->inspection->config.at("sleep-idle-seconds"), ConfigValue(std::int64_t{600}));
}

} // namespace
} // namespace vesk
