// The chooser's model switch.
#include "model_views/model_switch.hpp"

#include "model_views/failure_reports.hpp"
#include "model_views/model_chooser.hpp"
#include "model_views/model_refresh.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

namespace vesk {
namespace {

// A visible refresh, when the controller can read the providers.
void refresh_after_switch(BackendUi& ui) {
  if (!ui.controller->backend())
    return;
  RefreshTicket ticket = begin_backend_refresh(*ui.controller, ui.now());
  spawn_backend_refresh(ui, std::move(ticket));
}

} // namespace

void switch_to_provider(BackendUi& ui, const ProviderSlot& target) {
  if (const std::optional<ModelFamily> family = model_family_of_package(target.package);
      family && ui.installs().has_state(*family)) {
    render_model_chooser(ui);
    return;
  }
  std::variant<SwitchStart, SwitchRefusal> begun =
      begin_backend_switch(ui.active_backend(), target);
  if (auto* refusal = std::get_if<SwitchRefusal>(&begun)) {
    render_model_chooser(ui);
    if (std::holds_alternative<NotOffered>(refusal->value)) {
      show_toast(ui, _("This model is no longer installed."));
      refresh_after_switch(ui);
    } else if (!ui.active_backend().pending()) {
      // Not this window's own switch: another change holds the gate.
      show_toast(ui, _("Wait for the current change to finish."));
    }
    return;
  }
  SwitchStart start = std::get<SwitchStart>(std::move(begun));
  ui.operations->record(start.operation, SwitchingModel{target});
  render_model_chooser(ui);
  if (!ui.controller->backend()) {
    clear_pending_switch(ui.active_backend());
    render_model_chooser(ui);
    return;
  }
  application_tasks().spawn(run_chooser_switch(ui.configurator, ui.controller->backend(),
                                               std::move(start), ui.operations, ui.weak_from_this(),
                                               target));
}

Task<void> run_chooser_switch(std::shared_ptr<SystemConfiguratorPort> configurator,
                              std::shared_ptr<BackendPort> backend, SwitchStart start,
                              std::shared_ptr<OperationTracker> operations,
                              std::weak_ptr<BackendUi> ui, ProviderSlot target) {
  const std::uint64_t operation = start.operation;
  BackendSwitchOutcome outcome = co_await run_backend_switch(
      std::move(configurator), std::move(backend), std::move(start.plan), start.token);
  // The other windows hear the end here, and refresh; this one below.
  operations->finish(operation);
  if (const std::optional<std::string> explanation = switch_failure_explanation(outcome)) {
    const std::string line = "switch to " + target.package + ": " + *explanation;
    g_message("%s", line.c_str());
  }
  const std::shared_ptr<BackendUi> state = ui.lock();
  if (!state)
    co_return;
  if (!finish_backend_switch(state->active_backend(), operation, outcome))
    co_return;
  render_model_chooser(*state);
  show_switch_failure_report(*state, target, outcome);
  refresh_after_switch(*state);
}

void show_switch_failure_report(BackendUi& ui, const ProviderSlot& target,
                                const BackendSwitchOutcome& outcome) {
  const std::optional<FailureReport> report = switch_failure_report(target, outcome);
  if (report)
    show_failure_toast(ui, report->heading, report->summary, report->details);
}

} // namespace vesk
