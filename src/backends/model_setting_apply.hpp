// Carrying out a planned change of a model's settings: its commands run as
// one privileged plan, then the provider is read back until its services
// run again and the values asked for can be compared with what it reports.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/backend_error.hpp"
#include "backends/backend_port.hpp"
#include "backends/modelctl_outputs.hpp"
#include "backends/drup_install.hpp"
#include "failures/apply_error.hpp"
#include "backends/model_setting_change.hpp"
#include "plans/plan_records.hpp"
#include "backends/system_configurator_port.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// The pause between two reads of the provider, and how many reads confirm
// a change at most.
inline constexpr std::chrono::milliseconds read_back_pause{1000};
inline constexpr int max_read_backs = 30;

// A value read back other than asked; `actual` is none when nothing could
// be read for the key.
struct SettingMismatch {
  std::string key;
  ConfigValue requested;
  std::optional<ConfigValue> actual;
  bool operator==(const SettingMismatch&) const = default;
};

// How far a change got. `inspection` is always the last one read;
// `completed` the operations of the plan that finished.
struct ModelSettingOutcome {
  // Every value was read back as asked.
  struct Confirmed {
    ProviderInspection inspection;
  };
  // The plan was cancelled (or the prompt dismissed) before anything ran.
  struct NotApplied {};
  // The plan failed before any operation completed: AuthorizationDenied,
  // Rejected or Failed.
  struct ApplyFailed {
    ApplyError error;
  };
  // The plan failed, was cancelled, or its results did not match its
  // commands, after at least one operation completed; `inspection` is one
  // reconciliation read.
  struct PartiallyApplied {
    ApplyError error;
    std::vector<PlanResult> completed;
    ProviderInspection inspection;
  };
  // The values were written but the model's services did not come back.
  struct RestartFailed {
    ProviderInspection inspection;
    std::string problem;
  };
  // The reads that confirm the values kept failing.
  struct ReadBackFailed {
    ProviderInspection inspection;
    std::vector<BackendError> errors;
  };
  // The read-back's own token was cancelled.
  struct ReadBackInterrupted {
    ProviderInspection inspection;
    std::vector<PlanResult> completed;
  };
  // A value read back differs from the one asked for.
  struct Mismatched {
    ProviderInspection inspection;
    std::vector<SettingMismatch> mismatches;
  };

  std::variant<Confirmed, NotApplied, ApplyFailed, PartiallyApplied, RestartFailed, ReadBackFailed,
               ReadBackInterrupted, Mismatched>
      value;
};

// Runs the change's commands through the configurator's privileged plan
// and, when every result matches its command, reads the provider through
// the backend up to 30 times, pausing 1000 ms on `timer` between reads,
// until its services are active and its reads succeed; then compares each
// of the change's values. The privileged run has a token of its own and
// always runs to its end; cancelling `token` (the window closed) ends only
// what follows it: one reconciliation read instead of the read-back, or the
// read-back after the read in progress (never during a pause). Always ends
// in one outcome. Main thread; the task keeps the ports and the timer
// alive. The caller holds the application until the task ends.
Task<ModelSettingOutcome> apply_model_setting_change(
    ModelSettingChange change, std::shared_ptr<SystemConfiguratorPort> configurator,
    std::shared_ptr<BackendPort> backend, std::shared_ptr<Timer> timer, CancellationToken token);

// Nothing when the inspection shows every reported service active;
// otherwise why the restart is not confirmed ("The model's restart could
// not be confirmed." with the status error or "no service health was
// reported", or "The model did not restart." with the inactive services),
// translated.
std::optional<std::string> check_model_restart(const ProviderInspection& inspection);

// "{name} ({state})" for each service that is not active, the state word
// ("inactive", "failed", "unknown") translated in the context "service state".
std::vector<std::string> describe_inactive_services(const std::vector<ServiceStatus>& services);

// The inspection's errors of the surfaces that read the change's keys back
// ("engine": engines, "model": models, any other key: modelctl_config), each
// surface once, in the order of its first key.
std::vector<BackendError> read_back_errors(const ModelSettingChange& change,
                                           const ProviderInspection& inspection);

// The value the inspection shows for a key: the active engine or model as
// Text for "engine" and "model", else the configuration's value.
std::optional<ConfigValue> read_model_setting_text(const ProviderInspection& inspection,
                                                   std::string_view key);

// None when the key reads back as requested (the engine "auto" reads back
// as any active engine that is listed as compatible).
std::optional<SettingMismatch> find_setting_mismatch(const ProviderInspection& inspection,
                                                     std::string_view key,
                                                     const ConfigValue& requested);

// "{key}: asked for {requested}, read back {actual}" (translated), the
// values in their display text and "missing" for none.
std::string format_setting_mismatch(const SettingMismatch& mismatch);

std::string debug_repr(const SettingMismatch& mismatch);
// `Confirmed`, `PartiallyApplied { error: "…", completed: 1 }` and the like:
// the variant and its texts, the inspection left out.
std::string debug_repr(const ModelSettingOutcome& outcome);

} // namespace vesk
