// The record the diagnostics report is written from: the collected facts,
// the installed packages and what the Model tab knows of each provider.
#pragma once

#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "drupd/drupd_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// How a provider is wired to the daemon's backend plug.
enum class ProviderConnection { Connected, MultipleConnections, NotConnected };

// What the report prints about one model provider package.
struct ProviderDiagnostics {
  std::string package;
  std::string version; // empty when the installed list does not know it
  ProviderConnection connection = ProviderConnection::NotConnected;
  std::optional<std::string> engine;
  std::optional<std::string> model;
  std::vector<std::string> services; // one finished line per service
  std::vector<std::string> problems; // finished (already redacted) lines
  std::optional<ProcessFacts> process;

  bool operator==(const ProviderDiagnostics&) const = default;
};

struct DiagnosticsInput {
  std::optional<SystemFacts> system;           // none until the first collection finished
  std::optional<PerformanceFacts> performance; // none until the first measurement finished
  bool inventory_known = false;                // the installed packages were read
  std::vector<InstalledDrup> installed;
  std::vector<ProviderDiagnostics> providers; // in the Model tab's order
  // One line per failed read of the model state, already formed and
  // redacted ("{label}: {failure}").
  std::vector<std::string> read_failures;

  bool operator==(const DiagnosticsInput&) const = default;
};

} // namespace vesk
