// The probe machine's state, fixed answers and port operations, and the
// probe's desktop components.
#include "probes/probe_machine.hpp"

#include "adapters/drupd_envelope.hpp"
#include "backends/backend_switch_plan.hpp"
#include "async/async.hpp"
#include "failures/operation_failures.hpp"
#include "platform-core/text.hpp"
#include "platform/gnome/gnome_components.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// The pause between two looks at a hold flag. Every waiting loop below sleeps this long per turn,
// so a released hold is noticed after about 10 ms.
constexpr std::chrono::milliseconds step = 10ms;
// The same path is written out in the last of config_lines. The two must change together, or the
// status answer and the configuration will name different sockets.
constexpr std::string_view socket_path = "/var/drup/vesk-parakeet/common/share/provider/vesk.sock";
// A percent p shows as p * 2^32 bytes of 100 * 2^32.
constexpr std::uint64_t progress_unit = 4294967296ULL;

// The provider packages that offer a slot, in table order.
const std::vector<std::string> providers = {"vesk-parakeet", "vesk-whisper"};

// Each line needs a ": " between key and value, because the constructor splits there and drops a
// line without one.
const char* const config_lines[] = {
    "shared: user",
    "sleep-idle-seconds: 300",
    "stream-arm-seconds: 15",
    "stream-partial-cadence-seconds: 0.5",
    "streaming: true",
    "verbose: false",
    "ws.unix-socket: /var/drup/vesk-parakeet/common/share/provider/vesk.sock",
};

// For answers the machine builds itself: if its own JSON cannot be parsed, the probe stops at once
// rather than passing the mistake on as a port failure. Being noreturn, it lets callers use the
// parsed value straight after the check.
[[noreturn]] void abort_with(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// A JSON answer as the provider prints it: several lines, ending in a line feed.
std::string json_text(const JsonValue& value) {
  return value.dump(2) + "\n";
}

std::string version_answer() {
  return json_text({{"drup", "0.1.0-dev"}, {"cli", "v2.0.0-beta.12"}});
}

// The socket path starts with a slash, so the URL has three slashes after its scheme, and the
// ":/v1" after the path separates the socket from the request path.
std::string status_answer() {
  JsonValue entry = {{"unix-socket", socket_path},
                     {"unix-socket-url", "ws+unix://" + std::string(socket_path) + ":/v1"}};
  return json_text({{"engine", "cpu"},
                    {"services", {{"server", "active"}}},
                    {"entrypoints", {{"vesk", entry}}}});
}

// The model's name has to equal "active-model" here and the engine's default model in
// engines_answer, so that the two answers describe one machine.
std::string models_answer() {
  JsonValue model = {{"name", "parakeet-tdt-0.6b-v3"},
                     {"description", "Parakeet TDT 0.6B v3 multilingual int8 ONNX"},
                     {"model-card-url", "https://halvaren.com/vesk/models/parakeet-tdt-0.6b-v3"},
                     {"quantization", "int8"},
                     {"capabilities", nullptr},
                     {"disk-size", "687M"},
                     {"components", {"model-parakeet-int8"}}};
  return json_text(
      {{"active-model", "parakeet-tdt-0.6b-v3"}, {"models", JsonValue::array({model})}});
}

// The two stream settings repeat, as numbers, the values that config_lines gives as text: 15 and
// 0.5. This answer is fixed, so a later "set" changes the configuration but not what is printed
// here.
std::string engines_answer() {
  JsonValue device = {{"type", "cpu"}, {"architecture", "amd64"}};
  JsonValue engine = {
      {"name", "cpu"},
      {"summary", "Parakeet TDT int8 via onnxruntime on CPU"},
      {"description", "CPU inference engine"},
      {"vendor", "Halvaren"},
      {"devices", {{"anyof", JsonValue::array({device})}, {"allof", nullptr}}},
      {"runtime", "onnxruntime-cpu"},
      {"model", {{"default", "parakeet-tdt-0.6b-v3"}, {"options", {"parakeet-tdt-0.6b-v3"}}}},
      {"configurations", {{"stream-arm-seconds", 15}, {"stream-partial-cadence-seconds", 0.5}}},
      {"score", 10},
      {"compatible", true}};
  return json_text({{"active-engine", "cpu"}, {"engines", JsonValue::array({engine})}});
}

// The text is written for vesk-parakeet and the asked name is put in its place. The summary line
// does not contain that name, so it reads "Parakeet backend" for other packages as well.
std::string info_answer(const std::string& package) {
  const std::string text = "name:      vesk-parakeet\n"
                           "summary:   Parakeet backend\n"
                           "commands:\n"
                           "  - vesk-parakeet.parakeet\n"
                           "services:\n"
                           "  vesk-parakeet.server: simple, enabled, active\n"
                           "installed: 0.1.0\n";
  return replace_placeholder(text, "vesk-parakeet", package);
}

// Goes through parse_change, so probes receive a change shaped by the program's own parser and not
// one assembled by hand.
ChangeInProgress read_change_json(const JsonValue& value) {
  auto change = parse_change(value);
  if (!change)
    abort_with("probe machine change");
  return std::move(*change);
}

// `done` and `total` share one unit. For a held progress of 42 percent the callers pass 42 * 2^32
// and 100 * 2^32, so the ratio is exactly 0.42 without any rounding.
JsonValue download_task(const std::string& label, std::uint64_t done, std::uint64_t total) {
  return {{"kind", "download-drup"},
          {"status", "Doing"},
          {"progress", {{"label", label}, {"done", done}, {"total", total}}}};
}

// One install caught midway: the download stands at 52428800 of 734003200 bytes, which is 50 of
// 700 MiB or about 7 percent, and the connect task has not begun. Both tasks name the affected
// package in their data.
std::vector<ChangeInProgress> canned_running_change() {
  JsonValue data = {{"affected-drups", {"vesk-parakeet"}}};
  JsonValue download = {
      {"id", "21080"},
      {"kind", "download-drup"},
      {"summary", R"(Download drup "vesk-parakeet" (8) from channel "latest/edge")"},
      {"status", "Doing"},
      {"progress", {{"label", "vesk-parakeet"}, {"done", 52428800}, {"total", 734003200}}},
      {"data", data}};
  JsonValue connect = {
      {"id", "21081"},
      {"kind", "auto-connect"},
      {"summary", R"(Automatically connect eligible plugs and slots of drup "vesk-parakeet")"},
      {"status", "Do"},
      {"progress", {{"label", ""}, {"done", 0}, {"total", 1}}},
      {"data", data}};
  JsonValue change = {{"id", "1998"},
                      {"kind", "install-drup"},
                      {"summary", R"(Install "vesk-parakeet" drup from "edge" channel)"},
                      {"status", "Doing"},
                      {"ready", false},
                      {"tasks", JsonValue::array({download, connect})}};
  auto list = parse_change_list(JsonValue::array({change}));
  if (!list)
    abort_with("probe machine change");
  return std::move(*list);
}

std::string install_summary(const std::string& package) {
  return "Install \"" + package + "\" drup";
}

// Removes every copy of the name, which matters because connecting a provider or adding a pending
// install appends without looking for duplicates. A name that is absent leaves the list as it was.
void erase_all(std::vector<std::string>& list, const std::string& name) {
  std::erase(list, name);
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

// The machine starts with vesk-parakeet connected and its configuration filled from config_lines.
// "verbose: false" is cut at the first ": " into the key "verbose" and the value "false"; the + 2
// skips the colon and the space.
ProbeMachine::ProbeMachine() : connected_providers_{"vesk-parakeet"} {
  for (const char* line : config_lines) {
    const std::string_view text(line);
    const std::size_t colon = text.find(": ");
    if (colon == std::string_view::npos)
      continue;
    provider_config_[std::string(text.substr(0, colon))] = std::string(text.substr(colon + 2));
  }
}

// The machine has to live in a shared_ptr, because its port operations call shared_from_this,
// which throws on an object that no shared_ptr owns.
std::shared_ptr<ProbeMachine> new_probe_machine() {
  return std::make_shared<ProbeMachine>();
}

// Erasing before adding keeps at most one entry per name, so holding a package twice still takes a
// single release.
void ProbeMachine::set_install_held(const std::string& name, bool held) {
  std::lock_guard lock(held_mutex_);
  erase_all(held_installs_, name);
  if (held)
    held_installs_.push_back(name);
}

// Outcomes are used first in, first out, one per set-up run. A queued failure ends its run, while
// a queued success lets the run carry on as usual; success followed by failure therefore makes
// only the second run fail.
void ProbeMachine::queue_set_up_outcome(SetUpOutcome outcome) {
  std::lock_guard lock(outcomes_mutex_);
  set_up_outcomes_.push_back(std::move(outcome));
}

// The text is not used up by a failing install: it applies to each later one until it is replaced
// or cleared with nullopt. Both set_up and change read it.
void ProbeMachine::set_install_failure(std::optional<std::string> text) {
  std::lock_guard lock(failure_mutex_);
  install_failure_ = std::move(text);
}

// While a percentage is set, every install waits, whatever its name, and is reported as a download
// at that point. Clearing it lets them go on.
void ProbeMachine::set_held_progress(std::optional<std::uint64_t> percent) {
  std::lock_guard lock(progress_mutex_);
  held_progress_ = percent;
}

void ProbeMachine::add_pending_install(const std::string& name) {
  std::lock_guard lock(pending_mutex_);
  pending_installs_.push_back(name);
}

void ProbeMachine::clear_connected_providers() {
  std::lock_guard lock(connected_mutex_);
  connected_providers_.clear();
}

// Returns a copy taken under the lock, so the caller can read it while operations keep adding
// entries. The other getters do the same.
std::vector<std::vector<std::string>> ProbeMachine::journal_entries() const {
  std::lock_guard lock(journal_mutex_);
  return journal_;
}

std::vector<std::string> ProbeMachine::requested_installs() const {
  std::lock_guard lock(requests_mutex_);
  return install_requests_;
}

std::vector<SetUpPlan> ProbeMachine::recorded_set_up_plans() const {
  std::lock_guard lock(plans_mutex_);
  return set_up_plans_;
}

std::vector<std::string> ProbeMachine::connected_provider_names() const {
  std::lock_guard lock(connected_mutex_);
  return connected_providers_;
}

std::vector<std::string> ProbeMachine::pending_install_names() const {
  std::lock_guard lock(pending_mutex_);
  return pending_installs_;
}

std::map<std::string, std::string> ProbeMachine::provider_configuration() const {
  std::lock_guard lock(config_mutex_);
  return provider_config_;
}

// Plays the commands against the machine's state in order and reports each as successful, with
// code 0 and empty texts. Commands it does not recognise change nothing but are still journaled.
// Each lock is released before the next is taken.
std::vector<PlanResult>
ProbeMachine::apply_probe_plan(const std::vector<CommandRequest>& requests) {
  std::vector<PlanResult> results;
  for (const CommandRequest& request : requests) {
    const std::vector<std::string> arguments = request.arguments;
    // The word "set" is expected third, after "run" and the command's name, with the key=value
    // pairs from the fourth argument on.
    if (arguments.size() > 2 && arguments[2] == "set") {
      std::lock_guard lock(config_mutex_);
      for (std::size_t i = 3; i < arguments.size(); ++i) {
        // Cuts at the first equals sign, so "a=b=c" stores "b=c" under "a". An argument without
        // one, such as an option, is skipped.
        const std::size_t equals = arguments[i].find('=');
        if (equals != std::string::npos)
          provider_config_[arguments[i].substr(0, equals)] = arguments[i].substr(equals + 1);
      }
    }
    // Takes the form {"connect", "vesk:backend", "vesk-whisper:provider"}, which adds
    // "vesk-whisper" to the connected providers. The slot name is stripped because the list holds
    // bare package names, the form that connections compares against.
    if (arguments.size() == 3 && arguments[1] == "vesk:backend") {
      std::string provider = arguments[2];
      while (provider.ends_with(":provider"))
        provider.resize(provider.size() - std::string_view(":provider").size());
      std::lock_guard lock(connected_mutex_);
      if (arguments[0] == "disconnect")
        erase_all(connected_providers_, provider);
      else if (arguments[0] == "connect")
        connected_providers_.push_back(provider);
    }
    {
      // Every request is journaled, after its effect, so the journal shows the full order of
      // commands across plans.
      std::lock_guard lock(journal_mutex_);
      journal_.push_back(arguments);
    }
    results.push_back({request.executable, arguments, 0, "", ""});
  }
  return results;
}

// Gives the output of a read-only command, or nothing when the machine cannot answer it, which run
// turns into a failed command. With no provider package installed, all commands go unanswered.
std::optional<std::string> ProbeMachine::command_answer(const std::vector<std::string>& arguments) {
  if (nothing_installed.load() || daemon_only.load())
    return std::nullopt;
  // The second argument, the command's name, is not looked at, so each provider gives the same
  // fixed answers.
  if (arguments.size() == 4 && arguments[0] == "run" && arguments[3] == "--format=json") {
    const std::string& word = arguments[2];
    if (word == "status")
      return status_answer();
    if (word == "version")
      return version_answer();
    if (word == "list-models")
      return models_answer();
    if (word == "list-engines")
      return engines_answer();
    return std::nullopt;
  }
  // Unlike the fixed answers, this one is built from the live configuration, so values written by
  // apply_probe_plan show up in the next read.
  if (arguments.size() == 3 && arguments[0] == "run" && arguments[2] == "get") {
    std::string text;
    std::lock_guard lock(config_mutex_);
    for (const auto& [key, value] : provider_config_)
      text += key + ": " + value + "\n";
    return text;
  }
  if (arguments.size() == 2 && arguments[0] == "info")
    return info_answer(arguments[1]);
  return std::nullopt;
}

// Passes a shared pointer to itself into the coroutine, whose frame then keeps the machine alive
// until the task ends, even if the probe drops its own pointer. The port operations below follow
// the same pattern, and they ignore the cancellation token.
Task<CommandResult> ProbeMachine::run_command(CommandRequest request, CancellationToken) {
  return run(shared_from_this(), std::move(request));
}

Task<CommandResult> ProbeMachine::run(std::shared_ptr<ProbeMachine> self, CommandRequest request) {
  // Counted before the outcome is known, so failed reads are included. The installed-package and
  // connection reads add to the same counter.
  self->backend_reads.fetch_add(1);
  std::optional<std::string> answer = self->command_answer(request.arguments);
  // Only "drup" can be run. A known argument list under another executable fails with code 1, just
  // like an unknown one.
  if (answer && request.executable == "drup")
    co_return CommandOutput{std::move(*answer), ""};
  co_return vesk::unexpected(
      CommandError::non_zero(1, "", "the probe machine cannot run " + debug_repr(request)));
}

Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
ProbeMachine::fetch_installed_packages(CancellationToken) {
  return installed(shared_from_this());
}

Task<vesk::expected<std::vector<InstalledDrup>, DrupdError>>
ProbeMachine::installed(std::shared_ptr<ProbeMachine> self) {
  self->backend_reads.fetch_add(1);
  if (self->nothing_installed.load())
    co_return vesk::unexpected(DrupdError::transport("the probe machine has nothing installed"));
  std::vector<InstalledDrup> installed = {
      {"vesk", "1.2.3"}, {"vesk-parakeet", "0.1.0"}, {"vesk-whisper", "0.1.0"}};
  // Keeps only the first entry, so "vesk" has to stay at the head of the list above.
  if (self->daemon_only.load())
    installed.resize(1);
  co_return installed;
}

Task<vesk::expected<ContentConnections, DrupdError>>
ProbeMachine::fetch_content_connections(CancellationToken) {
  return connections(shared_from_this());
}

// Builds the slot list as JSON and reads it back through read_content_connections. With only the
// daemon installed the answer is a valid, empty slot list; with nothing installed it is a
// transport error.
Task<vesk::expected<ContentConnections, DrupdError>>
ProbeMachine::connections(std::shared_ptr<ProbeMachine> self) {
  self->backend_reads.fetch_add(1);
  if (self->nothing_installed.load())
    co_return vesk::unexpected(DrupdError::transport("the probe machine has nothing installed"));
  JsonValue slots = JsonValue::array();
  if (!self->daemon_only.load()) {
    // Works on a copy, so the lock is not held while the JSON is built.
    const std::vector<std::string> connected = self->connected_provider_names();
    for (const std::string& package : providers) {
      JsonValue connections = JsonValue::array();
      if (contains(connected, package))
        connections.push_back({{"drup", "vesk"}, {"plug", "backend"}});
      slots.push_back({{"drup", package},
                       {"slot", "provider"},
                       {"interface", "content"},
                       {"attrs", {{"content", "inference-provider"}}},
                       {"connections", connections}});
    }
  }
  const JsonValue answer = {{"slots", slots}};
  auto read = read_content_connections(answer);
  if (!read)
    abort_with("content slots");
  co_return std::move(*read);
}

Task<PlanOutcome> ProbeMachine::apply_switch_plan(BackendSwitchPlan plan, CancellationToken) {
  return switch_plan(shared_from_this(), std::move(plan));
}

// The flags are read after the hold ends, so a probe can hold the switch, set cancel_switch or
// refuse_switch, and then release it. Cancelling wins when both are set, and neither case touches
// the state or the journal.
Task<PlanOutcome> ProbeMachine::switch_plan(std::shared_ptr<ProbeMachine> self,
                                            BackendSwitchPlan plan) {
  self->switch_plans.fetch_add(1);
  while (self->hold.load()) {
    co_await sleep_for(step);
    // Grows by one per turn, so a rising count tells the probe that an operation is waiting. The
    // restart and set-up loops add to the same counter.
    self->held_steps.fetch_add(1);
  }
  if (self->cancel_switch.load())
    co_return vesk::unexpected(PlanFailure{ApplyError::cancelled(), {}});
  if (self->refuse_switch.load()) {
    OperationFailure failure{FailedCommand{"drup", {"disconnect"}, std::nullopt, "access denied"},
                             "access denied"};
    co_return vesk::unexpected(
        PlanFailure{ApplyError::authorization_denied(std::move(failure)), {}});
  }
  std::vector<CommandRequest> commands;
  // The loop variable hides the polling constant of the same name, so a sleep placed inside this
  // loop would not get the 10 ms.
  for (const SwitchStep& step : plan.steps)
    commands.push_back(command_line(step));
  co_return self->apply_probe_plan(commands);
}

Task<vesk::expected<void, ApplyError>> ProbeMachine::restart_dictation_service(CancellationToken) {
  return restart(shared_from_this());
}

// Waits on the same `hold` flag as switch_plan, so one flag can stop a switch and the restart that
// follows it.
Task<vesk::expected<void, ApplyError>> ProbeMachine::restart(std::shared_ptr<ProbeMachine> self) {
  self->restarts.fetch_add(1);
  while (self->hold.load()) {
    co_await sleep_for(step);
    self->held_steps.fetch_add(1);
  }
  std::uint64_t failures = self->restart_failures.load();
  // Takes one failure off the counter without going below zero. When another thread changes it
  // first, the exchange reloads `failures` and tries again, so no failure is spent twice. Starting
  // from 2, two restarts fail and the third succeeds.
  while (failures > 0 && !self->restart_failures.compare_exchange_weak(failures, failures - 1)) {
  }
  // `failures` still holds the count from before the decrement, so a value above zero means this
  // call has used one up.
  if (failures > 0) {
    const std::string text = "Job for drup.vesk.vesk.service failed";
    co_return vesk::unexpected(new_command_failure(
        "systemctl", {"--user", "restart", "drup.vesk.vesk.service"}, 1, text, text));
  }
  {
    std::lock_guard lock(self->journal_mutex_);
    // Only a successful restart is journaled, in the same list as the commands, so a probe can
    // check that it came after them.
    self->journal_.push_back({"restart-vesk"});
  }
  co_return vesk::expected<void, ApplyError>{};
}

Task<PlanOutcome> ProbeMachine::run_privileged_apply_plan(ModelSettingChange change,
                                                          CancellationToken) {
  return privileged_apply(shared_from_this(), std::move(change));
}

// A denial is answered before any command is applied, so configuration and journal stay untouched.
// 127 is the code pkexec exits with when authorization is not obtained.
Task<PlanOutcome> ProbeMachine::privileged_apply(std::shared_ptr<ProbeMachine> self,
                                                 ModelSettingChange change) {
  if (self->deny_authorization.load()) {
    OperationFailure failure{FailedCommand{"pkexec", {}, 127, "Not authorized"}, "Not authorized"};
    co_return vesk::unexpected(
        PlanFailure{ApplyError::authorization_denied(std::move(failure)), {}});
  }
  co_return self->apply_probe_plan(change.commands);
}

// Reports one running change per pending install. The pending names and the progress are copied
// under their own locks before the JSON is built. Without a held progress the task list is empty,
// so the change is running but has no download to measure.
std::vector<ChangeInProgress> ProbeMachine::running_install_changes() {
  const std::vector<std::string> pending = pending_install_names();
  std::optional<std::uint64_t> progress;
  {
    std::lock_guard lock(progress_mutex_);
    progress = held_progress_;
  }
  std::vector<ChangeInProgress> changes;
  for (const std::string& package : pending) {
    JsonValue tasks = JsonValue::array();
    if (progress)
      tasks.push_back(download_task(package, *progress * progress_unit, 100 * progress_unit));
    changes.push_back(
        read_change_json({{"id", "change-" + package},
                          {"kind", "install-drup"},
                          {"ready", false},
                          {"status", "Doing"},
                          {"summary", install_summary(package) + " from \"latest/edge\" channel"},
                          {"tasks", tasks}}));
  }
  return changes;
}

Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
ProbeMachine::changes_in_progress(CancellationToken) {
  return changes(shared_from_this());
}

// Pending installs are looked at first, so an install onto an empty machine is visible although
// that machine otherwise reports no drupd. change_list_reads therefore counts only the reads that
// get past both checks.
Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
ProbeMachine::changes(std::shared_ptr<ProbeMachine> self) {
  std::vector<ChangeInProgress> running = self->running_install_changes();
  if (!running.empty())
    co_return running;
  if (self->nothing_installed.load())
    co_return vesk::unexpected(std::string("the probe machine has no drupd"));
  self->change_list_reads.fetch_add(1);
  if (self->report_running_change.load())
    co_return canned_running_change();
  co_return std::vector<ChangeInProgress>{};
}

Task<vesk::expected<bool, std::string>> ProbeMachine::user_daemons_enabled(CancellationToken) {
  return daemons(shared_from_this());
}

// Any installed package implies that user daemons are on. On an empty machine the answer depends
// on user_daemons_on, which set_up sets when the plan has its flag.
Task<vesk::expected<bool, std::string>> ProbeMachine::daemons(std::shared_ptr<ProbeMachine> self) {
  co_return !self->nothing_installed.load() || self->user_daemons_on.load();
}

// An install waits when its own name is held or when any progress is held. The inner block
// releases the first lock before the second is taken.
bool ProbeMachine::install_waits(const std::string& name) {
  {
    std::lock_guard lock(held_mutex_);
    if (contains(held_installs_, name))
      return true;
  }
  std::lock_guard lock(progress_mutex_);
  return held_progress_.has_value();
}

// Moves the machine between its three states. From nothing installed, "vesk" leads to the daemon
// alone; any other name leads to the full set, so installing vesk-parakeet makes vesk-whisper
// appear too. Installing "vesk" where something is already installed changes neither flag.
void ProbeMachine::finish_install(const std::string& name) {
  if (name == "vesk") {
    if (nothing_installed.load()) {
      nothing_installed.store(false);
      daemon_only.store(true);
    }
  } else {
    nothing_installed.store(false);
    daemon_only.store(false);
  }
  std::lock_guard lock(pending_mutex_);
  erase_all(pending_installs_, name);
}

Task<vesk::expected<void, ApplyError>> ProbeMachine::run_privileged_set_up(SetUpPlan plan,
                                                                           CancellationToken) {
  return set_up(shared_from_this(), std::move(plan));
}

// Runs a plan in a fixed order: record it, wait out the hold, take a scripted outcome, switch on
// user daemons, install the packages one by one, then connect. Recording comes first so that a
// probe can inspect the plan while the run is still held.
Task<vesk::expected<void, ApplyError>> ProbeMachine::set_up(std::shared_ptr<ProbeMachine> self,
                                                            SetUpPlan plan) {
  self->set_up_runs.fetch_add(1);
  {
    std::lock_guard lock(self->plans_mutex_);
    self->set_up_plans_.push_back(plan);
  }
  while (self->hold_set_up.load()) {
    co_await sleep_for(step);
    self->held_steps.fetch_add(1);
  }
  std::optional<SetUpOutcome> scripted;
  {
    std::lock_guard lock(self->outcomes_mutex_);
    if (!self->set_up_outcomes_.empty()) {
      // Taken after the hold, so an outcome queued while the run waits still applies to it.
      scripted = std::move(self->set_up_outcomes_.front());
      self->set_up_outcomes_.pop_front();
    }
  }
  // A scripted failure returns here, before the machine's state is changed.
  if (scripted && !*scripted)
    co_return std::move(*scripted);
  if (plan.flag)
    self->user_daemons_on.store(true);
  for (const std::string& package : plan.installs) {
    {
      std::lock_guard lock(self->requests_mutex_);
      self->install_requests_.push_back(package);
    }
    // From here until the wait ends, changes_in_progress lists the package as being installed.
    self->add_pending_install(package);
    // The conditions are checked anew each turn with no lock held across the sleep, so the probe
    // can change the holds meanwhile.
    while (self->install_waits(package)) {
      co_await sleep_for(step);
      self->held_steps.fetch_add(1);
    }
    {
      std::lock_guard lock(self->pending_mutex_);
      // Removed before the failure is looked at, so a failed install does not stay listed as
      // running.
      erase_all(self->pending_installs_, package);
    }
    std::optional<std::string> failure;
    {
      std::lock_guard lock(self->failure_mutex_);
      failure = self->install_failure_;
    }
    // Stops the whole plan: packages finished earlier stay installed, later ones are not requested
    // and the connection is left as it was.
    if (failure)
      co_return vesk::unexpected(
          new_command_failure("drup", {"install", "--edge", package}, 1, *failure, *failure));
    self->finish_install(package);
  }
  if (plan.connect) {
    std::lock_guard lock(self->connected_mutex_);
    // Replaces the whole list, so the new provider ends up as the only one, whereas a "connect"
    // command in apply_probe_plan adds to those already there.
    self->connected_providers_ = {*plan.connect};
  }
  co_return vesk::expected<void, ApplyError>{};
}

Task<vesk::expected<std::optional<std::string>, ApplyError>>
ProbeMachine::install_package(std::string name, CancellationToken) {
  return install(shared_from_this(), std::move(name));
}

// Records the request and returns an id, "change-vesk" for "vesk", without installing anything.
// The install takes effect when that id is read through read_change.
Task<vesk::expected<std::optional<std::string>, ApplyError>>
ProbeMachine::install(std::shared_ptr<ProbeMachine> self, std::string name) {
  {
    std::lock_guard lock(self->requests_mutex_);
    self->install_requests_.push_back(name);
  }
  co_return std::optional<std::string>("change-" + name);
}

Task<vesk::expected<ChangeInProgress, std::string>> ProbeMachine::read_change(std::string id,
                                                                              CancellationToken) {
  return change(shared_from_this(), std::move(id));
}

// Works out the change anew on each read, from the id and the current settings. A held progress is
// reported first, even when a failure is set; after that a failure gives "Error", and otherwise
// the read itself completes the install. Holds set by package name play no part here.
Task<vesk::expected<ChangeInProgress, std::string>>
ProbeMachine::change(std::shared_ptr<ProbeMachine> self, std::string id) {
  // Recovers the package from the id that install gave out: "change-vesk-whisper" yields
  // "vesk-whisper".
  const std::size_t at = id.find("change-");
  const std::string package =
      at == std::string::npos ? std::string() : id.substr(at + std::string_view("change-").size());
  std::optional<std::uint64_t> progress;
  {
    std::lock_guard lock(self->progress_mutex_);
    progress = self->held_progress_;
  }
  std::optional<std::string> failure;
  {
    std::lock_guard lock(self->failure_mutex_);
    failure = self->install_failure_;
  }
  JsonValue answer = {{"id", id}, {"kind", "install-drup"}};
  if (progress) {
    answer["ready"] = false;
    answer["status"] = "Doing";
    answer["summary"] = install_summary(package);
    answer["tasks"] =
        JsonValue::array({download_task(package, *progress * progress_unit, 100 * progress_unit)});
  } else if (!failure) {
    // Updates the machine before the answer says "Done", so a probe that sees the change ready
    // also finds the package installed.
    self->finish_install(package);
    answer["ready"] = true;
    answer["status"] = "Done";
    answer["summary"] = install_summary(package);
  } else {
    answer["ready"] = true;
    answer["status"] = "Error";
    answer["err"] = *failure;
    answer["summary"] = install_summary(package);
  }
  auto change = parse_change(answer);
  // A parse failure goes back to the caller as the port's error, unlike in read_change_json, which
  // aborts.
  if (!change)
    co_return vesk::unexpected(std::move(change.error()));
  co_return std::move(*change);
}

std::vector<DesktopComponent> ProbeDesktopComponents::components() {
  return {{shell_extension_uuid, DesktopComponentKind::StatusSurface}};
}

// The id is ignored, since components lists just the one status surface.
Task<DesktopComponentStatus> ProbeDesktopComponents::status(std::string) {
  return read_status(shared_from_this());
}

Task<DesktopComponentStatus>
ProbeDesktopComponents::read_status(std::shared_ptr<ProbeDesktopComponents> self) {
  co_return self->extension_status;
}

Task<vesk::expected<void, DesktopComponentError>> ProbeDesktopComponents::set_up(std::string id) {
  return run_set_up(shared_from_this(), std::move(id));
}

// Waits while held, then either fails or advances the status. A failure leaves extension_status as
// it was, so the set-up can be tried again once `failure` is cleared.
Task<vesk::expected<void, DesktopComponentError>>
ProbeDesktopComponents::run_set_up(std::shared_ptr<ProbeDesktopComponents> self, std::string id) {
  ++self->set_ups;
  while (self->hold) {
    co_await sleep_for(step);
    ++self->held_steps;
  }
  if (self->failure)
    co_return vesk::unexpected(DesktopComponentError::step_failed(
        "org.gnome.Shell.Extensions.EnableExtension(" + quote_literal(id) + ")", *self->failure,
        FailedStepKind::DBusCall));
  using Kind = DesktopComponentStatus::Kind;
  // The first set-up from NotSetUp gives ActiveAfterLogin, and a second one then gives Active.
  // Starting from any other kind leads straight to Active.
  self->extension_status = DesktopComponentStatus::of(
      self->extension_status.kind == Kind::NotSetUp ? Kind::ActiveAfterLogin : Kind::Active);
  co_return vesk::expected<void, DesktopComponentError>{};
}

// Shared ownership is needed here as well, because status and set_up call shared_from_this.
std::shared_ptr<ProbeDesktopComponents>
new_probe_desktop_components(DesktopComponentStatus status) {
  return std::make_shared<ProbeDesktopComponents>(status);
}

} // namespace vesk
