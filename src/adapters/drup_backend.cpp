// The drupd and control-command backend: finding, probing and caching each
// provider's app, and the four reads of one inspection.
#include "adapters/drup_backend.hpp"

#include "backends/backend_connections.hpp"
#include "platform-core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <variant>

namespace vesk {

// Turns the drup command line and drupd's inventory into the provider data that DrupBackend hands
// out. An inspection first settles which app of the package to talk to, from the cache or by
// listing and probing commands, then reads status, config, models and engines through it one after
// another. Command failures are logged and turned into BackendErrors, which an inspection collects
// by surface instead of stopping. The app cache is the state that inspections and refreshes share:
// an inspection carries the generation it saw at lookup, and a refresh raises it, so late stores
// and forgets have no effect.
CommandFailureKind command_failure_kind(const CommandError& error) {
  switch (error.kind()) {
  case CommandError::Kind::NotFound:
    return CommandFailureKind::not_found;
  case CommandError::Kind::Spawn:
    return CommandFailureKind::spawn;
  case CommandError::Kind::TimedOut:
    return CommandFailureKind::timeout;
  case CommandError::Kind::Cancelled:
    return CommandFailureKind::cancelled;
  case CommandError::Kind::NonZero:
    return CommandFailureKind::nonzero;
  case CommandError::Kind::InvalidUtf8:
    return CommandFailureKind::invalid_utf8;
  case CommandError::Kind::FakeExhausted:
    return CommandFailureKind::fake_exhausted;
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new kind is left without a case.
  std::abort();
}

std::string_view command_failure_word(CommandFailureKind kind) {
  switch (kind) {
  case CommandFailureKind::not_found:
    return "not_found";
  case CommandFailureKind::spawn:
    return "spawn";
  case CommandFailureKind::timeout:
    return "timeout";
  case CommandFailureKind::cancelled:
    return "cancelled";
  case CommandFailureKind::nonzero:
    return "nonzero";
  case CommandFailureKind::invalid_utf8:
    return "invalid_utf8";
  case CommandFailureKind::fake_exhausted:
    return "fake_exhausted";
  }
  std::abort();
}

// ---- The app cache --------------------------------------------------------

std::unique_lock<std::mutex> ModelctlAppCache::lock() const {
  try {
    // Each public method calls this once and holds the guard until it returns. The mutex is not
    // recursive, so no method may call another locking method while it has the guard.
    return std::unique_lock(mutex_);
  } catch (const std::system_error&) {
    std::fputs("modelctl app cache lock poisoned\n", stderr);
    std::abort();
  }
}

// The generation and the app are read under one lock, so they belong to the same moment. Reading
// them separately could pair an app from before a clear with the generation after it, and a later
// forget or store would then pass the check wrongly.
ModelctlAppCache::Entry ModelctlAppCache::lookup(const std::string& package) const {
  const auto guard = lock();
  Entry entry{generation_, std::nullopt};
  if (const auto found = apps_.find(package); found != apps_.end())
    entry.app = found->second;
  return entry;
}

bool ModelctlAppCache::store(const std::string& package, const std::string& app,
                             std::uint64_t generation) {
  const auto guard = lock();
  // Suppose an inspection looked up at generation 3 and a refresh moved the cache to 4 while its
  // probe ran. Its store arrives with 3 and is refused, so the refreshed cache stays empty until a
  // newer inspection fills it.
  if (generation != generation_)
    return false;
  apps_.insert_or_assign(package, app);
  return true;
}

bool ModelctlAppCache::forget(const std::string& package, const std::string& app,
                              std::uint64_t generation) {
  const auto guard = lock();
  if (generation != generation_)
    return false;
  const auto found = apps_.find(package);
  // Within one generation another inspection may already have put a different app here. Comparing
  // the app keeps a late failure of the old one from erasing the newer entry.
  if (found == apps_.end() || found->second != app)
    return false;
  apps_.erase(found);
  return true;
}

void ModelctlAppCache::clear() {
  const auto guard = lock();
  // The step and the erase share one lock, so no other thread can see the new generation together
  // with old entries.
  ++generation_;
  apps_.clear();
}

std::uint64_t ModelctlAppCache::generation() const {
  const auto guard = lock();
  return generation_;
}

// Gives a copy, so the caller can walk it without the lock while inspections go on changing the
// cache.
std::map<std::string, std::string> ModelctlAppCache::apps() const {
  const auto guard = lock();
  return apps_;
}

// ---- Commands -------------------------------------------------------------

std::vector<std::string> modelctl_run_arguments(std::string_view app,
                                                std::span<const std::string_view> words) {
  std::vector<std::string> arguments{"run", std::string(app)};
  for (const std::string_view word : words)
    arguments.emplace_back(word);
  return arguments;
}

namespace {

// The last component of the executable's path, as the log line names it.
std::string executable_word(std::string_view executable) {
  // Trailing slashes go first, so "/usr/bin/drup/" gives "drup" and not an empty name. A path of
  // slashes alone ends up empty and is logged as "unknown".
  while (!executable.empty() && executable.back() == '/')
    executable.remove_suffix(1);
  const std::size_t slash = executable.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? executable : executable.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || check_utf8(name))
    return "unknown";
  return std::string(name);
}

} // namespace

BackendError log_command_failure(BackendSurface surface, std::string_view executable,
                                 const CommandError& error) {
  const std::string line = "command_failure surface=" + std::string(backend_surface_word(surface)) +
                           " executable=" + executable_word(executable) + " kind=" +
                           std::string(command_failure_word(command_failure_kind(error)));
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG, "%s", line.c_str());
  // Only a command that ran and failed passes on its standard error. Time-outs, failed spawns and
  // the like carry an empty text, so reports_no_engine cannot match them and they are recorded as
  // errors.
  const bool exited = error.kind() == CommandError::Kind::NonZero;
  return new_backend_error(surface, error.message(), exited ? error.stderr() : std::string());
}

Task<vesk::expected<CommandOutput, BackendError>>
run_model_command(std::shared_ptr<CommandRunner> runner, std::vector<std::string> arguments,
                  BackendSurface surface, CancellationToken token) {
  CommandRequest request;
  request.executable = "drup";
  request.arguments = std::move(arguments);
  request.timeout = std::chrono::seconds(30);
  // The coroutine's own shared pointer keeps the runner alive while this await is suspended.
  CommandResult result = co_await runner->run_command(std::move(request), std::move(token));
  if (!result)
    co_return vesk::unexpected(log_command_failure(surface, "drup", result.error()));
  co_return std::move(*result);
}

// ---- The command list -----------------------------------------------------

namespace {

// Decodes a whole code point instead of testing one byte, so white space outside ASCII counts as
// indentation too. The caller rules out an empty line first.
bool starts_with_white_space(std::string_view line) {
  std::size_t pos = 0;
  return is_white_space(next_code_point(line, pos));
}

bool belongs_to_package(std::string_view name, std::string_view package) {
  // The size test comes first, so the index is in range. For package "foo", "foo.modelctl"
  // belongs, but "foobar" does not, because the character after the prefix is no dot.
  return name == package ||
         (name.size() > package.size() && name.starts_with(package) && name[package.size()] == '.');
}

// The part of a command name after "{package}.", or the whole name.
std::string_view app_part(std::string_view name, std::string_view package) {
  if (name.size() > package.size() && name.starts_with(package) && name[package.size()] == '.')
    return name.substr(package.size() + 1);
  return name;
}

} // namespace

std::vector<std::string> parse_drup_info_commands(std::string_view output,
                                                  std::string_view package) {
  std::vector<std::string> names;
  // The scan has two states: until the header line is seen every line is skipped, and after it the
  // first empty or unindented line ends the block. For package "foo", the lines "commands:", "  -
  // foo", "  - foo.modelctl", "services:" give "foo" and "foo.modelctl".
  bool open = false;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? end : end - start);
    // Moved on before any continue below, so every pass makes progress. A last line without a
    // newline sets it to the end of the output, which stops the loop.
    start = end == std::string_view::npos ? output.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (!open) {
      // The match is exact, so an indented "commands:" or one followed by more text does not open
      // the block.
      open = line == "commands:";
      continue;
    }
    if (line.empty() || !starts_with_white_space(line))
      break;
    const std::string_view item = trim_white_space(line);
    // An indented line that is no list item is passed over and does not end the block.
    if (!item.starts_with("- "))
      continue;
    const std::string_view name = item.substr(2);
    // The linear search drops repeats while keeping the listed order, which later decides which
    // commands are probed first.
    if (belongs_to_package(name, package) &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.emplace_back(name);
  }
  return names;
}

bool is_preferred_modelctl_command(std::string_view package, std::string_view name) {
  // For package "vesk-gemma" the short name is "gemma", so "vesk-gemma.gemma" is preferred. A
  // package without the prefix is compared by its full name.
  const std::string_view short_name =
      package.starts_with("vesk-") ? package.substr(std::string_view("vesk-").size()) : package;
  const std::string_view part = app_part(name, package);
  if (name == package || part == short_name)
    return true;
  // A marker may stand anywhere in the app part: "vesk-gemma.gpu-control" is preferred through
  // "control".
  for (const std::string_view marker : {"modelctl", "control", "config", "settings"})
    if (part.find(marker) != std::string_view::npos)
      return true;
  return false;
}

std::vector<std::string> order_modelctl_candidates(std::string_view package,
                                                   std::vector<std::string> names) {
  // The partition must be stable, since only the first few names get probed and the listed order
  // breaks ties. For package "p", the list "p.server", "p.modelctl", "p" becomes "p.modelctl",
  // "p", "p.server".
  std::stable_partition(names.begin(), names.end(), [&](const std::string& name) {
    return is_preferred_modelctl_command(package, name);
  });
  return names;
}

BackendError backend_error_from_drupd(const DrupdError& error, BackendSurface surface) {
  return new_backend_error(surface, error.message(), "");
}

// ---- Inspection -----------------------------------------------------------

namespace {

// How the app of a package was found.
struct Found {
  std::string app;
};
// The cached app failed its probe (and was forgotten).
struct Stale {
  std::string app;
  BackendError error;
};
// No app: the info command failed, listed nothing, or nothing answered.
struct Failed {
  std::vector<BackendError> errors;
};
// What discovery hands to inspect, which branches on the outcome and passes the generation back to
// the cache if the app's reads fail.
struct ModelctlAppLookup {
  std::variant<Found, Stale, Failed> outcome;
  std::uint64_t generation = 0; // of the cache when the lookup began
};

// Probes run one by one and each may use the full 30 s time-out, so without a bound a package with
// many commands could hold up its inspection for minutes. Four keep the probing to about two
// minutes at worst.
constexpr std::size_t max_probes = 4;

// These arrays have static storage, so the spans that run_app receives stay valid however long its
// coroutine is suspended.
constexpr std::string_view version_words[] = {"version", "--format=json"};
constexpr std::string_view status_words[] = {"status", "--format=json"};
constexpr std::string_view get_words[] = {"get"};
constexpr std::string_view models_words[] = {"list-models", "--format=json"};
constexpr std::string_view engines_words[] = {"list-engines", "--format=json"};

// The failures after which a provider without an engine set up simply has
// nothing to report yet.
bool reports_no_engine(const BackendError& error) {
  return error.standard_error.find("no active engine") != std::string::npos ||
         error.standard_error.find("engine manifest not found") != std::string::npos;
}

void record(ProviderInspection& inspection, BackendError error) {
  // Copied out before the error is moved, so that the key does not depend on a moved-from object.
  const BackendSurface surface = error.surface;
  // One error is kept per surface, and a later one replaces an earlier one.
  inspection.errors.insert_or_assign(surface, std::move(error));
}

Task<vesk::expected<CommandOutput, BackendError>>
run_app(std::shared_ptr<CommandRunner> runner, std::string app,
        std::span<const std::string_view> words, BackendSurface surface, CancellationToken token) {
  // With app "foo.modelctl" and the status words this makes the command "drup run foo.modelctl
  // status --format=json".
  std::vector<std::string> arguments = modelctl_run_arguments(app, words);
  co_return co_await run_model_command(std::move(runner), std::move(arguments), surface,
                                       std::move(token));
}

// The app answers when the command succeeds; what it prints is not read.
Task<vesk::expected<void, BackendError>>
probe_modelctl_version(std::shared_ptr<CommandRunner> runner, std::string app,
                       CancellationToken token) {
  auto result = co_await run_app(std::move(runner), std::move(app), version_words,
                                 BackendSurface::modelctl_app, std::move(token));
  if (!result)
    co_return vesk::unexpected(std::move(result.error()));
  co_return vesk::expected<void, BackendError>();
}

Task<ModelctlAppLookup> discover_modelctl_app(std::shared_ptr<CommandRunner> runner,
                                              std::shared_ptr<ModelctlAppCache> cache,
                                              std::string package, CancellationToken token) {
  // The generation is taken before the first await. A refresh may run during any of the awaits
  // below, and this older value is what lets the cache notice it.
  const ModelctlAppCache::Entry entry = cache->lookup(package);
  const std::uint64_t generation = entry.generation;
  if (entry.app) {
    auto probe = co_await probe_modelctl_version(runner, *entry.app, token);
    if (probe)
      co_return ModelctlAppLookup{Found{*entry.app}, generation};
    // Forgotten before returning, so the next inspection lists and probes the package's commands
    // afresh. This one does not search for a replacement; it returns the old app as Stale,
    // together with the probe's error.
    cache->forget(package, *entry.app, generation);
    co_return ModelctlAppLookup{Stale{*entry.app, std::move(probe.error())}, generation};
  }

  std::vector<std::string> info_arguments{"info", package};
  auto info = co_await run_model_command(runner, std::move(info_arguments),
                                         BackendSurface::modelctl_app, token);
  if (!info)
    co_return ModelctlAppLookup{Failed{{std::move(info.error())}}, generation};
  const std::vector<std::string> candidates =
      order_modelctl_candidates(package, parse_drup_info_commands(info->stdout, package));
  if (candidates.empty())
    co_return ModelctlAppLookup{
        Failed{{new_backend_error(BackendSurface::modelctl_app,
                                  "installed drup advertises no runnable commands", "")}},
        generation};

  std::vector<BackendError> errors;
  // The first candidate that answers wins and the rest are not run. Errors gathered from earlier
  // candidates are then dropped, as they no longer matter.
  for (std::size_t i = 0; i < candidates.size() && i < max_probes; ++i) {
    auto probe = co_await probe_modelctl_version(runner, candidates[i], token);
    if (probe) {
      // The result is ignored on purpose of the design: if a refresh came in between, nothing is
      // stored, yet this inspection still goes on with the app it found.
      cache->store(package, candidates[i], generation);
      co_return ModelctlAppLookup{Found{candidates[i]}, generation};
    }
    errors.push_back(std::move(probe.error()));
  }
  // Added last because all these errors share one surface and record keeps the latest. With six
  // candidates that all fail, the list holds four probe errors and this summary, and the
  // inspection ends up showing the summary.
  errors.push_back(
      new_backend_error(BackendSurface::modelctl_app,
                        "none of the installed drup commands answered `modelctl version`", ""));
  co_return ModelctlAppLookup{Failed{std::move(errors)}, generation};
}

// The inspection is a plain pointer, so it must outlive the task. That holds because inspect keeps
// it in its own coroutine frame and awaits this read before going on.
Task<void> read_provider_status(std::shared_ptr<CommandRunner> runner, std::string app,
                                CancellationToken token, ProviderInspection* inspection) {
  auto status = co_await run_app(std::move(runner), std::move(app), status_words,
                                 BackendSurface::status, std::move(token));
  if (!status) {
    // A provider with no engine set up leaves both the status and the errors untouched, so it is
    // not shown as failing.
    if (!reports_no_engine(status.error()))
      record(*inspection, std::move(status.error()));
    co_return;
  }
  auto services = parse_modelctl_status(status->stdout);
  if (services)
    inspection->status = std::move(*services);
  else
    record(*inspection, backend_error_from_parse(services.error(), BackendSurface::status));
}

// Whether a read that the app's health depends on failed: get, list-models
// (unless it merely has no engine yet) or list-engines.
Task<bool> read_provider_models(std::shared_ptr<CommandRunner> runner, std::string app,
                                CancellationToken token, ProviderInspection* inspection) {
  // Runner, app and token are copied here, not moved, since the two reads below need them again.
  // Unlike list-models, a failure of this read is recorded even when its text says there is no
  // engine.
  auto config = co_await run_app(runner, app, get_words, BackendSurface::modelctl_config, token);
  if (!config) {
    record(*inspection, std::move(config.error()));
  } else if (auto parsed = parse_modelctl_config(config->stdout)) {
    inspection->config = std::move(*parsed);
  } else {
    record(*inspection, backend_error_from_parse(parsed.error(), BackendSurface::modelctl_config));
  }

  auto models = co_await run_app(runner, app, models_words, BackendSurface::models, token);
  if (!models) {
    if (!reports_no_engine(models.error()))
      record(*inspection, std::move(models.error()));
  } else if (auto parsed = parse_model_options(models->stdout)) {
    inspection->models = std::move(*parsed);
  } else {
    record(*inspection, backend_error_from_parse(parsed.error(), BackendSurface::models));
  }

  auto engines = co_await run_app(runner, app, engines_words, BackendSurface::engines, token);
  if (!engines) {
    record(*inspection, std::move(engines.error()));
  } else if (auto parsed = parse_engine_options(engines->stdout)) {
    inspection->engines = std::move(*parsed);
  } else {
    record(*inspection, backend_error_from_parse(parsed.error(), BackendSurface::engines));
  }

  // The answer comes from the recorded errors, so a failed command and unreadable output count
  // alike. If list-models only reports "no active engine" and the other two succeed, nothing is
  // recorded and the result is false. Status errors are left out, so they alone never cost an app
  // its cache entry.
  const auto& errors = inspection->errors;
  co_return errors.contains(BackendSurface::modelctl_config) ||
      errors.contains(BackendSurface::models) || errors.contains(BackendSurface::engines);
}

Task<ProviderInspection> inspect(std::shared_ptr<CommandRunner> runner,
                                 std::shared_ptr<ModelctlAppCache> cache, ProviderSlot slot,
                                 CancellationToken token) {
  ProviderInspection inspection;
  // Copied, not moved, because the slot's package is still needed for the lookup and for the
  // forget after the reads.
  inspection.provider = slot;
  ModelctlAppLookup lookup = co_await discover_modelctl_app(runner, cache, slot.package, token);
  if (auto* found = std::get_if<Found>(&lookup.outcome)) {
    inspection.provider.app = found->app;
    co_await read_provider_status(runner, found->app, token, &inspection);
    const bool failed = co_await read_provider_models(runner, found->app, token, &inspection);
    // The app answered its version probe but a later read failed, so the next inspection has to
    // search again. The lookup's generation makes this a no-op if a refresh has happened since.
    if (failed)
      cache->forget(slot.package, found->app, lookup.generation);
  } else if (auto* stale = std::get_if<Stale>(&lookup.outcome)) {
    // The app is gone from the cache already; this inspection still reads
    // through it, so that its answers (or failures) are shown.
    inspection.provider.app = stale->app;
    // Moves only the error out; the app's name in the same struct is still used by the two reads
    // below.
    record(inspection, std::move(stale->error));
    co_await read_provider_status(runner, stale->app, token, &inspection);
    // The result is dropped because discovery has already tried to forget this app.
    co_await read_provider_models(runner, stale->app, token, &inspection);
  } else {
    // Without an app none of the four reads run, so these errors are all the inspection reports
    // besides the slot it was given.
    for (BackendError& error : std::get<Failed>(lookup.outcome).errors)
      record(inspection, std::move(error));
  }
  co_return inspection;
}

Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
list_installed(std::shared_ptr<DrupdInventoryPort> inventory, CancellationToken token) {
  auto packages = co_await inventory->fetch_installed_packages(std::move(token));
  if (!packages)
    co_return vesk::unexpected(
        backend_error_from_drupd(packages.error(), BackendSurface::drup_inventory));
  co_return std::move(*packages);
}

Task<vesk::expected<BackendConnections, BackendError>>
read_connections(std::shared_ptr<DrupdInventoryPort> inventory, CancellationToken token) {
  auto answer = co_await inventory->fetch_content_connections(std::move(token));
  if (!answer)
    co_return vesk::unexpected(
        backend_error_from_drupd(answer.error(), BackendSurface::connections));
  co_return parse_backend_connections(*answer);
}

Task<vesk::expected<BackendConnections, BackendError>>
refresh_connections(std::shared_ptr<DrupdInventoryPort> inventory,
                    std::shared_ptr<ModelctlAppCache> cache, CancellationToken token) {
  // Raises the generation before the await, so an inspection that is already running can no longer
  // store the app it finds.
  cache->clear();
  co_return co_await read_connections(std::move(inventory), std::move(token));
}

} // namespace

DrupBackend::DrupBackend(std::shared_ptr<CommandRunner> runner,
                         std::shared_ptr<DrupdInventoryPort> inventory)
    : runner_(std::move(runner)), inventory_(std::move(inventory)),
      app_cache_(std::make_shared<ModelctlAppCache>()) {}

Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
DrupBackend::list_installed_packages(CancellationToken token) {
  // The members copy the shared pointers into free coroutines and are no coroutines themselves. A
  // coroutine member would keep using this object through its pointer after a suspension, which
  // would break once the backend was destroyed.
  return list_installed(inventory_, std::move(token));
}

Task<vesk::expected<BackendConnections, BackendError>>
DrupBackend::read_backend_connections(CancellationToken token) {
  return read_connections(inventory_, std::move(token));
}

Task<ProviderInspection> DrupBackend::inspect_provider(ProviderSlot slot, CancellationToken token) {
  return inspect(runner_, app_cache_, std::move(slot), std::move(token));
}

Task<vesk::expected<BackendConnections, BackendError>>
DrupBackend::refresh_backend_connections(CancellationToken token) {
  return refresh_connections(inventory_, app_cache_, std::move(token));
}

} // namespace vesk
