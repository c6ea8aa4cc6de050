// The backend port over drupd and the providers' control commands: the
// command list and the probe order, finding and caching the app, the reads
// of an inspection and what each failure records, first against the fake
// command runner, then against a drup script under the real runner.
#include "adapters/drup_backend.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "fake_drup.hpp"
#include "log_checks.hpp"
#include "printers.hpp"
#include "probes/fake_command_runner.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Checks the parsing and ordering of command names, then runs a DrupBackend through whole
// inspections and compares the commands issued, the values read, the errors filed by surface and
// the apps left in its cache. FakeRunnerBackend queues results on a shared record in the order the
// backend will ask: info, version probe, status, get, list-models, list-engines. DrupScriptBackend
// keys its answers by command line instead and runs real children. ScriptedInventory answers for
// drupd in both. Two tests hold a command midway and turn the main loop themselves, to observe or
// act during an inspection.
constexpr const char* status_json = R"({"engine":"cpu","services":{"server":"active"}})";
constexpr const char* models_json =
    R"({"models":[{"name":"small"},{"name":"large"}],"active-model":"small"})";
constexpr const char* engines_json =
    R"({"engines":[{"name":"cpu","compatible":true}],"active-engine":"cpu"})";

// The third member is the slot's app. It is empty here, so an app in a returned provider must come
// from the lookup or the cache.
const ProviderSlot whisper_slot{"vesk-whisper", "provider", std::nullopt};
const std::string parakeet_app = "vesk-whisper.modelctl";

CommandResult ok(std::string out = "") {
  return CommandOutput{std::move(out), ""};
}
// A non-zero exit is the error side of the result, not an output with a code, so it reaches the
// backend the same way as a time-out or a cancellation.
CommandResult exits(int code, std::string err) {
  return vesk::unexpected(CommandError::non_zero(code, "", std::move(err)));
}

// The services key closes the command list. Without it as a boundary, vesk-whisper.server would be
// taken for a candidate too, as it is indented and dashed just like the commands.
std::string info_listing(std::initializer_list<const char*> commands) {
  std::string text = "name: vesk-whisper\ncommands:\n";
  for (const char* command : commands)
    text += std::string("  - ") + command + "\n";
  return text + "services:\n  - vesk-whisper.server\n";
}

// The drupd inventory, answering from one scripted result each.
class ScriptedInventory final : public DrupdInventoryPort {
public:
  // Both answers start as empty successes, so a test about commands need not set them. A test may
  // assign new ones between calls.
  vesk::expected<std::vector<InstalledDrup>, DrupdError> packages = std::vector<InstalledDrup>{};
  vesk::expected<ContentConnections, DrupdError> connections = ContentConnections{};

  Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
  fetch_installed_packages(CancellationToken) override {
    return answer(packages);
  }
  Task<vesk::expected<ContentConnections, DrupdError>>
  fetch_content_connections(CancellationToken) override {
    return answer(connections);
  }

private:
  // The value is a by-value parameter of a static coroutine, so its frame owns a copy made at the
  // call. A later change to the member does not alter an answer already asked for.
  template <typename T> static Task<T> answer(T value) { co_return value; }
};

// The fake command runner, with request number `held_at` (from 1) waiting
// at a gate, so that the test can act between two commands of an inspection.
class GatedRunner final : public CommandRunner {
public:
  GatedRunner(std::shared_ptr<FakeCommandRecord> record, test::TaskGate gate)
      : inner_(std::make_shared<FakeCommandRunner>(std::move(record))), gate_(std::move(gate)) {}

  // With 0 nothing is held, because count_ is at least 1 by the time the two are compared.
  std::size_t held_at = 0;

  // Requests are numbered when this is called, not when the task runs. Only the request whose
  // number matches gets the gate; the others get nullopt and go straight to the inner runner.
  Task<CommandResult> run_command(CommandRequest request, CancellationToken token) override {
    ++count_;
    return run(inner_, count_ == held_at ? std::optional<test::TaskGate>(gate_) : std::nullopt,
               std::move(request), std::move(token));
  }

private:
  // Static, with everything passed by value: the coroutine frame keeps the inner runner and the
  // request alive while it is suspended, and does not depend on this object.
  static Task<CommandResult> run(std::shared_ptr<FakeCommandRunner> inner,
                                 std::optional<test::TaskGate> gate, CommandRequest request,
                                 CancellationToken token) {
    // The wait comes before the call to the inner runner, so a held request has not reached the
    // fake and has used up no scripted result.
    if (gate)
      co_await gate->pass();
    co_return co_await inner->run_command(std::move(request), std::move(token));
  }

  std::shared_ptr<FakeCommandRunner> inner_;
  test::TaskGate gate_;
  std::size_t count_ = 0;
};

class FakeRunnerBackend : public ::testing::Test {
protected:
  // A failed command does not fail the call; it shows up in the inspection's errors. If the task
  // itself gives no inspection, the expectation fails and an empty one is returned, so that the
  // caller's checks have something to compare instead of reading an empty result.
  ProviderInspection inspect(ProviderSlot slot = whisper_slot) {
    auto inspection = test::block_on(backend->inspect_provider(std::move(slot), token));
    EXPECT_TRUE(inspection);
    return inspection ? std::move(*inspection) : ProviderInspection{};
  }

  // Every answer of a first inspection that goes well, with `reads` as the
  // answers of status, get, list-models and list-engines.
  void script_found(std::vector<CommandResult> reads) {
    // Results are handed out by position, not by command, so the two for info and the version
    // probe must be queued ahead of the reads. For the probe an empty output will do, as success
    // alone confirms the app. An inspection that starts from a cached app runs no info, so tests
    // of that case queue the probe and the reads themselves.
    record->script(ok(info_listing({"vesk-whisper.modelctl"})));
    record->script(ok());
    for (CommandResult& read : reads)
      record->script(std::move(read));
  }
  // Built anew for each call, because the callers move the results out into the record.
  std::vector<CommandResult> good_reads() {
    return {ok(status_json), ok("beam-size: 5\n"), ok(models_json), ok(engines_json)};
  }

  // The commands run so far, as their arguments joined with spaces.
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    for (const CommandRequest& request : record->requests()) {
      // These checks cover every recorded request, so a test that calls commands() also asserts
      // the executable, the 30 s limit and an untouched environment.
      EXPECT_EQ(request.executable, "drup");
      EXPECT_EQ(request.timeout, std::optional<std::chrono::nanoseconds>(30s));
      EXPECT_TRUE(request.environment.empty() && request.removed.empty());
      std::string line;
      for (const std::string& argument : request.arguments)
        line += (line.empty() ? "" : " ") + argument;
      lines.push_back(line);
    }
    return lines;
  }

  // Members are built in this order and destroyed in reverse: the context exists before the
  // backend and outlives it, gated needs record and gate, and backend needs gated and inventory.
  test::PrivateContext context;
  std::shared_ptr<FakeCommandRecord> record = std::make_shared<FakeCommandRecord>();
  // The runner holds a copy of this gate, but copies share their state: opening this one lets the
  // held request go on.
  test::TaskGate gate;
  std::shared_ptr<GatedRunner> gated = std::make_shared<GatedRunner>(record, gate);
  std::shared_ptr<ScriptedInventory> inventory = std::make_shared<ScriptedInventory>();
  std::shared_ptr<DrupBackend> backend = std::make_shared<DrupBackend>(gated, inventory);
  CancellationToken token;
};

TEST(DrupInfoCommands, ReadsThePackagesOwnCommandsFromTheIndentedList) {
  // Each output is parsed for vesk-parakeet. A line stays in the list while it starts with white
  // space, and an item needs a dash followed by a space. Its name must be the package name itself
  // or begin with that name and a dot: vesk-parakeet-extra.tool shares the prefix but is dropped.
  // A malformed item is skipped without ending the list, which is why the tab-indented
  // vesk-parakeet.b is still reached and then recognised as a repeat.
  const struct {
    const char* name;
    const char* output;
    std::vector<std::string> commands;
  } cases[] = {
      {"the next key ends the list",
       "name: vesk-parakeet\ncommands:\n  - vesk-parakeet.parakeet\nservices:\n  - "
       "vesk-parakeet.server\n",
       {"vesk-parakeet.parakeet"}},
      {"no commands line", "name: vesk-parakeet\nservices:\n  - vesk-parakeet.parakeet\n", {}},
      {"only other packages' commands",
       "commands:\n  - vesk-parakeet-extra.tool\n  - acme.vesk-parakeet\n  - vesk-parakeet\n",
       {"vesk-parakeet"}},
      {"an item without a space after its dash is skipped, a repeat kept once",
       "commands:\n  -vesk-parakeet.a\n  - vesk-parakeet.b\n\t- vesk-parakeet.b\n  * "
       "vesk-parakeet.c\n",
       {"vesk-parakeet.b"}},
      {"carriage returns and a last line without a line feed",
       "commands:\r\n  - vesk-parakeet.a\r\n  - vesk-parakeet.b",
       {"vesk-parakeet.a", "vesk-parakeet.b"}},
      {"an empty line ends the list",
       "commands:\n  - vesk-parakeet.a\n\n  - vesk-parakeet.b\n",
       {"vesk-parakeet.a"}},
      {"a line led by a no-break space belongs to the list, trailing space is trimmed",
       "commands:\n\u00a0 - vesk-parakeet.a \n",
       {"vesk-parakeet.a"}},
      {"the header must be exact", "commands: \n  - vesk-parakeet.a\n Commands:\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_drup_info_commands(c.output, "vesk-parakeet"), c.commands);
  }
}

TEST(ModelctlCandidates, PreferredNamesComeFirstInListOrder) {
  // Preferred names move to the front and keep their order among themselves. Of the three only
  // vesk-parakeet.server is not preferred, so it goes from first place to last.
  EXPECT_EQ(order_modelctl_candidates("vesk-parakeet", {"vesk-parakeet.server",
                                                        "vesk-parakeet.parakeet", "vesk-parakeet"}),
            (std::vector<std::string>{"vesk-parakeet.parakeet", "vesk-parakeet",
                                      "vesk-parakeet.server"}));
  // Matching is case-sensitive: modelctl counts and ModelCtl does not. A command named after its
  // package counts as well, be it the bare package name, whisper without the vesk- prefix, or
  // acme.acme. The server row shows that belonging to the package is not enough.
  const struct {
    const char* package;
    const char* name;
    bool preferred;
  } cases[] = {
      {"vesk-whisper", "vesk-whisper.whisper-config", true},
      {"vesk-whisper", "vesk-whisper.ModelCtl", false},
      {"vesk-whisper", "vesk-whisper.modelctl", true},
      {"vesk-whisper", "vesk-whisper.remote-control", true},
      {"vesk-whisper", "vesk-whisper.settings", true},
      {"vesk-whisper", "vesk-whisper.whisper", true},
      {"vesk-whisper", "vesk-whisper", true},
      {"vesk-whisper", "vesk-whisper.server", false},
      {"acme", "acme.acme", true},
      {"acme", "acme.config", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_preferred_modelctl_command(c.package, c.name), c.preferred);
  }
}

TEST_F(FakeRunnerBackend, AFoundAppIsReadThroughAndKept) {
  script_found(good_reads());
  const ProviderInspection inspection = inspect();
  EXPECT_EQ(commands(), (std::vector<std::string>{
                            "info vesk-whisper",
                            "run vesk-whisper.modelctl version --format=json",
                            "run vesk-whisper.modelctl status --format=json",
                            "run vesk-whisper.modelctl get",
                            "run vesk-whisper.modelctl list-models --format=json",
                            "run vesk-whisper.modelctl list-engines --format=json",
                        }));
  // The slot went in without an app and comes back with the one that answered the probe.
  EXPECT_EQ(inspection.provider, (ProviderSlot{"vesk-whisper", "provider", parakeet_app}));
  EXPECT_EQ(inspection.status,
            (std::vector<ServiceStatus>{{"server", ServiceState::from_report("active")}}));
  EXPECT_EQ(inspection.config, (ModelctlConfig{{"beam-size", std::int64_t{5}}}));
  EXPECT_EQ(inspection.models, (ModelOptions{{"small", "large"}, "small"}));
  EXPECT_EQ(inspection.engines, (EngineOptions{{{"cpu", true}}, "cpu"}));
  EXPECT_TRUE(inspection.errors.empty());
  EXPECT_EQ(backend->app_cache().apps(),
            (std::map<std::string, std::string>{{"vesk-whisper", parakeet_app}}));

  // The next inspection probes the cached app without asking for the list.
  record->script(ok());
  for (CommandResult& read : good_reads())
    record->script(std::move(read));
  EXPECT_EQ(inspect(), inspection);
  // Six commands for the first inspection and five for the second make 11. Index 6 is therefore
  // the first command of the second round, and it is already the probe.
  EXPECT_EQ(commands().size(), 11u);
  EXPECT_EQ(commands()[6], "run vesk-whisper.modelctl version --format=json");
}

TEST_F(FakeRunnerBackend, AtMostFourCandidatesAreProbedInPreferenceOrder) {
  // Five names are offered. The preferred vesk-whisper.config is tried first, then a, b and c in
  // list order; d falls beyond the limit of four.
  record->script(ok(info_listing({"vesk-whisper.a", "vesk-whisper.b", "vesk-whisper.c",
                                  "vesk-whisper.config", "vesk-whisper.d"})));
  // One failure more than the four probes need. A fifth probe would meet an ordinary failure, so
  // it is the command list that shows none was made.
  for (int i = 0; i < 5; ++i)
    record->script(exits(1, "unknown command\n"));
  const ProviderInspection inspection = inspect();
  EXPECT_EQ(commands(), (std::vector<std::string>{
                            "info vesk-whisper",
                            "run vesk-whisper.config version --format=json",
                            "run vesk-whisper.a version --format=json",
                            "run vesk-whisper.b version --format=json",
                            "run vesk-whisper.c version --format=json",
                        }));
  // The four failed probes give a single error with a general message; the standard error of the
  // single probes is not carried over.
  EXPECT_EQ(inspection.errors,
            (std::map<BackendSurface, BackendError>{
                {BackendSurface::modelctl_app,
                 {"none of the installed drup commands answered `modelctl version`", "",
                  BackendSurface::modelctl_app}}}));
  // Without a confirmed app the reads are not attempted, so these stay empty and have no errors of
  // their own.
  EXPECT_FALSE(inspection.status || inspection.models || inspection.engines);
  EXPECT_TRUE(inspection.config.empty());
  EXPECT_EQ(inspection.provider, whisper_slot);
  EXPECT_TRUE(backend->app_cache().apps().empty());
}

TEST_F(FakeRunnerBackend, WithoutAnAppNothingIsReadAndTheSlotKeepsItsOwnApp) {
  // The app named here is handed back unchanged, but it is no fallback: when the lookup fails, the
  // backend does not probe it or read through it.
  const ProviderSlot with_app{"vesk-whisper", "provider", "vesk-whisper.old"};
  const struct {
    const char* name;
    CommandResult info;
    BackendError error;
  } cases[] = {
      {"the info command fails",
       exits(1, "error: snap not installed\n"),
       {"command exited with status 1: error: snap not installed", "error: snap not installed\n",
        BackendSurface::modelctl_app}},
      {"the list is empty",
       ok("name: vesk-whisper\n"),
       {"installed drup advertises no runnable commands", "", BackendSurface::modelctl_app}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record->script(c.info);
    // Both cases share one record that keeps growing, so each counts from its own start. Exactly
    // one more request means that info ran and nothing followed it.
    const std::size_t before = record->requests().size();
    const ProviderInspection inspection = inspect(with_app);
    EXPECT_EQ(record->requests().size(), before + 1);
    EXPECT_EQ(inspection.provider, with_app);
    EXPECT_EQ(inspection.errors,
              (std::map<BackendSurface, BackendError>{{BackendSurface::modelctl_app, c.error}}));
  }
}

TEST_F(FakeRunnerBackend, ACachedAppThatStopsAnsweringIsStillReadThroughButForgotten) {
  script_found(good_reads());
  inspect();
  // No result is queued for info, because the cached app goes straight to the probe. The failure
  // there costs the cache entry but not the reads, so four good answers must follow.
  record->script(exits(127, "error: unknown command\n"));
  for (CommandResult& read : good_reads())
    record->script(std::move(read));
  const ProviderInspection stale = inspect();
  EXPECT_EQ(stale.provider.app, parakeet_app);
  EXPECT_EQ(stale.errors, (std::map<BackendSurface, BackendError>{
                              {BackendSurface::modelctl_app,
                               {"command exited with status 127: error: unknown command",
                                "error: unknown command\n", BackendSurface::modelctl_app}}}));
  EXPECT_TRUE(stale.status && stale.models && stale.engines);
  EXPECT_TRUE(backend->app_cache().apps().empty());

  // So the next inspection asks for the list again.
  script_found(good_reads());
  inspect();
  // The first inspection took indices 0 to 5 and the second, without info, 6 to 10, so index 11
  // opens the third.
  EXPECT_EQ(commands()[11], "info vesk-whisper");
}

TEST_F(FakeRunnerBackend, AFailedOrCancelledConfigurationReadForgetsTheAppAFailedStatusDoesNot) {
  // The same failure weighs differently by command. From list-models it only says that no engine
  // is active yet, and the app is kept; from list-engines it counts as a failed read, and the app
  // is forgotten.
  const CommandResult no_engine = exits(1, "error: no active engine\n");
  const struct {
    const char* name;
    std::vector<CommandResult> reads;
    bool kept;
  } cases[] = {
      {"all well", good_reads(), true},
      {"status fails", {exits(1, "boom\n"), ok("a: 1\n"), ok(models_json), ok(engines_json)}, true},
      {"get fails",
       {ok(status_json), exits(1, "boom\n"), ok(models_json), ok(engines_json)},
       false},
      {"get is unreadable",
       {ok(status_json), ok("no colon\n"), ok(models_json), ok(engines_json)},
       false},
      {"list-models fails", {ok(status_json), ok("a: 1\n"), exits(2, ""), ok(engines_json)}, false},
      {"list-models has no engine yet",
       {ok(status_json), ok("a: 1\n"), no_engine, ok(engines_json)},
       true},
      {"list-engines fails", {ok(status_json), ok("a: 1\n"), ok(models_json), no_engine}, false},
      {"get is cancelled",
       {ok(status_json), vesk::unexpected(CommandError::cancelled()), ok(models_json),
        ok(engines_json)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend starts with an empty cache, so an app kept by the previous case cannot satisfy
    // the check below. The record is reused, and the runner is the plain fake since nothing is
    // held here.
    backend = std::make_shared<DrupBackend>(std::make_shared<FakeCommandRunner>(record), inventory);
    script_found(c.reads);
    inspect();
    EXPECT_EQ(backend->app_cache().apps().contains("vesk-whisper"), c.kept);
    // A read skipped after a failure would leave a result behind, and every answer of the next
    // case would then be off by one.
    EXPECT_EQ(record->outcomes_left(), 0u);
  }
}

TEST_F(FakeRunnerBackend, EachFailedReadIsRecordedUnderItsSurfaceAndTheReadsGoOn) {
  // A missing value and a recorded error are separate outcomes. For status and list-models, a
  // standard error containing "no active engine" or "engine manifest not found" leaves the value
  // empty without an error; the match is case-sensitive, so "No Active Engine" is recorded. An
  // empty object is a good answer for the models and the engines but not for the status, and an
  // array is good for neither of the two lists.
  const struct {
    const char* name;
    std::vector<CommandResult> reads;
    std::set<BackendSurface> failed;
    bool status, models, engines;
  } cases[] = {
      {"status without an engine",
       {exits(1, "x: no active engine\n"), ok(), ok("{}"), ok("{}")},
       {},
       false,
       true,
       true},
      {"status without a manifest",
       {exits(1, "engine manifest not found: /x\n"), ok(), ok("{}"), ok("{}")},
       {},
       false,
       true,
       true},
      {"status fails otherwise",
       {exits(1, "No Active Engine\n"), ok(), ok("{}"), ok("{}")},
       {BackendSurface::status},
       false,
       true,
       true},
      {"status is no report",
       {ok("{}"), ok(), ok("{}"), ok("{}")},
       {BackendSurface::status},
       false,
       true,
       true},
      {"list-models without an engine",
       {ok(status_json), ok(), exits(1, "engine manifest not found\n"), ok("{}")},
       {},
       true,
       false,
       true},
      {"list-engines is never exempt",
       {ok(status_json), ok(), ok("{}"), exits(1, "no active engine\n")},
       {BackendSurface::engines},
       true,
       true,
       false},
      {"every read fails",
       {exits(1, "a\n"), exits(1, "b\n"), ok("[]"), ok("[]")},
       {BackendSurface::status, BackendSurface::modelctl_config, BackendSurface::models,
        BackendSurface::engines},
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<DrupBackend>(std::make_shared<FakeCommandRunner>(record), inventory);
    script_found(c.reads);
    const ProviderInspection inspection = inspect();
    std::set<BackendSurface> failed;
    for (const auto& [surface, error] : inspection.errors) {
      // The surface is held twice, as the map's key and inside the error, and the two must agree.
      EXPECT_EQ(error.surface, surface);
      failed.insert(surface);
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(inspection.status.has_value(), c.status);
    EXPECT_EQ(inspection.models.has_value(), c.models);
    EXPECT_EQ(inspection.engines.has_value(), c.engines);
    EXPECT_EQ(record->outcomes_left(), 0u);
  }
}

TEST_F(FakeRunnerBackend, AFailedCommandKeepsItsStandardErrorOnlyWhenItRan) {
  // The message quotes the last line of standard error while the full text is kept beside it:
  // "line one\nline two\n" with code 3 gives "command exited with status 3: line two". A missing
  // exit code stands for a signal and is still logged as nonzero. The other kinds have no standard
  // error to keep.
  const struct {
    const char* name;
    CommandResult status;
    BackendError error;
    const char* log;
  } cases[] = {
      {"non-zero",
       exits(3, "line one\nline two\n"),
       {"command exited with status 3: line two", "line one\nline two\n", BackendSurface::status},
       "command_failure surface=status executable=drup kind=nonzero"},
      {"a signal",
       vesk::unexpected(CommandError::non_zero(std::nullopt, "", "killed\n")),
       {"command was killed by a signal: killed", "killed\n", BackendSurface::status},
       "command_failure surface=status executable=drup kind=nonzero"},
      {"time-out",
       vesk::unexpected(CommandError::timed_out(30s)),
       {"command timed out after 30 s", "", BackendSurface::status},
       "command_failure surface=status executable=drup kind=timeout"},
      {"not found",
       vesk::unexpected(CommandError::not_found("drup")),
       {"command not found: drup", "", BackendSurface::status},
       "command_failure surface=status executable=drup kind=not_found"},
      {"exhausted",
       vesk::unexpected(CommandError::fake_exhausted()),
       {"fake command runner has no scripted outcome", "", BackendSurface::status},
       "command_failure surface=status executable=drup kind=fake_exhausted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<DrupBackend>(std::make_shared<FakeCommandRunner>(record), inventory);
    script_found({c.status, ok(), ok("{}"), ok("{}")});
    // Logged texts add up over the cases, so only those after this count are compared. Comparing
    // the whole remainder also proves that the failure was logged once and that the three good
    // reads logged nothing.
    const auto logged_before = test::logged_texts(G_LOG_LEVEL_DEBUG).size();
    const ProviderInspection inspection = inspect();
    // Asserted rather than expected, because at() below throws when the key is missing.
    ASSERT_TRUE(inspection.errors.contains(BackendSurface::status));
    EXPECT_EQ(inspection.errors.at(BackendSurface::status), c.error);
    const auto logged = test::logged_texts(G_LOG_LEVEL_DEBUG);
    EXPECT_EQ(std::vector<std::string>(logged.begin() + logged_before, logged.end()),
              std::vector<std::string>{c.log});
  }
}

TEST_F(FakeRunnerBackend, ACancelledTokenEndsEveryRemainingCommandAsCancelled) {
  // Cancelled before the inspection begins and with no result queued, so the cancelled answer
  // stems from the token alone.
  token.cancel();
  const ProviderInspection inspection = inspect();
  // The info request is still issued and recorded. Its failure leaves no app, so there is no probe
  // and no read after it.
  EXPECT_EQ(commands(), std::vector<std::string>{"info vesk-whisper"});
  EXPECT_EQ(inspection.errors.at(BackendSurface::modelctl_app).message, "command was cancelled");
  EXPECT_EQ(test::logged_texts(G_LOG_LEVEL_DEBUG),
            std::vector<std::string>{
                "command_failure surface=modelctl_app executable=drup kind=cancelled"});
}

TEST_F(FakeRunnerBackend, ARefreshBetweenLookupAndProbeLeavesTheFoundAppUnstored) {
  script_found(good_reads());
  gated->held_at = 2; // the version probe
  // Declared before the scope, and so destroyed after it: the spawned task writes its result
  // through a pointer to this. It also serves as the sign that the task is done.
  std::optional<ProviderInspection> inspection;
  TaskScope scope;
  // The lambda captures nothing and takes what it needs as parameters. Parameters are copied into
  // the coroutine's frame, whereas captures would live in the temporary lambda, which is gone
  // after this statement while the task is still suspended.
  scope.spawn([](std::shared_ptr<DrupBackend> b, CancellationToken t,
                 std::optional<ProviderInspection>* out) -> Task<void> {
    out->emplace(co_await b->inspect_provider(whisper_slot, t));
  }(backend, token, &inspection));
  // One waiter means that info has been answered and the version probe is held: the app's name is
  // known but not yet confirmed.
  ASSERT_TRUE(test::iterate_until([&] { return gate.waiting() == 1; }));
  // Runs to its end while the inspection is held, emptying the cache and raising the generation
  // from 0 to 1.
  EXPECT_TRUE(test::block_on(backend->refresh_backend_connections(token)));
  EXPECT_EQ(backend->app_cache().generation(), 1u);
  gate.open();
  ASSERT_TRUE(test::iterate_until([&] { return inspection.has_value(); }));
  // The inspection goes on with the app it found, but its lookup began under generation 0, so the
  // app is not stored. Otherwise an answer from before the refresh would refill the cache that the
  // refresh had just emptied.
  EXPECT_EQ(inspection->provider.app, parakeet_app);
  EXPECT_TRUE(inspection->errors.empty());
  EXPECT_TRUE(backend->app_cache().apps().empty());
}

TEST_F(FakeRunnerBackend, ARefreshEmptiesTheCacheEvenWhenDrupdFails) {
  script_found(good_reads());
  inspect();
  // Without an app in the cache at this point, finding it empty after the refresh would prove
  // nothing.
  ASSERT_FALSE(backend->app_cache().apps().empty());
  inventory->connections = vesk::unexpected(DrupdError::transport("connection refused"));
  auto refreshed = test::block_on(backend->refresh_backend_connections(token));
  // The result has two layers: the outer one tells whether the task completed, the inner one
  // whether drupd answered. Here the task completes and carries drupd's error.
  ASSERT_TRUE(refreshed);
  ASSERT_FALSE(*refreshed);
  EXPECT_EQ(refreshed->error(),
            new_backend_error(BackendSurface::connections,
                              DrupdError::transport("connection refused").message(), ""));
  EXPECT_TRUE(backend->app_cache().apps().empty());
  EXPECT_EQ(backend->app_cache().generation(), 1u);
}

TEST_F(FakeRunnerBackend, TheInventoryReadsGiveDrupdsAnswersOrItsErrorBySurface) {
  inventory->packages = std::vector<InstalledDrup>{{"vesk", "1.0"}, {"core", "2"}};
  auto packages = test::block_on(backend->list_installed_packages(token));
  ASSERT_TRUE(packages && *packages);
  EXPECT_EQ(**packages, (std::vector<InstalledDrup>{{"vesk", "1.0"}, {"core", "2"}}));

  // One slot with the inference-provider content attribute and one connection, from vesk's backend
  // plug. It is expected twice in the result, as a provider and as the single active connection.
  ContentSlot slot{"vesk-whisper", "provider", {}, {{"vesk", "backend"}}};
  slot.attrs.emplace("content", JsonValue("inference-provider"));
  inventory->connections = ContentConnections{{slot}};
  auto connections = test::block_on(backend->read_backend_connections(token));
  ASSERT_TRUE(connections && *connections);
  EXPECT_EQ(**connections,
            (BackendConnections{{whisper_slot}, {ActiveConnection::One{whisper_slot}}, {}}));
  // Unlike a refresh, a plain read of the connections leaves the generation alone, and with it the
  // cached apps.
  EXPECT_EQ(backend->app_cache().generation(), 0u);

  // The same backend must now report failures, so the successes above are not kept and served
  // again. The two errors differ in kind, yet each is filed under the surface of the read that met
  // it.
  inventory->packages = vesk::unexpected(DrupdError::cancelled());
  inventory->connections = vesk::unexpected(DrupdError::protocol("bad answer"));
  packages = test::block_on(backend->list_installed_packages(token));
  connections = test::block_on(backend->read_backend_connections(token));
  ASSERT_TRUE(packages && connections);
  EXPECT_EQ(packages->error().surface, BackendSurface::drup_inventory);
  EXPECT_EQ(packages->error().message, DrupdError::cancelled().message());
  EXPECT_EQ(connections->error().surface, BackendSurface::connections);
  EXPECT_EQ(connections->error().message, DrupdError::protocol("bad answer").message());
}

// The drup script under the real runner: real children, one after another.
class DrupScriptBackend : public ::testing::Test {
protected:
  // Answers are found by the full argument line, not by position. One answer serves repeated
  // calls, so a second inspection needs no further setup, and the order of the commands is left to
  // the backend.
  DrupScriptBackend() {
    drup.answer("info vesk-whisper", info_listing({"vesk-whisper.modelctl"}));
    drup.answer("run vesk-whisper.modelctl version --format=json", "{\"version\":\"1\"}\n");
    drup.answer("run vesk-whisper.modelctl status --format=json", status_json);
    drup.answer("run vesk-whisper.modelctl get", "beam-size: 5\n");
    drup.answer("run vesk-whisper.modelctl list-models --format=json", models_json);
    drup.answer("run vesk-whisper.modelctl list-engines --format=json", engines_json);
  }

  ProviderInspection inspect() {
    auto inspection = test::block_on(backend->inspect_provider(whisper_slot, token));
    EXPECT_TRUE(inspection);
    return inspection ? std::move(*inspection) : ProviderInspection{};
  }

  test::PrivateContext context;
  // Declared before drup, which is built in this directory, so that the directory outlives it.
  test::TempDir dir;
  test::FakeDrup drup{dir.path()};
  std::shared_ptr<DrupBackend> backend = std::make_shared<DrupBackend>(
      std::make_shared<SubprocessCommandRunner>(), std::make_shared<ScriptedInventory>());
  CancellationToken token;
};

TEST_F(DrupScriptBackend, AnInspectionRunsItsCommandsOneAtATimeAndTheNextSkipsInfo) {
  const ProviderInspection first = inspect();
  EXPECT_TRUE(first.errors.empty()) << debug_repr(first);
  const std::vector<std::string> reads = {
      "run vesk-whisper.modelctl version --format=json",
      "run vesk-whisper.modelctl status --format=json",
      "run vesk-whisper.modelctl get",
      "run vesk-whisper.modelctl list-models --format=json",
      "run vesk-whisper.modelctl list-engines --format=json",
  };
  std::vector<std::string> expected{"info vesk-whisper"};
  expected.insert(expected.end(), reads.begin(), reads.end());
  EXPECT_EQ(drup.calls(), expected);
  // Each call ends before the next starts.
  const std::vector<std::string> log = drup.log();
  // Each call logs two lines, so six calls make 12, with call i at 2i and 2i + 1. Overlapping
  // commands would put two start lines next to each other. The size is asserted because the loop
  // indexes the log unchecked.
  ASSERT_EQ(log.size(), 2 * expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[2 * i], "start " + expected[i]);
    EXPECT_EQ(log[2 * i + 1], "end " + expected[i]);
  }

  // The calls add up over both inspections. The second adds the five reads without info, which
  // makes 11.
  EXPECT_EQ(inspect(), first);
  expected.insert(expected.end(), reads.begin(), reads.end());
  EXPECT_EQ(drup.calls(), expected);
}

TEST_F(DrupScriptBackend, AFailingStatusIsLoggedKeepsItsStandardErrorAndTheReadsGoOn) {
  // Replaces the constructor's answer for this one command with exit status 4 and two lines of
  // standard error; the other five commands still answer well.
  drup.answer("run vesk-whisper.modelctl status --format=json", "", 4,
              "status: service manager unreachable\ndetail: /run/user/1000/bus\n");
  const ProviderInspection inspection = inspect();
  EXPECT_EQ(inspection.errors,
            (std::map<BackendSurface, BackendError>{
                {BackendSurface::status,
                 {"command exited with status 4: detail: /run/user/1000/bus",
                  "status: service manager unreachable\ndetail: /run/user/1000/bus\n",
                  BackendSurface::status}}}));
  EXPECT_FALSE(inspection.status);
  EXPECT_TRUE(inspection.models && inspection.engines);
  EXPECT_EQ(inspection.config, (ModelctlConfig{{"beam-size", std::int64_t{5}}}));
  EXPECT_EQ(
      test::logged_texts(G_LOG_LEVEL_DEBUG),
      std::vector<std::string>{"command_failure surface=status executable=drup kind=nonzero"});
  // All six commands ran, so the failed status, third in the order, cost none of those after it.
  EXPECT_EQ(drup.calls().size(), 6u);
}

TEST_F(DrupScriptBackend, TheMainLoopRunsOnWhileACommandIsSlow) {
  const std::string slow = "run vesk-whisper.modelctl status --format=json";
  // Set before the inspection is spawned, so the script is sure to stop at this command, after
  // logging its start and before logging its end.
  drup.hold(slow);
  test::LoopTicker ticker(context.get());
  std::optional<ProviderInspection> inspection;
  TaskScope scope;
  scope.spawn([](std::shared_ptr<DrupBackend> b, CancellationToken t,
                 std::optional<ProviderInspection>* out) -> Task<void> {
    out->emplace(co_await b->inspect_provider(whisper_slot, t));
  }(backend, token, &inspection));
  // True only between the two log lines of the slow command: started and not yet ended.
  const auto held = [&] {
    const std::vector<std::string> log = drup.log();
    return std::find(log.begin(), log.end(), "start " + slow) != log.end() &&
           std::find(log.begin(), log.end(), "end " + slow) == log.end();
  };
  ASSERT_TRUE(test::iterate_until(held)) << "the command never started";
  // A blocked loop would fire the timer once at most; a running one every
  // 10 ms while the command waits.
  const int before = ticker.ticks();
  // Counts from the ticks already seen, so those from the commands before the slow one do not
  // help. Thirty more at 10 ms each take about 300 ms of a running loop.
  EXPECT_TRUE(test::iterate_until([&] { return ticker.ticks() - before >= 30; }));
  // Checked again after the ticks: had the command ended in the meantime, they would not show that
  // the loop runs while one is pending.
  EXPECT_TRUE(held());
  // The inspection cannot finish while its status command is held, so the release must come before
  // the wait for the result.
  drup.release(slow);
  ASSERT_TRUE(test::iterate_until([&] { return inspection.has_value(); }));
  ticker.stop();
  EXPECT_TRUE(inspection->errors.empty());
}

} // namespace
} // namespace vesk
