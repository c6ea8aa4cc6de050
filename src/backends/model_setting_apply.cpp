// The privileged run of a setting change and its confirmation by read-back.
#include "backends/model_setting_apply.hpp"

#include "failures/failure_report.hpp"
#include "platform-core/debug_format.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <utility>

namespace vesk {
namespace {

using O = ModelSettingOutcome;

// Compares position by position, so the results must come in the order of the commands. The size
// check comes first because the loop indexes both lists with one counter: three commands and two
// results give false without reading a third result. A nonzero exit status counts as a mismatch
// too.
bool results_match(const std::vector<CommandRequest>& commands,
                   const std::vector<PlanResult>& results) {
  if (commands.size() != results.size())
    return false;
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (results[i].executable != commands[i].executable ||
        results[i].arguments != commands[i].arguments || results[i].exit_status != 0)
      return false;
  return true;
}

// Stands in for an error when the run itself reported none but its results do not fit the
// commands. There is no single command to blame, so it names pkexec without arguments or output.
ApplyError incomplete_plan_error() {
  return ApplyError::failed(OperationFailure{
      FailedCommand{"pkexec", {}, std::nullopt, ""},
      "the privileged apply plan did not execute every operation",
  });
}

// One read whatever it holds, with a token of its own: the caller's token
// may be the very reason for reading.
Task<ProviderInspection> reconcile(std::shared_ptr<BackendPort> backend, ProviderSlot target) {
  co_return co_await backend->inspect_provider(std::move(target), CancellationToken());
}

// False when the status is missing or empty, so the read-back loop goes on retrying in those cases
// and stops early only on a service reported as failed.
bool any_service_failed(const ProviderInspection& inspection) {
  return inspection.status &&
         std::any_of(inspection.status->begin(), inspection.status->end(),
                     [](const ServiceStatus& service) {
                       return service.state.kind() == ServiceState::Kind::Failed;
                     });
}

} // namespace

// The parameters are taken by value because this is a coroutine: they must outlive each
// suspension. The change runs first, then its results are checked against its commands, and only
// then does the read-back loop begin. Once an operation has completed, each outcome carries an
// inspection, so the caller can show what the provider now holds.
Task<ModelSettingOutcome> apply_model_setting_change(
    ModelSettingChange change, std::shared_ptr<SystemConfiguratorPort> configurator,
    std::shared_ptr<BackendPort> backend, std::shared_ptr<Timer> timer, CancellationToken token) {
  // The run consumes a copy, since the target, commands and values of the change are still needed
  // afterwards for matching, reading and comparing.
  ModelSettingChange plan = change;
  // A token of its own: a privileged run, its prompt open or not, is never
  // cut short, or the provider could be left set but not restarted.
  PlanOutcome run =
      co_await configurator->run_privileged_apply_plan(std::move(plan), CancellationToken());
  if (!run) {
    PlanFailure failure = std::move(run.error());
    // Whether anything completed decides the outcome, not the kind of error: with nothing
    // completed the provider is not read at all, and a cancellation becomes NotApplied. With one
    // completed operation even a cancellation is a partial change.
    if (failure.completed.empty()) {
      if (failure.error.kind() == ApplyError::Kind::Cancelled)
        co_return O{O::NotApplied{}};
      co_return O{O::ApplyFailed{std::move(failure.error)}};
    }
    ProviderInspection inspection = co_await reconcile(backend, change.target);
    co_return O{O::PartiallyApplied{std::move(failure.error), std::move(failure.completed),
                                    std::move(inspection)}};
  }

  std::vector<PlanResult> results = std::move(*run);
  // A run that reports success is still checked, because a short list or a nonzero exit status
  // would leave the change incomplete. An empty list means no operation is known to have finished,
  // so it ends as ApplyFailed without a read.
  if (!results_match(change.commands, results)) {
    if (results.empty())
      co_return O{O::ApplyFailed{incomplete_plan_error()}};
    ProviderInspection inspection = co_await reconcile(backend, change.target);
    co_return O{
        O::PartiallyApplied{incomplete_plan_error(), std::move(results), std::move(inspection)}};
  }
  // A cancellation that arrived during the privileged run is first noticed here. Every command has
  // finished by now, yet the outcome is PartiallyApplied with the full list of results, since
  // nothing has confirmed the values.
  if (token.is_cancelled()) {
    ProviderInspection inspection = co_await reconcile(backend, change.target);
    co_return O{
        O::PartiallyApplied{ApplyError::cancelled(), std::move(results), std::move(inspection)}};
  }

  // The reads share one counter: at most 30 reads and 29 pauses in all.
  const CancellationToken read_token;
  // Restart checks and read errors both count here. With 12 reads that show an inactive service
  // and then 18 with a configuration error, the 30th read ends the loop as ReadBackFailed, without
  // a last pause.
  int attempts = 0;
  for (;;) {
    ProviderInspection inspection = co_await backend->inspect_provider(change.target, read_token);
    if (read_token.is_cancelled())
      co_return O{O::ReadBackInterrupted{std::move(inspection), std::move(results)}};
    // Tested before the inspection is judged, so a read that would have confirmed the change still
    // ends as PartiallyApplied. After a cancellation during a pause, one more read completes
    // before this line is reached.
    if (token.is_cancelled())
      co_return O{
          O::PartiallyApplied{ApplyError::cancelled(), std::move(results), std::move(inspection)}};

    // The restart is judged before the values: they are compared only in a read whose services are
    // all active.
    if (std::optional<std::string> problem = check_model_restart(inspection)) {
      ++attempts;
      // A failed service ends the loop at once, even on the first read. Inactive or unknown
      // services and a missing status may still change, so they are retried.
      if (attempts >= max_read_backs || any_service_failed(inspection))
        co_return O{O::RestartFailed{std::move(inspection), std::move(*problem)}};
      co_await timer->sleep(read_back_pause);
      continue;
    }
    // Only errors of surfaces that hold one of the changed keys cause a retry; an error elsewhere
    // in the inspection does not hold up the confirmation.
    if (std::vector<BackendError> errors = read_back_errors(change, inspection); !errors.empty()) {
      ++attempts;
      if (attempts >= max_read_backs)
        co_return O{O::ReadBackFailed{std::move(inspection), std::move(errors)}};
      co_await timer->sleep(read_back_pause);
      continue;
    }

    // The first read that gets this far is final: a differing value is reported as a mismatch and
    // not read again.
    std::vector<SettingMismatch> mismatches;
    for (const auto& [key, value] : change.values)
      if (std::optional<SettingMismatch> mismatch = find_setting_mismatch(inspection, key, value))
        mismatches.push_back(std::move(*mismatch));
    if (mismatches.empty())
      co_return O{O::Confirmed{std::move(inspection)}};
    co_return O{O::Mismatched{std::move(inspection), std::move(mismatches)}};
  }
}

std::optional<std::string> check_model_restart(const ProviderInspection& inspection) {
  const std::string unconfirmed = _("The model's restart could not be confirmed.");
  // A status error wins over any status that the inspection also carries.
  if (const auto error = inspection.errors.find(BackendSurface::status);
      error != inspection.errors.end())
    return unconfirmed + "\n" + error->second.message;
  if (!inspection.status)
    return unconfirmed;
  // Needs its own test, because describe_inactive_services returns nothing for an empty list and
  // the restart would pass as confirmed.
  if (inspection.status->empty())
    return unconfirmed + "\nno service health was reported";
  const std::vector<std::string> inactive = describe_inactive_services(*inspection.status);
  if (inactive.empty())
    return std::nullopt;
  std::string problem = std::string(_("The model did not restart.")) + "\n";
  for (std::size_t i = 0; i < inactive.size(); ++i)
    problem += (i > 0 ? ", " : "") + inactive[i];
  return problem;
}

std::vector<std::string> describe_inactive_services(const std::vector<ServiceStatus>& services) {
  std::vector<std::string> descriptions;
  for (const ServiceStatus& service : services) {
    // Each kind except Active must set this. A new kind needs a case of its own, or the pointer
    // would still be null when the description is built.
    const char* word = nullptr;
    switch (service.state.kind()) {
    case ServiceState::Kind::Active:
      // Continues the loop over the services, so an active one adds no description.
      continue;
    case ServiceState::Kind::Inactive:
      word = C_("service state", "inactive");
      break;
    case ServiceState::Kind::Failed:
      word = C_("service state", "failed");
      break;
    case ServiceState::Kind::Other:
      word = C_("service state", "unknown");
      break;
    }
    descriptions.push_back(service.name + " (" + word + ")");
  }
  return descriptions;
}

namespace {

// Must agree with read_model_setting_text on where a key is read from; otherwise the error of the
// wrong surface would be looked up.
BackendSurface read_back_surface(std::string_view key) {
  if (key == "engine")
    return BackendSurface::engines;
  if (key == "model")
    return BackendSurface::models;
  return BackendSurface::modelctl_config;
}

} // namespace

std::vector<BackendError> read_back_errors(const ModelSettingChange& change,
                                           const ProviderInspection& inspection) {
  // A list searched linearly keeps the order of first use, which a sorted set would lose. Two
  // configuration keys after "engine" give engines, then modelctl_config once.
  std::vector<BackendSurface> surfaces;
  for (const auto& [key, value] : change.values) {
    const BackendSurface surface = read_back_surface(key);
    if (std::find(surfaces.begin(), surfaces.end(), surface) == surfaces.end())
      surfaces.push_back(surface);
  }
  std::vector<BackendError> errors;
  for (const BackendSurface surface : surfaces)
    if (const auto error = inspection.errors.find(surface); error != inspection.errors.end())
      errors.push_back(error->second);
  return errors;
}

std::optional<ConfigValue> read_model_setting_text(const ProviderInspection& inspection,
                                                   std::string_view key) {
  // The selectors never fall back to the configuration: without an active engine the result is
  // none, even if the configuration has an "engine" entry.
  if (key == "engine") {
    if (inspection.engines && inspection.engines->active_engine)
      return ConfigValue(*inspection.engines->active_engine);
    return std::nullopt;
  }
  if (key == "model") {
    if (inspection.models && inspection.models->active_model)
      return ConfigValue(*inspection.models->active_model);
    return std::nullopt;
  }
  if (const auto found = inspection.config.find(std::string(key)); found != inspection.config.end())
    return found->second;
  return std::nullopt;
}

std::optional<SettingMismatch> find_setting_mismatch(const ProviderInspection& inspection,
                                                     std::string_view key,
                                                     const ConfigValue& requested) {
  std::optional<ConfigValue> actual = read_model_setting_text(inspection, key);
  if (actual && *actual == requested)
    return std::nullopt;
  // "auto" lets the provider choose: any active engine it lists as
  // compatible is what was asked for.
  if (key == "engine" && requested == ConfigValue(std::string("auto")) && inspection.engines &&
      inspection.engines->active_engine) {
    // The active engine must be found in the list under its exact name and be marked compatible
    // there. One that is unlisted or listed as incompatible remains a mismatch.
    const std::string& active = *inspection.engines->active_engine;
    const auto& engines = inspection.engines->engines;
    if (std::any_of(engines.begin(), engines.end(), [&](const EngineOption& engine) {
          return engine.name == active && engine.compatible;
        }))
      return std::nullopt;
  }
  return SettingMismatch{std::string(key), requested, std::move(actual)};
}

std::string format_setting_mismatch(const SettingMismatch& mismatch) {
  const std::string_view pattern = _("{key}: asked for {requested}, read back {actual}");
  const std::string actual =
      mismatch.actual ? format_config_value(mismatch.actual) : std::string(_("missing"));
  const std::pair<std::string_view, std::string> fills[] = {
      {"{key}", mismatch.key},
      {"{requested}", format_config_value(mismatch.requested)},
      {"{actual}", actual},
  };
  // One pass over the template: a value that itself holds a placeholder
  // (a text typed by the user) is shown as it is.
  std::string text;
  // The loop advances by a whole placeholder or by one byte. Inserted values are never scanned
  // again: a requested text "{actual}" appears literally, while the template's own {actual} is
  // filled. Copying single bytes keeps translated UTF-8 text intact, as the placeholders are plain
  // ASCII.
  for (std::size_t i = 0; i < pattern.size();) {
    bool filled = false;
    for (const auto& [placeholder, value] : fills) {
      if (pattern.substr(i).starts_with(placeholder)) {
        text += value;
        i += placeholder.size();
        filled = true;
        break;
      }
    }
    if (!filled)
      text += pattern[i++];
  }
  return text;
}

std::string debug_repr(const SettingMismatch& mismatch) {
  return DebugStruct("SettingMismatch")
      .field("key", mismatch.key)
      .field("requested", mismatch.requested)
      .field("actual", mismatch.actual)
      .finish();
}

std::string debug_repr(const ModelSettingOutcome& outcome) {
  // std::visit needs an overload for every alternative, so a new outcome does not compile until it
  // is given one here.
  struct Visitor {
    std::string operator()(const O::Confirmed&) const { return "Confirmed"; }
    std::string operator()(const O::NotApplied&) const { return "NotApplied"; }
    std::string operator()(const O::ApplyFailed& v) const {
      return DebugStruct("ApplyFailed").field("error", v.error.message()).finish();
    }
    std::string operator()(const O::PartiallyApplied& v) const {
      return DebugStruct("PartiallyApplied")
          .field("error", v.error.message())
          .field("completed", v.completed.size())
          .finish();
    }
    std::string operator()(const O::RestartFailed& v) const {
      return DebugStruct("RestartFailed").field("problem", v.problem).finish();
    }
    std::string operator()(const O::ReadBackFailed& v) const {
      return DebugStruct("ReadBackFailed").field("errors", v.errors).finish();
    }
    std::string operator()(const O::ReadBackInterrupted& v) const {
      return DebugStruct("ReadBackInterrupted").field("completed", v.completed.size()).finish();
    }
    std::string operator()(const O::Mismatched& v) const {
      return DebugStruct("Mismatched").field("mismatches", v.mismatches).finish();
    }
  };
  return std::visit(Visitor{}, outcome.value);
}

} // namespace vesk
