// What the About and Diagnostics page shows beyond the backend controller:
// the package list the last refresh read (or the line of its failure) and
// the facts of the last visible refresh or issue report. Main thread only.
#pragma once

#include "backends/backend_controller.hpp"
#include "diagnostics/diagnostics_input.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "drupd/drupd_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

class DiagnosticsController {
public:
  // A refresh started: the package list is no longer current.
  void refresh_started() { inventory_current_ = false; }

  // A refresh the controller applied read `list`, or failed with
  // `error_line` (then the list is empty). The list is current afterwards.
  // True when the list or the error line changed.
  bool store_inventory(std::vector<InstalledDrup> list, std::optional<std::string> error_line);

  // Keeps each collection that has a value; one without leaves the stored
  // facts as they are.
  void store_facts(std::optional<PerformanceFacts> performance, std::optional<SystemFacts> system);

  // The record the report is written from: copies of the stored facts, the
  // package list (known once a refresh stored it), one provider per entry of
  // `controller` in its order, and the read failures (the inventory line,
  // then the controller's last refresh error).
  DiagnosticsInput input(const BackendController& controller) const;

private:
  std::vector<InstalledDrup> installed_packages_;
  std::optional<std::string> inventory_error_;
  bool inventory_current_ = false;
  std::optional<PerformanceFacts> performance_facts_;
  std::optional<SystemFacts> system_facts_;
};

} // namespace vesk
