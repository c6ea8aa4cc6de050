// The About and Diagnostics page of the model views: the per-provider
// record, the report's input, the render, the fact collections of a visible
// refresh and the issue report.
#include "model_views/diagnostics_views.hpp"

#include "async/async.hpp"
#include "backends/backend_error.hpp"
#include "backends/modelctl_outputs.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/system_collection.hpp"
#include "model_views/model_refresh.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/issue_report.hpp"

#include <utility>

namespace vesk {

ProviderReport provider_report(const ProviderEntryView& entry,
                               const std::vector<InstalledDrup>& installed,
                               const std::filesystem::path& proc_root) {
  ProviderReport report;
  report.package = entry.slot.package;
  report.processes = find_package_processes(report.package, proc_root);
  for (const InstalledDrup& package : installed)
    if (package.name == report.package) {
      report.version = package.version;
      break;
    }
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

DiagnosticsInput build_diagnostics_input(const BackendUi& ui) {
  return ui.diagnostics().input(*ui.controller);
}

void refresh_diagnostics_clicked(BackendUi& ui) {
  request_backend_refresh(ui);
}

void render_diagnostics_page(BackendUi& ui) {
  // Built without a Diagnostics tab (as some probes and tests are), there is
  // no page to render.
  if (!ui.diagnostics_navigation)
    return;
  const DiagnosticsReport report = build_diagnostics(build_diagnostics_input(ui));
  DiagnosticsPageHandlers handlers;
  handlers.refresh = [weak = ui.weak_from_this()] {
    if (const std::shared_ptr<BackendUi> state = weak.lock())
      refresh_diagnostics_clicked(*state);
  };
  handlers.toasts = ui.toasts.get();
  show_diagnostics_report(ui.diagnostics_navigation, report, ui.controller->refreshing(),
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

Task<void> collect_performance_into(std::shared_ptr<FactCollection::State> state) {
  std::optional<PerformanceFacts> facts = co_await collect_performance_facts_in_thread();
  state->performance = std::move(facts);
  state->wake();
}

Task<void> collect_system_into(std::shared_ptr<FactCollection::State> state) {
  std::optional<SystemFacts> facts = co_await collect_system_facts_in_thread();
  state->system = std::move(facts);
  state->wake();
}

} // namespace

FactCollection::FactCollection() : state_(std::make_shared<State>()) {
  jobs_.spawn(collect_performance_into(state_));
  jobs_.spawn(collect_system_into(state_));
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

void report_issue(BackendUi& ui, GtkWindow* window) {
  ui.tasks().spawn(report_issue_task(ui.weak_from_this(), WeakRef<GtkWindow>(window)));
}

Task<void> report_issue_task(std::weak_ptr<BackendUi> weak, WeakRef<GtkWindow> window) {
  std::optional<SystemFacts> facts = co_await collect_system_facts_in_thread();
  std::vector<std::string> packages;
  {
    const std::shared_ptr<BackendUi> ui = weak.lock();
    if (!ui)
      co_return;
    if (facts) {
      ui->diagnostics().store_facts(std::nullopt, std::move(facts));
      render_diagnostics_page(*ui);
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
    text = build_diagnostics(build_diagnostics_input(*ui)).text;
    toasts.reset(ui->toasts.get());
  }
  co_await open_issue_report(std::move(window), std::move(toasts), std::move(text));
}

} // namespace vesk
