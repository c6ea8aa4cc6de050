// The failure reports of model changes: what a finished model-setting
// change tells the user, the sections the switch report shares with it,
// and the log line and report of a failed model switch. Every text from
// outside the program passes through the report redaction. Pure apart from
// gettext: any thread once translation is set up.
#pragma once

#include "backends/backend_connections.hpp"
#include "backends/backend_error.hpp"
#include "backends/backend_port.hpp"
#include "backends/backend_switch.hpp"
#include "backends/model_setting_apply.hpp"
#include "backends/provider_slot.hpp"
#include "failures/failure_report.hpp"
#include "plans/plan_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What the user is told of a setting change. `failed` picks the heading the
// caller builds: "Changing “{setting}” failed" when set, "Changing
// “{setting}” could not be confirmed" otherwise.
struct SettingChangeReport {
  std::string summary;
  std::string details;
  bool failed = false;
  bool operator==(const SettingChangeReport&) const = default;
};

struct SettingChangeFeedback {
  // The provider as the change read it back, for the controller.
  std::optional<ProviderInspection> inspection;
  // Present when the user must be told.
  std::optional<SettingChangeReport> report;
};

// Consumes the outcome. A confirmed change, and one that never started,
// leave no report.
SettingChangeFeedback build_setting_change_feedback(ModelSettingOutcome outcome);

// Appends "Final connections: …" for the connections read (none, the one, or
// the several packages), or that they could not be verified (with the read
// error's message when there is one), and a blank line.
void append_final_connections(std::string& details,
                              const std::optional<BackendConnections>& connections,
                              const std::optional<BackendError>& error);

// Appends "Completed drupd operations:" and one entry per operation (its
// command line, exit status and any standard error, indented), or "No drupd
// operations completed.", and a blank line.
void append_completed_drupd_operations(std::string& details,
                                       const std::vector<PlanResult>& operations);

// The log text of a switch that did not succeed ("switch to {package}: …"
// takes it), redacted; nothing for Switched, Unchanged and Cancelled.
// Not translated.
std::optional<std::string> switch_failure_explanation(const BackendSwitchOutcome& outcome);

// The report of a switch to `target` that did not succeed, headed with the
// target's display name; nothing for Switched, Unchanged and Cancelled.
std::optional<FailureReport> switch_failure_report(const ProviderSlot& target,
                                                   const BackendSwitchOutcome& outcome);

} // namespace vesk
