// The backend port over drupd and the providers' control commands: the
// inventory comes from drupd, everything else from running "drup run {app}
// {subcommand}" for the app of the provider's package that answers
// `modelctl version`, remembered per package.
#pragma once

#include "backends/backend_port.hpp"
#include "commands/command_runner.hpp"
#include "drupd/drupd_error.hpp"
#include "drupd/drupd_ports.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The word of each CommandError case in the failure log line.
enum class CommandFailureKind {
  not_found,
  spawn,
  timeout,
  cancelled,
  nonzero,
  invalid_utf8,
  fake_exhausted,
};

CommandFailureKind command_failure_kind(const CommandError& error);
std::string_view command_failure_word(CommandFailureKind kind);

// The app that last answered the version probe, per package, and a
// generation that every refresh moves on. An inspection notes the
// generation when it looks its app up and stores or forgets only while the
// generation is still the same, so that an inspection that began before a
// refresh never changes what the refresh cleared. The lock is held for one
// step at a time, never across an await. Any thread.
class ModelctlAppCache {
public:
  struct Entry {
    std::uint64_t generation = 0;
    std::optional<std::string> app; // the package's cached app, if any
  };

  Entry lookup(const std::string& package) const;
  // Sets the package's app when `generation` is still current; true when stored.
  bool store(const std::string& package, const std::string& app, std::uint64_t generation);
  // Removes the package's entry only when `generation` is still current and
  // the entry is exactly `app`; true when removed.
  bool forget(const std::string& package, const std::string& app, std::uint64_t generation);
  // Starts a new generation without entries.
  void clear();

  std::uint64_t generation() const;
  std::map<std::string, std::string> apps() const;

private:
  // A lock that cannot be taken is a broken invariant: the program stops.
  std::unique_lock<std::mutex> lock() const;

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::map<std::string, std::string> apps_;
};

// "run", the app, then the words. Pure.
std::vector<std::string> modelctl_run_arguments(std::string_view app,
                                                std::span<const std::string_view> words);

// Writes the debug line "command_failure surface={surface}
// executable={last path component, or unknown} kind={kind}" (domain
// "vesk-config") and gives the error: the command's text as message, its
// complete standard error for a non-zero exit or a signal. Any thread.
BackendError log_command_failure(BackendSurface surface, std::string_view executable,
                                 const CommandError& error);

// Runs "drup" with the arguments (no environment changes, 30 s time-out)
// and gives its output, or the logged failure under `surface`. Main thread;
// the task keeps the runner alive.
Task<vesk::expected<CommandOutput, BackendError>>
run_model_command(std::shared_ptr<CommandRunner> runner, std::vector<std::string> arguments,
                  BackendSurface surface, CancellationToken token);

// The package's own commands listed under "commands:" in the output of
// "drup info {package}": the items "- {name}" of the indented block that
// follows that line, kept when the name is the package's or begins with
// "{package}.", each once, in order. Pure.
std::vector<std::string> parse_drup_info_commands(std::string_view output,
                                                  std::string_view package);

// Whether a command of the package is tried early: its name is the
// package's, its app part (after "{package}.") equals the package name
// without "vesk-", or contains "modelctl", "control", "config" or
// "settings" (case-sensitive). Pure.
bool is_preferred_modelctl_command(std::string_view package, std::string_view name);

// The preferred names, then the others, each group in list order. Pure.
std::vector<std::string> order_modelctl_candidates(std::string_view package,
                                                   std::vector<std::string> names);

// A drupd failure of the inventory reads under `surface`, with its text.
BackendError backend_error_from_drupd(const DrupdError& error, BackendSurface surface);

// The backend port's one implementation. Its cache starts empty at
// generation 0 and lives as long as the object; the tasks it hands out keep
// the runner, the inventory port and the cache alive, so the object may go
// first. Main thread.
class DrupBackend final : public BackendPort {
public:
  DrupBackend(std::shared_ptr<CommandRunner> runner, std::shared_ptr<DrupdInventoryPort> inventory);

  const ModelctlAppCache& app_cache() const { return *app_cache_; }

  Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
  list_installed_packages(CancellationToken token) override;
  Task<vesk::expected<BackendConnections, BackendError>>
  read_backend_connections(CancellationToken token) override;
  // The commands run one after another, never two at once: "info" (only
  // without a cached app), the version probes (at most four), "status",
  // "get", "list-models", "list-engines". A failed read never stops the
  // later ones.
  Task<ProviderInspection> inspect_provider(ProviderSlot slot, CancellationToken token) override;
  // The cache is cleared before the read, so also when the read fails.
  Task<vesk::expected<BackendConnections, BackendError>>
  refresh_backend_connections(CancellationToken token) override;

private:
  std::shared_ptr<CommandRunner> runner_;
  std::shared_ptr<DrupdInventoryPort> inventory_;
  std::shared_ptr<ModelctlAppCache> app_cache_;
};

} // namespace vesk
