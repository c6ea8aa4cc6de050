// The About and Diagnostics page's own state and the per-provider record of
// its report.
#include "model_views/diagnostics_controller.hpp"

#include "backends/backend_error.hpp"
#include "backends/modelctl_outputs.hpp"
#include "diagnostics/system_collection.hpp"

#include <utility>

namespace vesk {
namespace {

// The result counts as unchanged when the list and the error line are.
bool same_packages(const std::vector<InstalledDrup>& a, const std::vector<InstalledDrup>& b) {
  // The size check also keeps `b[i]` in range in the loop below.
  if (a.size() != b.size())
    return false;
  // Packages are compared by position, so order counts: the list x, y against y, x is reported as
  // different although it holds the same packages.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].version != b[i].version)
      return false;
  return true;
}

} // namespace

ProviderReport provider_report(const ProviderEntryView& entry,
                               const std::vector<InstalledDrup>& installed,
                               const std::filesystem::path& proc_root) {
  ProviderReport report;
  report.package = entry.slot.package;
  report.processes = find_package_processes(report.package, proc_root);
  // The first match wins and ends the search, so a later duplicate of the name has no effect.
  // Without a match the version stays empty.
  for (const InstalledDrup& package : installed)
    if (package.name == report.package) {
      report.version = package.version;
      break;
    }
  // An entry without an inspection leaves the services, failures, model and engine at their
  // defaults. Within an inspection the status, models and engines are tested separately, as one
  // may be absent while another was read.
  if (entry.inspection) {
    const ProviderInspection& inspection = *entry.inspection;
    if (inspection.status)
      report.service_lines = format_service_lines(*inspection.status);
    for (const auto& [surface, error] : inspection.errors)
      report.failure_lines.push_back(format_redacted_failure_line(error));
    if (inspection.models)
      report.active_model = inspection.models->active_model;
    if (inspection.engines)
      report.active_engine = inspection.engines->active_engine;
  }
  // `active` means the sole connected provider, so ConnectedWithOthers leaves it false and sets
  // `shared` instead. `shared` has no value only when the entry is not connected.
  switch (entry.connection) {
  case ConnectionMark::NotConnected:
    report.active = false;
    report.shared = std::nullopt;
    break;
  case ConnectionMark::Connected:
    report.active = true;
    report.shared = false;
    break;
  case ConnectionMark::ConnectedWithOthers:
    report.active = false;
    report.shared = true;
    break;
  }
  return report;
}

ProviderDiagnostics provider_diagnostics(ProviderReport report) {
  ProviderDiagnostics provider;
  provider.package = std::move(report.package);
  provider.version = std::move(report.version);
  // `shared` must be tested before `active`: a provider connected with others has `active` false
  // and would otherwise come out as NotConnected. A missing `shared` counts as false here.
  if (report.shared.value_or(false))
    provider.connection = ProviderConnection::MultipleConnections;
  else if (report.active)
    provider.connection = ProviderConnection::Connected;
  else
    provider.connection = ProviderConnection::NotConnected;
  provider.engine = std::move(report.active_engine);
  provider.model = std::move(report.active_model);
  provider.services = std::move(report.service_lines);
  provider.problems = std::move(report.failure_lines);
  provider.process = report.processes;
  return provider;
}

FactSources machine_fact_sources() {
  // Nothing is collected yet: a collection's task is made only when its function is called, one
  // per call.
  return FactSources{[] { return collect_system_facts_in_thread(); },
                     [] { return collect_performance_facts_in_thread(); }};
}

DiagnosticsController::DiagnosticsController(FactSources sources) : sources_(std::move(sources)) {
  const FactSources machine = machine_fact_sources();
  // Calling an empty std::function throws, so each gap is filled on its own. A caller can replace
  // one source and keep the machine's other one.
  if (!sources_.system)
    sources_.system = machine.system;
  if (!sources_.performance)
    sources_.performance = machine.performance;
}

bool DiagnosticsController::inventory_read(std::vector<InstalledDrup> list,
                                           std::optional<std::string> error_line) {
  // The comparison has to come before the two moves, which overwrite the stored values and empty
  // the arguments.
  const bool changed = !same_packages(list, installed_packages_) || error_line != inventory_error_;
  installed_packages_ = std::move(list);
  inventory_error_ = std::move(error_line);
  // Set after a failed read too, so `input` then gives the inventory as known, with an empty list
  // and the error line among the read failures.
  inventory_current_ = true;
  return changed;
}

void DiagnosticsController::facts_gathered(std::optional<PerformanceFacts> performance,
                                           std::optional<SystemFacts> system) {
  // Each collection is tested alone: the issue report passes no performance facts, and the ones
  // stored earlier must survive that.
  if (performance)
    performance_facts_ = std::move(performance);
  if (system)
    system_facts_ = std::move(system);
}

DiagnosticsInput DiagnosticsController::input(const BackendController& controller) const {
  DiagnosticsInput input;
  input.system = system_facts_;
  input.performance = performance_facts_;
  input.inventory_known = inventory_current_;
  input.installed = installed_packages_;
  // `provider_report` runs with its default root here, so each call scans proc for every entry on
  // the calling thread.
  for (const ProviderEntryView& entry : provider_entries(controller))
    input.providers.push_back(provider_diagnostics(provider_report(entry, installed_packages_)));
  if (inventory_error_)
    input.read_failures.push_back(*inventory_error_);
  if (const std::optional<BackendError> error = last_refresh_error(controller))
    input.read_failures.push_back(format_redacted_failure_line(*error));
  return input;
}

} // namespace vesk
