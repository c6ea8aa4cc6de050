// How long one render of the About and Diagnostics page keeps the main
// thread: three providers, each with a full inspection, whose processes are
// looked for on the machine's real /proc, with the machine's real facts.
// Each render is the one the page's Refresh makes at once, as the refresh
// starts. Run by scripts/bench-diagnostics; it prints the figures and checks
// nothing.
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/system_collection.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/diagnostics_views.hpp"
#include "model_views/model_refresh.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_configurator.hpp"
#include "ui/status_page.hpp"
#include "ui/ui_helpers.hpp"

#include <adwaita.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median = 0;
  double low = 0;
  double high = 0;
};

Figures figures_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.front(), samples.back()};
}

void print(const char* what, const Figures& f) {
  std::printf("  %-34s median %7.3f ms  (min %7.3f, max %7.3f)\n", what, f.median, f.low, f.high);
}

std::size_t count_processes() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
        ++count;
    closedir(dir);
  }
  return count;
}

// The machine's performance facts, gathered on the first visible refresh
// only: each later one would load every core class for 300 ms again.
vesk::Task<std::optional<vesk::PerformanceFacts>>
kept_performance_facts(std::shared_ptr<std::optional<vesk::PerformanceFacts>> kept) {
  if (!*kept)
    *kept = co_await vesk::collect_performance_facts_in_thread();
  co_return *kept;
}

vesk::ProviderInspection inspection_of(const vesk::ProviderSlot& slot) {
  vesk::ProviderInspection inspection;
  inspection.provider = slot;
  inspection.status =
      std::vector<vesk::ServiceStatus>{{"asr", vesk::ServiceState::from_report("active")},
                                       {"vad", vesk::ServiceState::from_report("active")}};
  inspection.models = vesk::ModelOptions{{"base", "large"}, "base"};
  inspection.engines = vesk::EngineOptions{{{"cpu", true}}, "cpu"};
  return inspection;
}

} // namespace

int main() {
  using namespace vesk;
  ensure_ui_resources();
  if (!gtk_init_check()) {
    std::fputs("diagnostics-render-bench needs a display: run scripts/bench-diagnostics\n", stderr);
    return 1;
  }
  adw_init();
  const int renders =
      std::max(1, std::atoi(g_getenv("BENCH_RENDERS") ? g_getenv("BENCH_RENDERS") : "50"));

  const std::vector<ProviderSlot> slots = {{"vesk-parakeet", "provider", std::nullopt},
                                           {"vesk-whisper", "provider", std::nullopt},
                                           {"vesk-funasr", "provider", std::nullopt}};
  BackendConnections connections;
  connections.providers = slots;
  connections.active.value = ActiveConnection::One{slots.front()};
  std::vector<InstalledDrup> packages = {{"vesk", "0.3.3"}};
  for (const ProviderSlot& slot : slots)
    packages.push_back({slot.package, "1.0"});

  auto port = std::make_shared<test::ScriptedBackendPort>();
  // The first refresh's answers, and those of each render's.
  for (int i = 0; i <= renders; ++i) {
    port->package_answers.push_back(packages);
    port->refresh_answers.push_back(connections);
  }
  port->inspect = [](const ProviderSlot& slot, std::size_t) { return inspection_of(slot); };

  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  VeskToastOverlay* overlay = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
  NavigationView* diagnostics = VESK_NAVIGATION_VIEW(navigation_view_new());
  vesk_toast_overlay_set_child(overlay, GTK_WIDGET(diagnostics));
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(overlay));
  gtk_window_present(GTK_WINDOW(window));

  BackendUiParts parts;
  parts.backend = port;
  auto configurator = std::make_shared<test::ScriptedConfigurator>();
  // Every applied refresh looks for installs drupd runs; none does.
  configurator->changes_fallback = std::vector<ChangeInProgress>{};
  parts.configurator = configurator;
  parts.diagnostics_navigation = retain(diagnostics);
  parts.diagnostics_placeholder = retain(status_page_new());
  parts.toasts = retain(overlay);
  // A clock the renders move on past the 250 ms between two accepted
  // refresh requests.
  auto clock_now = std::make_shared<std::int64_t>(g_get_monotonic_time());
  parts.clock = [clock_now] { return *clock_now; };
  parts.options.facts.performance = [kept = std::make_shared<std::optional<PerformanceFacts>>()] {
    return kept_performance_facts(kept);
  };
  // The first refresh is a visible one: it gathers the machine's facts.
  std::shared_ptr<BackendUi> ui = BackendUi::create(std::move(parts));
  GMainContext* context = g_main_context_default();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (ui->controller->refresh_pending() && Clock::now() < deadline)
    g_main_context_iteration(context, TRUE);
  // Read over the backend controller, as the self-checks do.
  TaskScope inspections;
  for (const ProviderSlot& slot : slots)
    start_provider_inspection(ui->controller, slot.package, inspections);
  while (Clock::now() < deadline) {
    const auto entries = provider_entries(*ui->controller);
    if (std::all_of(entries.begin(), entries.end(),
                    [](const ProviderEntryView& e) { return e.inspection && !e.inspecting; }))
      break;
    g_main_context_iteration(context, TRUE);
  }
  while (g_main_context_iteration(context, FALSE)) {
  }

  std::vector<double> whole;
  std::vector<double> scans;
  std::vector<double> report;
  for (int i = 0; i < renders; ++i) {
    *clock_now += 300 * G_TIME_SPAN_MILLISECOND;
    Clock::time_point start = Clock::now();
    ui->request_backend_refresh();
    whole.push_back(ms_since(start));
    // The refresh ends before the next render.
    const auto refreshed = Clock::now() + std::chrono::seconds(30);
    while ((ui->controller->refresh_pending() || !ui->tasks_idle()) && Clock::now() < refreshed)
      g_main_context_iteration(context, TRUE);
    // The same render's parts, apart.
    start = Clock::now();
    for (const ProviderSlot& slot : slots)
      (void)find_package_processes(slot.package);
    scans.push_back(ms_since(start));
    const DiagnosticsInput input = ui->diagnostics_input();
    start = Clock::now();
    (void)build_diagnostics(input);
    report.push_back(ms_since(start));
    while (g_main_context_iteration(context, FALSE)) {
    }
  }

  std::printf("One render of the About and Diagnostics page, %d renders, three providers, "
              "%zu processes in /proc:\n",
              renders, count_processes());
  print("whole render (main thread)", figures_of(whole));
  print("of which: three /proc scans", figures_of(scans));
  print("of which: the report's two passes", figures_of(report));
  ui.reset();
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
