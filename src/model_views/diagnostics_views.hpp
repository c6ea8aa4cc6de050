// What the About and Diagnostics page and the issue report are written from
// beyond the hub (diagnostics_views.cpp holds the hub's render and
// win.report-issue): the per-provider record and the fact collections of a
// visible refresh.
#pragma once

#include "async/task.hpp"
#include "backends/backend_controller.hpp"
#include "diagnostics/diagnostics_input.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "drupd/drupd_records.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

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

// The two fact collections of a visible refresh: both start on worker
// threads at once and are awaited in turn, the performance facts first.
// Destroying the collection before it finished drops its results (the
// performance job then stops loading cores).
struct CollectedFacts {
  std::optional<PerformanceFacts> performance;
  std::optional<SystemFacts> system;
};
struct FactSources; // model_views/diagnostics_controller.hpp
class FactCollection {
public:
  // Starts both gatherings of `sources`.
  explicit FactCollection(const FactSources& sources);
  FactCollection(const FactCollection&) = delete;
  FactCollection& operator=(const FactCollection&) = delete;
  // Waits for both; a collection that ended without a value gives none.
  Task<CollectedFacts> finish();

  // What the two jobs hand back.
  struct State;

private:
  std::shared_ptr<State> state_;
  TaskScope jobs_;
};

} // namespace vesk
