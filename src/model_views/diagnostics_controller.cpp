// The About and Diagnostics page's own state.
#include "model_views/diagnostics_controller.hpp"

#include "backends/backend_error.hpp"
#include "diagnostics/system_collection.hpp"
#include "model_views/diagnostics_views.hpp"

#include <utility>

namespace vesk {
namespace {

// The result counts as unchanged when the list and the error line are.
bool same_packages(const std::vector<InstalledDrup>& a, const std::vector<InstalledDrup>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].version != b[i].version)
      return false;
  return true;
}

} // namespace

FactSources machine_fact_sources() {
  return FactSources{[] { return collect_system_facts_in_thread(); },
                     [] { return collect_performance_facts_in_thread(); }};
}

DiagnosticsController::DiagnosticsController(FactSources sources) : sources_(std::move(sources)) {
  const FactSources machine = machine_fact_sources();
  if (!sources_.system)
    sources_.system = machine.system;
  if (!sources_.performance)
    sources_.performance = machine.performance;
}

bool DiagnosticsController::inventory_read(std::vector<InstalledDrup> list,
                                           std::optional<std::string> error_line) {
  const bool changed = !same_packages(list, installed_packages_) || error_line != inventory_error_;
  installed_packages_ = std::move(list);
  inventory_error_ = std::move(error_line);
  inventory_current_ = true;
  return changed;
}

void DiagnosticsController::facts_gathered(std::optional<PerformanceFacts> performance,
                                           std::optional<SystemFacts> system) {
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
  for (const ProviderEntryView& entry : provider_entries(controller))
    input.providers.push_back(provider_diagnostics(provider_report(entry, installed_packages_)));
  if (inventory_error_)
    input.read_failures.push_back(*inventory_error_);
  if (const std::optional<BackendError> error = last_refresh_error(controller))
    input.read_failures.push_back(format_redacted_failure_line(*error));
  return input;
}

} // namespace vesk
