// The About and Diagnostics page and the issue report, as the model views
// call them: the report's record built from the model views' state, the
// render, the fact collections of a visible refresh and win.report-issue.
#pragma once

#include "async/task.hpp"
#include "backends/backend_controller.hpp"
#include "diagnostics/diagnostics_input.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "drupd/drupd_records.hpp"
#include "model_views/backend_ui.hpp"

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

// The record the report is written from: copies of the stored facts, the
// package list (known once a refresh stored it), one provider per entry of
// the controller in its order, and the read failures (the inventory line,
// then the last refresh error). Main thread.
DiagnosticsInput build_diagnostics_input(const BackendUi& ui);

// The Refresh button's click: request_backend_refresh.
void refresh_diagnostics_clicked(BackendUi& ui);

// Re-renders the About and Diagnostics page from the controller, the
// installed packages, the inventory error line and the stored facts; the
// page's Refresh asks for a refresh and its Copy copies this render's text.
// Main thread.
void render_diagnostics_page(BackendUi& ui);

// The two fact collections of a visible refresh: both start on worker
// threads at once and are awaited in turn, the performance facts first.
// Destroying the collection before it finished drops its results (the
// performance job then stops loading cores).
struct CollectedFacts {
  std::optional<PerformanceFacts> performance;
  std::optional<SystemFacts> system;
};
class FactCollection {
public:
  FactCollection();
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

// The body of win.report-issue: fresh system facts, each provider inspected
// in turn, then the issue form opened over `window` (report_issue_task), in
// the state's task scope. Main thread.
void report_issue(BackendUi& ui, GtkWindow* window);
Task<void> report_issue_task(std::weak_ptr<BackendUi> ui, WeakRef<GtkWindow> window);

} // namespace vesk
