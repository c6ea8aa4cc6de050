// The hub's refresh: its three throttled entry points, the refresh task,
// the provider inspections, the reaction to the visible tab and the user's
// languages.
#include "model_views/model_refresh.hpp"

#include "async/async.hpp"
#include "backends/user_languages.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/diagnostics_views.hpp"

#include <algorithm>
#include <utility>

namespace vesk {
namespace {

// Less than 250 ms between two accepted refresh requests is one request.
constexpr std::int64_t refresh_request_gap = 250 * G_TIME_SPAN_MILLISECOND;

// A window activation this soon after the last ticket refreshes nothing.
constexpr std::int64_t focus_refresh_gap = 2 * G_TIME_SPAN_SECOND;

} // namespace

// The refresh's tasks.
struct BackendUi::RefreshTasks {
  // What a refresh reads with and hands its result to.
  struct Refresh {
    std::shared_ptr<BackendPort> port;
    RefreshTicket ticket;
    // Read a moment ago (a switch's last read), or none: then they are read.
    std::optional<BackendConnections> connections;
    // A visible refresh gathers the Diagnostics page's facts from these.
    FactSources facts_from;
    std::weak_ptr<BackendUi> ui;
  };
  // Reads the installed packages and, unless the connections are given,
  // the connections, and hands them to the controller; the stored package
  // list, the inventory error line and the install states follow a refresh
  // the controller applied.
  static Task<void> run_backend_refresh(Refresh refresh);
  // What an applied refresh read, into the hub: the install states, the
  // facts, the package list and, for a visible refresh on the Diagnostics
  // tab, an inspection of each provider.
  static void take_result(BackendUi& state, const RefreshTicket& ticket,
                          vesk::expected<std::vector<InstalledDrup>, BackendError> packages,
                          CollectedFacts facts);

  struct LanguageLookup {
    UserLanguageLookup lookup; // runs on a worker thread
    std::weak_ptr<BackendUi> ui;
  };
  // Stores the languages the lookup found, while the state exists.
  static Task<void> run_language_lookup(LanguageLookup lookup);
};

bool BackendUi::accept_refresh_request(std::int64_t now) {
  if (last_refresh_request_ &&
      std::max<std::int64_t>(0, now - *last_refresh_request_) < refresh_request_gap)
    return false;
  last_refresh_request_ = now;
  return true;
}

void BackendUi::request_backend_refresh() {
  if (!accept_refresh_request(now()) || !controller->backend())
    return;
  // The refresh under way may have read the machine before what this
  // request follows (the wizard's change, a change's end): one more
  // refresh runs once it ends, however many requests arrive meanwhile.
  if (controller->refreshing()) {
    refresh_kept_ = true;
    return;
  }
  start_visible_refresh();
}

void BackendUi::refresh_backend_on_focus(std::int64_t now) {
  if (operations->running_kind())
    return;
  if (const std::optional<std::int64_t> last = controller->last_refresh_request())
    if (std::max<std::int64_t>(0, now - *last) < focus_refresh_gap)
      return;
  if (controller->refresh_pending())
    return;
  RefreshTicket ticket = issue_refresh_ticket(*controller, now, true);
  spawn_backend_refresh(std::move(ticket));
}

void BackendUi::start_visible_refresh(std::optional<BackendConnections> connections) {
  if (!controller->backend())
    return;
  // A refresh that reads the connections itself reads them after every
  // request kept so far; one handed a switch's read may not.
  if (!connections)
    refresh_kept_ = false;
  RefreshTicket ticket = begin_backend_refresh(*controller, now());
  spawn_backend_refresh(std::move(ticket), std::move(connections));
}

void BackendUi::spawn_backend_refresh(RefreshTicket ticket,
                                      std::optional<BackendConnections> connections) {
  if (!controller->backend())
    return;
  RefreshTasks::Refresh refresh{controller->backend(), std::move(ticket), std::move(connections),
                                diagnostics_.fact_sources(), weak()};
  tasks_.spawn(RefreshTasks::run_backend_refresh(std::move(refresh)));
}

namespace {

// The connections already read, else a read with the refresh's token.
Task<BackendRefreshResult> connections_for_refresh(std::shared_ptr<BackendPort> port,
                                                   std::optional<BackendConnections> known,
                                                   CancellationToken token) {
  if (known)
    co_return std::move(*known);
  BackendRefreshResult read = co_await port->refresh_backend_connections(std::move(token));
  co_return read;
}

} // namespace

Task<void> BackendUi::RefreshTasks::run_backend_refresh(Refresh refresh) {
  const std::shared_ptr<BackendPort>& port = refresh.port;
  const RefreshTicket& ticket = refresh.ticket;
  // A visible refresh gathers the facts of the Diagnostics tab meanwhile.
  std::optional<FactCollection> collection;
  if (!ticket.background)
    collection.emplace(refresh.facts_from);
  vesk::expected<std::vector<InstalledDrup>, BackendError> packages =
      co_await port->list_installed_packages(ticket.token);
  BackendRefreshResult connections =
      co_await connections_for_refresh(port, std::move(refresh.connections), ticket.token);
  CollectedFacts facts;
  if (collection)
    facts = co_await collection->finish();

  const std::shared_ptr<BackendUi> state = refresh.ui.lock();
  if (!state)
    co_return;
  // A stale result leaves the kept request to the newer refresh's end.
  if (!apply_backend_refresh(*state->controller, ticket, std::move(connections)))
    co_return;
  take_result(*state, ticket, std::move(packages), std::move(facts));
  if (std::exchange(state->refresh_kept_, false))
    state->start_visible_refresh();
}

void BackendUi::RefreshTasks::take_result(
    BackendUi& state, const RefreshTicket& ticket,
    vesk::expected<std::vector<InstalledDrup>, BackendError> packages, CollectedFacts facts) {
  state.installs_.forget_finished();
  state.update_install_controls();
  state.watch_running_installs();
  state.diagnostics_.facts_gathered(std::move(facts.performance), std::move(facts.system));

  std::vector<InstalledDrup> list;
  std::optional<std::string> error_line;
  if (packages)
    list = std::move(*packages);
  else
    error_line = format_redacted_failure_line(packages.error());
  const bool unchanged = !state.diagnostics_.inventory_read(std::move(list), std::move(error_line));
  if (ticket.background && unchanged)
    return;

  state.render_diagnostics_page();
  if (!ticket.background && state.visible_tab() == "diagnostics")
    for (const ProviderEntryView& entry : provider_entries(*state.controller))
      if (!entry.inspecting)
        state.start_provider_inspection(entry.slot.package);
}

void BackendUi::start_provider_inspection(const std::string& package) {
  vesk::start_provider_inspection(controller, package, tasks_);
}

void start_provider_inspection(const std::shared_ptr<BackendController>& controller,
                               const std::string& package, TaskScope& scope) {
  if (!controller->backend())
    return;
  std::optional<InspectionTicket> ticket = begin_provider_inspection(*controller, package);
  if (!ticket)
    return;
  const std::optional<ProviderEntryView> entry = provider_entry(*controller, package);
  if (!entry)
    return;
  scope.spawn(
      run_provider_inspection(controller->backend(), entry->slot, std::move(*ticket), controller));
}

Task<void> run_provider_inspection(std::shared_ptr<BackendPort> port, ProviderSlot slot,
                                   InspectionTicket ticket,
                                   std::weak_ptr<BackendController> controller) {
  ProviderInspection inspection = co_await port->inspect_provider(std::move(slot), ticket.token);
  if (ticket.token.is_cancelled())
    co_return;
  const std::shared_ptr<BackendController> current = controller.lock();
  if (!current)
    co_return;
  store_provider_inspection(*current, std::move(ticket), std::move(inspection));
}

std::string BackendUi::visible_tab() const {
  if (!view_stack)
    return {};
  const char* name = adw_view_stack_get_visible_child_name(view_stack);
  return name ? name : "";
}

void BackendUi::handle_visible_tab_change() {
  const std::string name = visible_tab();
  const bool visible = name == "model";
  const bool was_visible = provider_pages_.tab_visibility_changed(visible);
  const std::optional<std::string> shown = provider_pages_.shown_package();
  if (shown && was_visible && !visible)
    cancel_provider_inspection(*controller, *shown);
  if (name == "diagnostics")
    request_backend_refresh();
  if (name == "model" && shown)
    start_provider_inspection(*shown);
}

Task<void> BackendUi::RefreshTasks::run_language_lookup(LanguageLookup lookup) {
  vesk::expected<std::vector<std::string>, ThreadJobError> languages =
      co_await run_in_thread(std::move(lookup.lookup));
  if (!languages)
    co_return;
  if (const std::shared_ptr<BackendUi> state = lookup.ui.lock())
    state->store_user_languages(std::move(*languages));
}

void BackendUi::load_user_languages(UserLanguageLookup lookup) {
  if (!lookup)
    lookup = [] { return collect_user_languages(SystemLanguageSource(system_bus_connector())); };
  RefreshTasks::LanguageLookup run{std::move(lookup), weak()};
  tasks_.spawn(RefreshTasks::run_language_lookup(std::move(run)));
}

void BackendUi::store_user_languages(std::vector<std::string> languages) {
  user_languages_ = std::move(languages);
  render_model_chooser();
}

} // namespace vesk
