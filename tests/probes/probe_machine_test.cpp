// The probe machine behind the program's ports, and the probe's desktop
// components: the fixed answers read through the program's own parsers,
// the switches and held states, and the waits on main-loop timers.
#include "adapters/drup_backend.hpp"
#include "async/async.hpp"
#include "backends/backend_connections.hpp"
#include "backends/modelctl_outputs.hpp"
#include "drupd/drup_changes.hpp"
#include "platform/gnome/gnome_components.hpp"
#include "probes/probe_machine.hpp"
#include "setup/setup_assessment.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::block_on;
using test::iterate_until;
using Kind = DesktopComponentStatus::Kind;

// The refusal test prints a request built here and expects the same text inside the machine's
// error, so the timeout and executable must match what run() sends.
CommandRequest drup(std::vector<std::string> arguments) {
  CommandRequest request;
  request.executable = "drup";
  request.arguments = std::move(arguments);
  request.timeout = 30s;
  return request;
}

// GoogleTest builds a new fixture for each test, so switches, counters and the journal start fresh
// on a new machine every time.
class ProbeMachineTest : public ::testing::Test {
protected:
  CommandResult run(std::vector<std::string> arguments, std::string executable = "drup") {
    CommandRequest request = drup(std::move(arguments));
    request.executable = std::move(executable);
    return *block_on(machine->run_command(request, token));
  }
  // A non-void function cannot use ASSERT, so a refused command is recorded with EXPECT and empty
  // text is returned. The caller's parser or comparison then works on that empty text.
  std::string output(std::vector<std::string> arguments) {
    CommandResult result = run(std::move(arguments));
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? result->stdout : "";
  }
  // A task spawned now and finished later, to look at the machine meanwhile.
  template <typename T> std::shared_ptr<std::optional<T>> start(Task<T> task) {
    // The caller and the spawned coroutine share this slot, so a test that leaves early on a
    // failed ASSERT does not take the storage away from a task still writing to it. It is empty
    // until the task finishes.
    auto result = std::make_shared<std::optional<T>>();
    // The lambda captures nothing and takes the task and the slot as parameters. Parameters are
    // moved into the coroutine frame, while captures would sit in a temporary closure that is gone
    // once this statement ends.
    scope.spawn([](Task<T> t, std::shared_ptr<std::optional<T>> out) -> Task<void> {
      out->emplace(co_await std::move(t));
    }(std::move(task), result));
    return result;
  }

  test::PrivateContext context;
  std::shared_ptr<ProbeMachine> machine = new_probe_machine();
  CancellationToken token;
  // Declared last so that it is destroyed first: the spawned tasks' scope goes away before the
  // token, the machine and the context those tasks use.
  TaskScope scope;
};

TEST_F(ProbeMachineTest, ProviderAnswersReadAsTheProgramReadsThem) {
  const std::string app = "vesk-parakeet.parakeet";
  auto status = parse_modelctl_status(output({"run", app, "status", "--format=json"}));
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, (std::vector<ServiceStatus>{{"server", ServiceState::from_report("active")}}));
  auto models = parse_model_options(output({"run", app, "list-models", "--format=json"}));
  ASSERT_TRUE(models) << models.error().message;
  EXPECT_EQ(models->models, std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
  EXPECT_EQ(models->active_model, "parakeet-tdt-0.6b-v3");
  auto engines = parse_engine_options(output({"run", app, "list-engines", "--format=json"}));
  ASSERT_TRUE(engines) << engines.error().message;
  EXPECT_EQ(engines->engines, (std::vector<EngineOption>{{"cpu", true}}));
  EXPECT_EQ(engines->active_engine, "cpu");
  // The version answer is checked just for its closing brace and line end, since no parser is
  // applied to it here.
  EXPECT_TRUE(output({"run", app, "version", "--format=json"}).ends_with("}\n"));

  const std::string get = output({"run", app, "get"});
  // The order of the keys in the text matters here, which the parsed map below could not show. If
  // the first key were absent, find would give npos, which is less than nothing, and the check
  // would fail.
  EXPECT_LT(get.find("shared: user\n"), get.find("sleep-idle-seconds: 300\n")) << get;
  auto config = parse_modelctl_config(get);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->size(), 7u);
  // These three checks cover a whole number, a fraction and a truth value, so the plain text of
  // the answer must come back as distinct kinds of value.
  EXPECT_EQ(config->at("stream-arm-seconds"), ConfigValue(std::int64_t{15}));
  EXPECT_EQ(config->at("stream-partial-cadence-seconds"), ConfigValue(0.5));
  EXPECT_EQ(config->at("streaming"), ConfigValue(true));

  // The whole text is compared, so the padding after each label and the final line end count too.
  EXPECT_EQ(output({"info", "vesk-whisper"}), "name:      vesk-whisper\n"
                                              "summary:   Parakeet backend\n"
                                              "commands:\n"
                                              "  - vesk-whisper.parakeet\n"
                                              "services:\n"
                                              "  vesk-whisper.server: simple, enabled, active\n"
                                              "installed: 0.1.0\n");
  // One read for each command run above: status, list-models, list-engines, version, get and info
  // make six.
  EXPECT_EQ(machine->backend_reads.load(), 6u);
}

// The program's own provider adapter over the machine, as the probes build it.
TEST_F(ProbeMachineTest, TheRealBackendReadsTheMachineByPackageState) {
  // The same machine fills both constructor arguments, so commands and package queries see one
  // shared state, and a switch flipped below affects both.
  auto backend = std::make_shared<DrupBackend>(machine, machine);
  const ProviderSlot parakeet{"vesk-parakeet", "provider", std::nullopt};

  auto connections = block_on(backend->read_backend_connections(token));
  // Two layers are checked throughout: the outer value says that the wait produced an answer, the
  // inner one that the answer is a success. Failure cases therefore read as "answer && !*answer".
  ASSERT_TRUE(connections && *connections);
  EXPECT_EQ((*connections)->providers,
            (std::vector<ProviderSlot>{parakeet, {"vesk-whisper", "provider", std::nullopt}}));
  // Both providers are listed above but just vesk-parakeet is connected at the start, which is
  // what makes it the sole active one.
  EXPECT_TRUE(is_sole_active_provider(**connections, parakeet));

  std::optional<ProviderInspection> full = block_on(backend->inspect_provider(parakeet, token));
  ASSERT_TRUE(full);
  // An inspection collects failures per surface instead of failing as a whole, so an empty map is
  // what shows that the reads succeeded.
  EXPECT_TRUE(full->errors.empty()) << debug_repr(*full);
  EXPECT_EQ(full->provider.app, "vesk-parakeet.parakeet");
  EXPECT_EQ(full->status,
            (std::vector<ServiceStatus>{{"server", ServiceState::from_report("active")}}));
  ASSERT_TRUE(full->models && full->engines);
  EXPECT_EQ(full->models->active_model, "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(full->engines->active_engine, "cpu");
  EXPECT_EQ(full->config.size(), 7u);

  // From here the machine has the daemon package but no providers. The adapter stays the same, so
  // the answers below must come from fresh reads of the machine.
  machine->daemon_only.store(true);
  auto packages = block_on(backend->list_installed_packages(token));
  ASSERT_TRUE(packages && *packages);
  EXPECT_EQ(**packages, (std::vector<InstalledDrup>{{"vesk", "1.2.3"}}));
  connections = block_on(backend->read_backend_connections(token));
  ASSERT_TRUE(connections && *connections);
  EXPECT_TRUE((*connections)->providers.empty());
  // This asks that the refresh finishes, not what it brings back.
  ASSERT_TRUE(block_on(backend->refresh_backend_connections(token)));
  std::optional<ProviderInspection> bare = block_on(backend->inspect_provider(parakeet, token));
  ASSERT_TRUE(bare);
  // With no provider package the inspection still arrives, but its optional parts stay empty and
  // the reason is kept under the modelctl surface.
  EXPECT_FALSE(bare->status || bare->models || bare->engines);
  // The count is asserted first because at() below throws when the key is missing.
  ASSERT_EQ(bare->errors.count(BackendSurface::modelctl_app), 1u) << debug_repr(*bare);
  EXPECT_TRUE(bare->errors.at(BackendSurface::modelctl_app)
                  .standard_error.starts_with("the probe machine cannot run CommandRequest"));

  // daemon_only is still on, so this also shows that nothing_installed takes precedence: the
  // inventory fails instead of listing the daemon.
  machine->nothing_installed.store(true);
  packages = block_on(backend->list_installed_packages(token));
  ASSERT_TRUE(packages && !*packages);
  EXPECT_EQ(packages->error().surface, BackendSurface::drup_inventory);
  EXPECT_EQ(packages->error().message,
            DrupdError::transport("the probe machine has nothing installed").message());
}

TEST_F(ProbeMachineTest, TheAssessmentOfTheMachineFollowsItsState) {
  using C = SetupComponent;
  using S = ComponentStatus;
  auto backend = std::make_shared<DrupBackend>(machine, machine);
  auto extension = new_probe_desktop_components(DesktopComponentStatus::of(Kind::NotSetUp));
  std::optional<SetupAssessment> full = block_on(inspect_setup(backend, machine, extension));
  // Comparing the optional with a plain assessment also fails when it is empty, so no separate
  // check for a value is needed.
  EXPECT_EQ(full, (SetupAssessment{{C::UserDaemons, S::Ready},
                                   {C::Vesk, S::Ready},
                                   {C::Model, S::Ready},
                                   {C::StatusSurface, S::Missing}}));
  machine->nothing_installed.store(true);
  std::optional<SetupAssessment> bare = block_on(inspect_setup(backend, machine, extension));
  // The first three rows turn to Missing with the machine. The last was Missing already, because
  // it comes from the desktop components, which the machine's switches do not touch.
  EXPECT_EQ(bare, (SetupAssessment{{C::UserDaemons, S::Missing},
                                   {C::Vesk, S::Missing},
                                   {C::Model, S::Missing},
                                   {C::StatusSurface, S::Missing}}));
}

TEST_F(ProbeMachineTest, RefusedRunsFailWithTheRequestAndStatusOne) {
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    bool daemon_only;
  };
  // The executable must match exactly, so a full path to drup is refused as well. The last two
  // rows use subcommands that the first test shows working, and they are refused because of the
  // package state alone.
  const Case cases[] = {
      {"an unknown subcommand", "drup", {"run", "app", "remove", "--format=json"}, false},
      {"the right arguments for another executable", "/usr/bin/drup", {"info", "vesk"}, false},
      {"a restart is no provider command", "systemctl", {"--user", "restart", "x"}, false},
      {"status in the daemon-only state", "drup", {"run", "app", "status", "--format=json"}, true},
      {"get in the daemon-only state", "drup", {"run", "app", "get"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one machine, so the switch is stored for each row, false as well as true,
    // and no row depends on the one before it.
    machine->daemon_only.store(c.daemon_only);
    // Rebuilt exactly as run() builds it, to get the text expected in the error.
    CommandRequest request = drup(c.arguments);
    request.executable = c.executable;
    CommandResult result = run(c.arguments, c.executable);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CommandError::Kind::NonZero);
    EXPECT_EQ(result.error().code(), 1);
    EXPECT_EQ(result.error().stdout(), "");
    // The refusal carries the whole request, so a probe that hits an unknown command shows which
    // one it was.
    EXPECT_EQ(result.error().stderr(), "the probe machine cannot run " + debug_repr(request));
  }
  machine->daemon_only.store(true);
  auto installed = block_on(machine->fetch_installed_packages(token));
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ(**installed, (std::vector<InstalledDrup>{{"vesk", "1.2.3"}}))
      << "the daemon-only machine still lists the daemon";
}

TEST_F(ProbeMachineTest, InventoryFollowsThePackageStateAndTheConnectedProviders) {
  auto installed = block_on(machine->fetch_installed_packages(token));
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ(**installed,
            (std::vector<InstalledDrup>{
                {"vesk", "1.2.3"}, {"vesk-parakeet", "0.1.0"}, {"vesk-whisper", "0.1.0"}}));
  auto answer = block_on(machine->fetch_content_connections(token));
  ASSERT_TRUE(answer && *answer);
  BackendConnections connections = parse_backend_connections(**answer);
  ASSERT_EQ(connections.providers.size(), 2u);
  // The parsed answer keeps unconnected providers too: two are listed, and connected_providers
  // narrows them to one.
  EXPECT_EQ(connected_providers(connections).size(), 1u);
  EXPECT_EQ(connected_providers(connections)[0].package, "vesk-parakeet");

  machine->clear_connected_providers();
  answer = block_on(machine->fetch_content_connections(token));
  // Clearing drops the connections while the packages stay installed.
  EXPECT_TRUE(connected_providers(parse_backend_connections(**answer)).empty());

  machine->nothing_installed.store(true);
  installed = block_on(machine->fetch_installed_packages(token));
  ASSERT_TRUE(installed && !*installed);
  EXPECT_EQ(installed->error(), DrupdError::transport("the probe machine has nothing installed"));
  answer = block_on(machine->fetch_content_connections(token));
  ASSERT_TRUE(answer && !*answer);
  // Failed reads count as well: two inventory reads and three connection reads make five, and the
  // last of each kind failed.
  EXPECT_EQ(machine->backend_reads.load(), 5u);
  EXPECT_EQ(*block_on(machine->user_daemons_enabled(token)), false);
  // The switch alone decides here: the answer turns to true although nothing is installed.
  machine->user_daemons_on.store(true);
  EXPECT_EQ(*block_on(machine->user_daemons_enabled(token)), true);
}

TEST_F(ProbeMachineTest, APrivilegedSetChangesTheConfigurationAndIsJournalled) {
  const std::vector<std::string> set = {"run",          "vesk-parakeet.parakeet",
                                        "set",          "stream-arm-seconds=20",
                                        "--assume-yes", "--no-restart"};
  // The plan carries one command, so one result is expected. The same change is sent again below
  // with authorization denied.
  ModelSettingChange change{{"vesk-parakeet", "provider"}, {}, {drup(set)}};
  auto outcome = block_on(machine->run_privileged_apply_plan(change, token));
  ASSERT_TRUE(outcome && *outcome);
  ASSERT_EQ((*outcome)->size(), 1u);
  EXPECT_EQ((**outcome)[0], (PlanResult{"drup", set, 0, "", ""}));
  // The journal keeps a command's arguments without its executable.
  EXPECT_EQ(machine->journal_entries(), std::vector<std::vector<std::string>>{set});
  auto config = parse_modelctl_config(output({"run", "vesk-parakeet.parakeet", "get"}));
  ASSERT_TRUE(config);
  // The set took effect in the machine's own state: a later get reports 20 where the first test
  // reads 15.
  EXPECT_EQ(config->at("stream-arm-seconds"), ConfigValue(std::int64_t{20}));

  machine->deny_authorization.store(true);
  outcome = block_on(machine->run_privileged_apply_plan(change, token));
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ((*outcome).error().error.kind(), ApplyError::Kind::AuthorizationDenied);
  EXPECT_EQ((*outcome).error().error.message(), "authorization denied: Not authorized");
}

TEST_F(ProbeMachineTest, SwitchPlansConnectDisconnectAndObeyTheirSwitches) {
  // The machine starts with vesk-parakeet connected, so the plan disconnects it before connecting
  // vesk-whisper.
  BackendSwitchPlan plan{{},
                         {"vesk-whisper", "provider"},
                         {SwitchStep::disconnect({"vesk-parakeet", "provider"}),
                          SwitchStep::connect({"vesk-whisper", "provider:provider"})}};
  machine->hold.store(true);
  auto held = start(machine->apply_switch_plan(plan, token));
  bool ticked = false;
  // The timer makes the main loop run for a while, giving the held plan a chance to finish
  // wrongly. Checking straight after start() would prove little. The flag is declared before the
  // guard, so it outlives the callback that refers to it.
  TimerGuard tick(10ms, [&] { ticked = true; });
  ASSERT_TRUE(iterate_until([&] { return ticked; }));
  EXPECT_FALSE(*held) << "the plan waits while the machine is held";
  // A plan is counted when it arrives, before the hold lets it go on.
  EXPECT_EQ(machine->switch_plans.load(), 1u);
  machine->hold.store(false);
  ASSERT_TRUE(iterate_until([&] { return held->has_value(); }));
  ASSERT_TRUE(**held);
  EXPECT_EQ(machine->connected_provider_names(), std::vector<std::string>{"vesk-whisper"});

  machine->refuse_switch.store(true);
  auto refused = block_on(machine->apply_switch_plan(plan, token));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().error.message(), "authorization denied: access denied");
  // refuse_switch is still on, so both switches apply to this plan and their precedence is tested.
  machine->cancel_switch.store(true);
  auto cancelled = block_on(machine->apply_switch_plan(plan, token));
  ASSERT_TRUE(cancelled && !*cancelled);
  EXPECT_EQ(cancelled->error().error.kind(), ApplyError::Kind::Cancelled)
      << "cancelling wins over refusing";
  // Held, refused and cancelled plans each count once, which makes three.
  EXPECT_EQ(machine->switch_plans.load(), 3u);
}

TEST_F(ProbeMachineTest, RestartsFailAsOftenAsAskedThenJournal) {
  // Each failed restart uses up one of these: 2, then 1, then 0, after which the third restart
  // succeeds.
  machine->restart_failures.store(2);
  for (int i = 0; i < 2; ++i) {
    auto failed = block_on(machine->restart_dictation_service(token));
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error().message(),
              "privileged configuration failed: Job for drup.vesk.vesk.service failed");
  }
  EXPECT_TRUE(machine->journal_entries().empty());
  auto restarted = block_on(machine->restart_dictation_service(token));
  ASSERT_TRUE(restarted && *restarted);
  EXPECT_EQ(machine->journal_entries(), std::vector<std::vector<std::string>>{{"restart-vesk"}});
  // The count includes the two failures, while the journal holds the successful restart alone.
  EXPECT_EQ(machine->restarts.load(), 3u);
  // The successful restart leaves the counter at zero; it does not wrap below it.
  EXPECT_EQ(machine->restart_failures.load(), 0u);
}

TEST_F(ProbeMachineTest, TheChangeListShowsPendingInstallsBeforeAnythingElse) {
  auto empty = block_on(machine->changes_in_progress(token));
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  machine->report_running_change.store(true);
  auto canned = block_on(machine->changes_in_progress(token));
  ASSERT_TRUE(canned && *canned && (*canned)->size() == 1);
  EXPECT_EQ((**canned)[0].id, "1998");
  // std::get throws if the progress is read as anything other than bytes, so this checks the kind
  // of progress as well as its figures.
  EXPECT_EQ(std::get<InstallBytes>(read_change_progress((**canned)[0])),
            (InstallBytes{"vesk-parakeet", 52428800, 734003200}));
  EXPECT_EQ(machine->change_list_reads.load(), 2u);

  // report_running_change stays on, yet the list below holds just the pending install. A pending
  // install also lets the list answer while nothing is installed, which without one is an error,
  // as the end of this test shows.
  machine->nothing_installed.store(true);
  machine->add_pending_install("vesk");
  machine->set_held_progress(42);
  auto pending = block_on(machine->changes_in_progress(token));
  ASSERT_TRUE(pending && *pending && (*pending)->size() == 1);
  EXPECT_EQ((**pending)[0].id, "change-vesk");
  EXPECT_EQ(install_download_percent((**pending)[0], 0), 42);
  // Held progress is what keeps the install unfinished. Once it is cleared, the next read_change
  // completes the install and changes the package state, so that read is not a plain query.
  machine->set_held_progress(std::nullopt);
  auto change = block_on(machine->read_change("change-vesk", token));
  ASSERT_TRUE(change && *change);
  EXPECT_TRUE((*change)->ready);
  EXPECT_EQ((*change)->status, "Done");
  EXPECT_TRUE(machine->daemon_only.load()) << "the daemon's install leaves only the daemon";
  EXPECT_FALSE(machine->nothing_installed.load());
  // Puts the machine back by hand to nothing installed, this time with no pending install left to
  // answer for it.
  machine->daemon_only.store(false);
  machine->nothing_installed.store(true);
  auto no_drupd = block_on(machine->changes_in_progress(token));
  ASSERT_TRUE(no_drupd && !*no_drupd);
  EXPECT_EQ(no_drupd->error(), "the probe machine has no drupd");
  // Still two, although the list was read twice more: neither the pending answer nor the error is
  // counted.
  EXPECT_EQ(machine->change_list_reads.load(), 2u);
}

TEST_F(ProbeMachineTest, ASetUpRunInstallsInOrderAndWaitsOnHeldProgress) {
  machine->nothing_installed.store(true);
  machine->set_held_progress(42);
  SetUpPlan plan{true, {"vesk", "vesk-whisper"}, "vesk-whisper"};
  auto run = start(machine->run_privileged_set_up(plan, token));
  ASSERT_TRUE(iterate_until([&] { return !machine->pending_install_names().empty(); }));
  // The run may have taken held steps already, so progress is measured from here. Three more steps
  // show that it keeps coming back to check the hold and has not simply stopped.
  const std::uint64_t steps = machine->held_steps.load();
  ASSERT_TRUE(iterate_until([&] { return machine->held_steps.load() >= steps + 3; }));
  EXPECT_FALSE(*run) << "held progress keeps the run at its package";
  // The second package is not pending yet, so installs go one at a time in plan order.
  EXPECT_EQ(machine->pending_install_names(), std::vector<std::string>{"vesk"});
  auto shown = block_on(machine->read_change("change-vesk", token));
  ASSERT_TRUE(shown && *shown);
  // Reading the change while progress is held reports it without completing the install.
  EXPECT_EQ(install_download_percent(**shown, 0), 42);
  // The user daemons are on while the first package still waits, so that step comes before the
  // installs.
  EXPECT_TRUE(machine->user_daemons_on.load());

  machine->set_held_progress(std::nullopt);
  ASSERT_TRUE(iterate_until([&] { return run->has_value(); }));
  EXPECT_TRUE(**run);
  EXPECT_EQ(machine->requested_installs(), (std::vector<std::string>{"vesk", "vesk-whisper"}));
  EXPECT_FALSE(machine->nothing_installed.load());
  // Installing the daemon alone would leave this true, as the previous test shows; the provider
  // that follows clears it.
  EXPECT_FALSE(machine->daemon_only.load());
  EXPECT_EQ(machine->connected_provider_names(), std::vector<std::string>{"vesk-whisper"});
  EXPECT_TRUE(machine->pending_install_names().empty());
  EXPECT_EQ(machine->recorded_set_up_plans(), std::vector<SetUpPlan>{plan});
  EXPECT_EQ(machine->set_up_runs.load(), 1u);
}

TEST_F(ProbeMachineTest, AnInstallFailureSetWhileARunWaitsEndsItThere) {
  // This holds one named package, whereas held progress in the previous test stops whichever
  // install is current.
  machine->set_install_held("vesk-parakeet", true);
  SetUpPlan plan{false, {"vesk-parakeet", "vesk-whisper"}, "vesk-parakeet"};
  // vesk-parakeet is connected by default. Clearing it lets the last check on this run tell
  // whether the connect step ran.
  machine->clear_connected_providers();
  auto run = start(machine->run_privileged_set_up(plan, token));
  ASSERT_TRUE(iterate_until([&] { return !machine->pending_install_names().empty(); }));
  // The failure is set before the hold is released, so the waiting run meets it as soon as it goes
  // on.
  machine->set_install_failure("no space left on device");
  machine->set_install_held("vesk-parakeet", false);
  ASSERT_TRUE(iterate_until([&] { return run->has_value(); }));
  ASSERT_FALSE(**run);
  const ApplyError& error = (*run)->error();
  EXPECT_EQ(error.message(), "privileged configuration failed: no space left on device");
  ASSERT_TRUE(error.operation());
  // get_if gives a null pointer when the operation is of another kind, which is asserted before
  // the fields are read.
  const auto* step = std::get_if<FailedCommand>(&*error.operation());
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->executable, "drup");
  EXPECT_EQ(step->arguments, (std::vector<std::string>{"install", "--edge", "vesk-parakeet"}));
  EXPECT_EQ(step->exit_status, 1);
  EXPECT_TRUE(machine->pending_install_names().empty());
  // The second package was never requested: the run ends at the first failure.
  EXPECT_EQ(machine->requested_installs(), std::vector<std::string>{"vesk-parakeet"});
  EXPECT_TRUE(machine->connected_provider_names().empty()) << "the connect never ran";

  // The run never reached this package, yet its change reports the error too, since the failure is
  // set for the machine and not for one install.
  auto failed_change = block_on(machine->read_change("change-vesk-whisper", token));
  ASSERT_TRUE(failed_change && *failed_change);
  EXPECT_EQ((*failed_change)->status, "Error");
  EXPECT_EQ((*failed_change)->err, "no space left on device");

  // The queued outcome replaces the next run's result. The install failure is cleared as well, so
  // the cancellation can come from the queue alone.
  machine->queue_set_up_outcome(vesk::unexpected(ApplyError::cancelled()));
  machine->set_install_failure(std::nullopt);
  auto scripted = block_on(machine->run_privileged_set_up(plan, token));
  ASSERT_TRUE(scripted && !*scripted);
  EXPECT_EQ(scripted->error().kind(), ApplyError::Kind::Cancelled);
  // The one request left is from the earlier run.
  EXPECT_EQ(machine->requested_installs().size(), 1u) << "a scripted failure installs nothing";
}

TEST(ProbeDesktopComponents, OneExtensionWhoseStatusAndSetUpTheProbeSets) {
  test::PrivateContext context;
  auto components = new_probe_desktop_components(DesktopComponentStatus::of(Kind::NotSetUp));
  EXPECT_EQ(
      components->components(),
      (std::vector<DesktopComponent>{{shell_extension_uuid, DesktopComponentKind::StatusSurface}}));
  // The id is not matched: an arbitrary name gets the one status the probe holds.
  EXPECT_EQ(*block_on(components->status("any")), DesktopComponentStatus::of(Kind::NotSetUp));

  components->hold = true;
  bool finished = false;
  // Declared after the flag and the components, so the scope is destroyed before the flag its task
  // points to.
  TaskScope scope;
  scope.spawn([](std::shared_ptr<ProbeDesktopComponents> c, bool* done) -> Task<void> {
    auto result = co_await c->set_up(shell_extension_uuid);
    // ASSERT would need a plain return, which a coroutine cannot contain.
    EXPECT_TRUE(result);
    *done = true;
  }(components, &finished));
  // The components are new and nothing was held before, so the count can be compared with three
  // directly.
  ASSERT_TRUE(iterate_until([&] { return components->held_steps >= 3; }));
  EXPECT_FALSE(finished) << "a held set-up waits";
  EXPECT_EQ(components->set_ups, 1u);
  components->hold = false;
  ASSERT_TRUE(iterate_until([&] { return finished; }));
  // The first set-up moves the status from NotSetUp to ActiveAfterLogin, and the second one below
  // moves it on to Active.
  EXPECT_EQ(components->extension_status, DesktopComponentStatus::of(Kind::ActiveAfterLogin));
  ASSERT_TRUE(*block_on(components->set_up("x")));
  EXPECT_EQ(components->extension_status, DesktopComponentStatus::of(Kind::Active));

  components->failure = "the shell said no";
  auto failed = block_on(components->set_up("x"));
  ASSERT_TRUE(failed && !*failed);
  // The call is named as the desktop's own set-up names it: the id quoted.
  EXPECT_EQ(failed->error(),
            DesktopComponentError::step_failed("org.gnome.Shell.Extensions.EnableExtension(\"x\")",
                                               "the shell said no", FailedStepKind::DBusCall));
  // The held, the plain and the failed set-up each count, so a failure still adds one.
  EXPECT_EQ(components->set_ups, 3u);
}

} // namespace
} // namespace vesk
