// The About and Diagnostics page of the model views: the fact collections
// of a visible refresh, and the hub's render, report input and issue report.
#include "model_views/diagnostics_views.hpp"

#include "async/async.hpp"
#include "diagnostics/input_method_advice.hpp"
#include "diagnostics/report.hpp"
#include "model_views/backend_ui.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/issue_report.hpp"

#include <glib/gi18n-lib.h>

#include <utility>

namespace vesk {

DiagnosticsInput BackendUi::diagnostics_input() const {
  return diagnostics_.input(*controller);
}

void BackendUi::render_typing_note() {
  if (!general_page || !general_page->typing_group)
    return;
  const std::optional<SetUpObstacle> obstacle = input_method_obstacle(diagnostics_input().system);
  // The row's title says that dictation cannot type yet; its subtitle why
  // and what to do.
  if (obstacle)
    adw_action_row_set_subtitle(general_page->typing_row,
                                escape_markup(set_up_obstacle_advice(*obstacle)).c_str());
  gtk_widget_set_visible(GTK_WIDGET(general_page->typing_group.get()), obstacle.has_value());
}

void BackendUi::render_diagnostics_page() {
  // The General tab's note reads the same facts.
  render_typing_note();
  // Built without a Diagnostics tab (as some probes and tests are), there is
  // no page to render.
  if (!diagnostics_navigation)
    return;
  const DiagnosticsReport report = build_diagnostics(diagnostics_input());
  DiagnosticsPageHandlers handlers;
  // The Refresh button's click.
  handlers.refresh = [weak = weak()] {
    if (const std::shared_ptr<BackendUi> state = weak.lock())
      state->request_backend_refresh();
  };
  handlers.toasts = toasts.get();
  show_diagnostics_report(diagnostics_navigation, report, controller->refreshing(),
                          std::move(handlers));
}

struct FactCollection::State {
  std::optional<std::optional<PerformanceFacts>> performance; // set once its job ended
  std::optional<std::optional<SystemFacts>> system;
  std::optional<Waker> waker;

  void wake() const {
    if (waker)
      waker->wake();
  }
};

namespace {

Task<void> collect_performance_into(Task<std::optional<PerformanceFacts>> collection,
                                    std::shared_ptr<FactCollection::State> state) {
  std::optional<PerformanceFacts> facts = co_await std::move(collection);
  state->performance = std::move(facts);
  state->wake();
}

Task<void> collect_system_into(Task<std::optional<SystemFacts>> collection,
                               std::shared_ptr<FactCollection::State> state) {
  std::optional<SystemFacts> facts = co_await std::move(collection);
  state->system = std::move(facts);
  state->wake();
}

} // namespace

FactCollection::FactCollection(const FactSources& sources) : state_(std::make_shared<State>()) {
  jobs_.spawn(collect_performance_into(sources.performance(), state_));
  jobs_.spawn(collect_system_into(sources.system(), state_));
}

Task<CollectedFacts> FactCollection::finish() {
  WakeSlot slot;
  state_->waker = slot.waker();
  while (!state_->performance || !state_->system)
    co_await slot.park();
  state_->waker.reset();
  CollectedFacts facts;
  facts.performance = std::move(*state_->performance);
  facts.system = std::move(*state_->system);
  co_return facts;
}

// The Diagnostics page's task.
struct BackendUi::DiagnosticsTasks {
  // What the issue report gathers and where it opens the form. `busy` keeps
  // win.report-issue disabled until the report ends.
  struct IssueReport {
    std::weak_ptr<BackendUi> ui;
    WeakRef<GtkWindow> window;
    Task<std::optional<SystemFacts>> fresh_facts;
    DisabledAction busy;
  };
  // Stores the fresh facts, inspects each provider in turn, then opens the
  // issue form over the window with the report's text.
  static Task<void> report_issue_task(IssueReport report);
};

void BackendUi::report_issue(GSimpleAction* action, GtkWindow* window) {
  // The facts and every provider's inspection take seconds before the
  // browser opens: the window says so at once, and the action waits.
  if (action && !g_action_get_enabled(G_ACTION(action)))
    return;
  DisabledAction busy(action);
  show_toast(_("Preparing the issue report…"));
  DiagnosticsTasks::IssueReport report{weak(), WeakRef<GtkWindow>(window),
                                       diagnostics_.fact_sources().system(), std::move(busy)};
  tasks_.spawn(DiagnosticsTasks::report_issue_task(std::move(report)));
}

Task<void> BackendUi::DiagnosticsTasks::report_issue_task(IssueReport report) {
  const std::weak_ptr<BackendUi>& weak = report.ui;
  std::optional<SystemFacts> facts = co_await std::move(report.fresh_facts);
  std::vector<std::string> packages;
  {
    const std::shared_ptr<BackendUi> ui = weak.lock();
    if (!ui)
      co_return;
    if (facts) {
      ui->diagnostics_.facts_gathered(std::nullopt, std::move(facts));
      ui->render_diagnostics_page();
    }
    for (const ProviderEntryView& entry : provider_entries(*ui->controller))
      packages.push_back(entry.slot.package);
  }

  // One provider after the other, each stored as it arrives (which
  // re-renders the views); a newer inspection of the same package cancels
  // this one, whose result is then dropped.
  for (const std::string& package : packages) {
    std::shared_ptr<BackendPort> port;
    std::optional<InspectionTicket> ticket;
    ProviderSlot slot;
    {
      const std::shared_ptr<BackendUi> ui = weak.lock();
      if (!ui)
        co_return;
      port = ui->controller->backend();
      if (!port)
        break;
      ticket = begin_provider_inspection(*ui->controller, package);
      if (!ticket)
        continue;
      const std::optional<ProviderEntryView> entry = provider_entry(*ui->controller, package);
      if (!entry)
        continue;
      slot = entry->slot;
    }
    const CancellationToken token = ticket->token;
    ProviderInspection inspection = co_await port->inspect_provider(std::move(slot), token);
    if (token.is_cancelled())
      continue;
    const std::shared_ptr<BackendUi> ui = weak.lock();
    if (!ui)
      co_return;
    store_provider_inspection(*ui->controller, std::move(*ticket), std::move(inspection));
  }

  std::string text;
  WeakRef<VeskToastOverlay> toasts;
  {
    const std::shared_ptr<BackendUi> ui = weak.lock();
    if (!ui)
      co_return;
    text = build_diagnostics(ui->diagnostics_input()).text;
    toasts.reset(ui->toasts.get());
  }
  co_await open_issue_report(std::move(report.window), std::move(toasts), std::move(text));
}

} // namespace vesk
