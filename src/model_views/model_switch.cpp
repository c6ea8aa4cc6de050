// The hub's model switch, asked for by a chooser row's radio.
#include "model_views/backend_ui.hpp"
#include "model_views/failure_reports.hpp"
#include "plans/model_family.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

namespace vesk {

// The switch's task.
struct BackendUi::SwitchTasks {
  // What a switch runs with and whom it tells of its end.
  struct ChooserSwitch {
    std::shared_ptr<SystemConfiguratorPort> configurator;
    std::shared_ptr<BackendPort> backend;
    SwitchStart start;
    std::shared_ptr<OperationTracker> operations;
    std::weak_ptr<BackendUi> ui;
    ProviderSlot target;
  };
  // Runs the plan, finishes the operation (releasing the gate and telling
  // the other windows), logs a failure as "switch to {package}:
  // {explanation}", and, while the state exists, finishes the switch.
  static Task<void> run_chooser_switch(ChooserSwitch run);
};

namespace {

// What a reader hears while a switch to `target` runs.
std::string changing_text(const ProviderSlot& target) {
  return replace_placeholder(_("Changing to {model}"), "{model}",
                             model_family_display(target.package).name);
}

} // namespace

void BackendUi::switch_to_provider(const ProviderSlot& target) {
  if (const std::optional<ModelFamily> family = model_family_of_package(target.package);
      family && installs_.has_state(*family)) {
    render_model_chooser();
    return;
  }
  std::variant<SwitchStart, SwitchRefusal> begun =
      begin_backend_switch(active_backend_, target, caller_);
  if (auto* refusal = std::get_if<SwitchRefusal>(&begun)) {
    render_model_chooser();
    if (const std::optional<PendingSwitch> pending = active_backend_.pending();
        pending && std::holds_alternative<SwitchRefusal::Busy>(refusal->value)) {
      // The user chose again while this window's switch runs: the radios
      // are back as they were, and the reader hears why.
      announce_in_chooser(changing_text(pending->target));
    } else if (std::holds_alternative<NotOffered>(refusal->value)) {
      show_toast(_("This model is no longer installed."));
      start_visible_refresh();
    } else if (!active_backend_.pending()) {
      // Not this window's own switch: another change holds the gate.
      show_toast(_("Wait for the current change to finish."));
    }
    return;
  }
  SwitchStart start = std::get<SwitchStart>(std::move(begun));
  render_model_chooser();
  announce_in_chooser(changing_text(target));
  if (!controller->backend()) {
    // Nothing to run it with: it ends before it started.
    clear_pending_switch(active_backend_);
    operations->finish(start.operation);
    render_model_chooser();
    settle_model_tab(active_connection(active_backend_.connections()));
    return;
  }
  settle_model_tab(active_connection(active_backend_.connections()));
  SwitchTasks::ChooserSwitch run{
      configurator, controller->backend(), std::move(start), operations, weak(), target};
  lasting_tasks().spawn(SwitchTasks::run_chooser_switch(std::move(run)));
}

Task<void> BackendUi::SwitchTasks::run_chooser_switch(ChooserSwitch run) {
  const std::uint64_t operation = run.start.operation;
  BackendSwitchOutcome outcome =
      co_await run_backend_switch(std::move(run.configurator), std::move(run.backend),
                                  std::move(run.start.plan), run.start.token);
  // The other windows hear the end here, and refresh; this one below.
  run.operations->finish(operation);
  if (const std::optional<std::string> explanation = switch_failure_explanation(outcome)) {
    const std::string line = "switch to " + run.target.package + ": " + *explanation;
    g_message("%s", line.c_str());
  }
  if (const std::shared_ptr<BackendUi> state = run.ui.lock())
    state->finish_switch(operation, run.target, outcome);
}

void BackendUi::finish_switch(std::uint64_t operation, const ProviderSlot& target,
                              const BackendSwitchOutcome& outcome) {
  if (!finish_backend_switch(active_backend_, operation, outcome))
    return;
  render_model_chooser();
  // Read back, the connections show what the switch left at once; else the
  // refresh below brings the Model tab in line.
  if (active_backend_.connections_verified())
    settle_model_tab(active_connection(active_backend_.connections()));
  // The toast with the switch's report; for a switch that worked, the
  // words a reader hears in its place.
  if (const std::optional<FailureReport> report = switch_failure_report(target, outcome))
    show_failure_toast(*report);
  else if (!std::holds_alternative<BackendSwitchOutcome::Cancelled>(outcome.value))
    announce_in_chooser(replace_placeholder(_("Changed to {model}"), "{model}",
                                            model_family_display(target.package).name));
  // The switch read the connections last: the refresh reads the packages,
  // and the connections too only when the switch could not.
  start_visible_refresh(outcome_connections(outcome));
}

} // namespace vesk
