// What the About and Diagnostics page shows beyond the backend controller:
// the package list the last refresh read (or the line of its failure), the
// facts of the last visible refresh or issue report and where they come
// from, and the per-provider record the report is written from. Main thread
// only.
#pragma once

#include "async/task.hpp"
#include "backends/backend_controller.hpp"
#include "diagnostics/diagnostics_input.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "drupd/drupd_records.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Where the Diagnostics page's facts come from: each gives a task that
// gathers one collection off the main thread (none when it ended without a
// value; destroying the task stops the gathering).
struct FactSources {
  std::function<Task<std::optional<SystemFacts>>()> system;
  std::function<Task<std::optional<PerformanceFacts>>()> performance;
};

// The machine's own collections, each on a worker thread.
FactSources machine_fact_sources();

// What the report prints of one provider, from its entry in the controller.
struct ProviderReport {
  std::optional<ProcessFacts> processes; // the package's process with the highest peak
  std::string package;
  std::string version;                    // empty when the package is not listed
  std::vector<std::string> service_lines; // "{name}: {state}", none without a status
  std::vector<std::string> failure_lines; // the inspection's failed reads, redacted, by surface
  std::optional<std::string> active_model;
  std::optional<std::string> active_engine;
  bool active = false;        // the entry is the one connected provider
  std::optional<bool> shared; // none: not connected; true: connected with others

  bool operator==(const ProviderReport&) const = default;
};

// The report of `entry`: its version from the first package in `installed`
// of that name, its services, failures, active model and engine from its
// inspection, its connection, and its process found under `proc_root`'s
// proc (scanned now, on the calling thread). Main thread.
ProviderReport provider_report(const ProviderEntryView& entry,
                               const std::vector<InstalledDrup>& installed,
                               const std::filesystem::path& proc_root = "/");

// The report's form of a provider: Connected, MultipleConnections when
// shared, NotConnected when not active; the services and failure lines as
// its services and problems.
ProviderDiagnostics provider_diagnostics(ProviderReport report);

// It starts no task of its own: the refresh and the issue report gather
// the facts in the hub's scope and hand them here.
class DiagnosticsController {
public:
  // The facts come from `sources`; the machine's where one is empty.
  explicit DiagnosticsController(FactSources sources);
  DiagnosticsController(const DiagnosticsController&) = delete;
  DiagnosticsController& operator=(const DiagnosticsController&) = delete;

  const FactSources& fact_sources() const { return sources_; }

  // A refresh started: the package list is no longer current.
  void refresh_started() { inventory_current_ = false; }

  // A refresh the controller applied read `list`, or failed with
  // `error_line` (then the list is empty). The list is current afterwards.
  // True when the list or the error line changed.
  bool inventory_read(std::vector<InstalledDrup> list, std::optional<std::string> error_line);

  // A visible refresh or the issue report gathered facts: each collection
  // that has a value is kept; one without leaves the stored facts as they
  // are.
  void facts_gathered(std::optional<PerformanceFacts> performance,
                      std::optional<SystemFacts> system);

  // The record the report is written from: copies of the stored facts, the
  // package list (known once a refresh stored it), one provider per entry of
  // `controller` in its order, and the read failures (the inventory line,
  // then the controller's last refresh error).
  DiagnosticsInput input(const BackendController& controller) const;

private:
  FactSources sources_;
  std::vector<InstalledDrup> installed_packages_;
  std::optional<std::string> inventory_error_;
  bool inventory_current_ = false;
  std::optional<PerformanceFacts> performance_facts_;
  std::optional<SystemFacts> system_facts_;
};

} // namespace vesk
