// Building the model views, refreshing them, and inspecting providers.
#include "model_views/model_refresh.hpp"

#include "async/async.hpp"
#include "backends/user_languages.hpp"
#include "diagnostics/gpu_devices.hpp"
#include "model_views/diagnostics_views.hpp"
#include "model_views/model_chooser.hpp"
#include "model_views/model_installs.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/vesk_page.hpp"

#include <algorithm>
#include <utility>

namespace vesk {
namespace {

// A window activation this soon after the last ticket refreshes nothing.
constexpr std::int64_t focus_refresh_gap = 2 * G_TIME_SPAN_SECOND;

std::string visible_tab(const BackendUi& ui) {
  if (!ui.view_stack)
    return {};
  const char* name = adw_view_stack_get_visible_child_name(ui.view_stack);
  return name ? name : "";
}

Task<void> run_language_lookup(UserLanguageLookup lookup, std::weak_ptr<BackendUi> ui) {
  vesk::expected<std::vector<std::string>, ThreadJobError> languages =
      co_await run_in_thread(std::move(lookup));
  if (!languages)
    co_return;
  if (const std::shared_ptr<BackendUi> state = ui.lock())
    store_user_languages(*state, std::move(*languages));
}

} // namespace

std::shared_ptr<BackendUi>
build_model_views(std::shared_ptr<BackendPort> backend,
                  std::shared_ptr<SystemConfiguratorPort> configurator, AdwViewStack* view_stack,
                  NavigationView* model_navigation, NavigationView* diagnostics_navigation,
                  VeskToastOverlay* toasts, std::optional<GeneralModelGroup> general_page,
                  AdwPreferencesGroup* language_group, StatusPage* diagnostics_placeholder,
                  std::function<std::int64_t()> clock,
                  std::shared_ptr<DesktopComponents> components,
                  std::shared_ptr<SettingsModel> settings_model, ModelViewsOptions options) {
  BackendUiParts parts;
  parts.controller = std::make_shared<BackendController>(std::move(backend));
  if (language_group)
    parts.family_groups.push_back({retain(language_group), [](ModelFamily family) {
                                     return family == ModelFamily::Whisper;
                                   }});
  parts.general_page = std::move(general_page);
  parts.operations = std::move(options.operations);
  if (diagnostics_navigation && diagnostics_placeholder)
    navigation_view_replace(diagnostics_navigation,
                            {VESK_NAVIGATION_PAGE(diagnostics_placeholder)});
  parts.configurator = std::move(configurator);
  parts.view_stack = retain(view_stack);
  parts.model_navigation = retain(model_navigation);
  parts.diagnostics_navigation = retain(diagnostics_navigation);
  parts.diagnostics_placeholder = retain(diagnostics_placeholder);
  parts.toasts = retain(toasts);
  parts.clock = std::move(clock);
  parts.components = std::move(components);
  parts.settings_model = std::move(settings_model);
  // Read once: it picks the download each family's offer expects.
  if (!options.nvidia_gpu)
    options.nvidia_gpu = has_nvidia_gpu();
  parts.options = std::move(options);
  std::shared_ptr<BackendUi> ui = BackendUi::create(std::move(parts));

  std::weak_ptr<BackendUi> weak = ui;
  ui->observe_operation_ends();
  if (view_stack)
    connect_weak(view_stack, "notify::visible-child-name", weak,
                 [](BackendUi& state, GObject*, GParamSpec*) { handle_visible_tab_change(state); });
  if (ui->general_page)
    connect_weak(ui->general_page->install_button.get(), "clicked", weak,
                 [](BackendUi& state, GtkButton*) { present_install_models_dialog(state); });
  observe_backend_controller(*ui->controller, [weak](const BackendChange& change) {
    if (const std::shared_ptr<BackendUi> state = weak.lock())
      render_backend_views(*state, change);
  });
  if (ui->controller->backend()) {
    RefreshTicket ticket = begin_backend_refresh(*ui->controller, ui->now());
    spawn_backend_refresh(*ui, std::move(ticket));
  }
  return ui;
}

std::optional<GeneralModelGroup> general_model_group_of(NavigationPage* page) {
  if (!VESK_IS_VESK_PAGE(page))
    return std::nullopt;
  VeskPage* vesk_page = VESK_VESK_PAGE(page);
  return GeneralModelGroup{retain(GTK_WIDGET(page)), vesk_page_model_group(vesk_page),
                           vesk_page_install_button(vesk_page), vesk_page_install_hint(vesk_page)};
}

std::shared_ptr<BackendUi>
build_vesk_page(std::shared_ptr<BackendPort> backend,
                std::shared_ptr<SystemConfiguratorPort> configurator, AdwViewStack* view_stack,
                NavigationView* model_navigation, NavigationView* diagnostics_navigation,
                VeskToastOverlay* toasts, NavigationPage* general_page,
                AdwPreferencesGroup* language_group, std::shared_ptr<SettingsModel> settings_model,
                StatusPage* diagnostics_placeholder, std::shared_ptr<DesktopComponents> components,
                ModelViewsOptions options) {
  return build_model_views(std::move(backend), std::move(configurator), view_stack,
                           model_navigation, diagnostics_navigation, toasts,
                           general_model_group_of(general_page), language_group,
                           diagnostics_placeholder, {}, std::move(components),
                           std::move(settings_model), std::move(options));
}

void request_backend_refresh(BackendUi& ui) {
  const std::int64_t now = ui.now();
  if (!ui.accept_refresh_request(now))
    return;
  if (ui.controller->refreshing() || !ui.controller->backend())
    return;
  RefreshTicket ticket = begin_backend_refresh(*ui.controller, now);
  spawn_backend_refresh(ui, std::move(ticket));
}

void refresh_backend_on_focus(BackendUi& ui, std::int64_t now) {
  if (ui.operation_gate.current_operation_kind())
    return;
  if (const std::optional<std::int64_t> last = ui.controller->last_refresh_request())
    if (std::max<std::int64_t>(0, now - *last) < focus_refresh_gap)
      return;
  if (ui.controller->refresh_pending())
    return;
  RefreshTicket ticket = issue_refresh_ticket(*ui.controller, now, true);
  spawn_backend_refresh(ui, std::move(ticket));
}

void refresh_after_setup_closed(BackendUi& ui, GSimpleAction* action) {
  if (action)
    g_simple_action_set_enabled(action, TRUE);
  if (!ui.general_page || ui.controller->refreshing() || !ui.controller->backend())
    return;
  RefreshTicket ticket = begin_backend_refresh(*ui.controller, ui.now());
  spawn_backend_refresh(ui, std::move(ticket));
}

void spawn_backend_refresh(BackendUi& ui, RefreshTicket ticket) {
  if (!ui.controller->backend())
    return;
  ui.tasks().spawn(
      run_backend_refresh(ui.controller->backend(), std::move(ticket), ui.weak_from_this()));
}

Task<void> run_backend_refresh(std::shared_ptr<BackendPort> port, RefreshTicket ticket,
                               std::weak_ptr<BackendUi> ui) {
  // A visible refresh gathers the facts of the Diagnostics tab meanwhile.
  std::optional<FactCollection> collection;
  if (!ticket.background)
    collection.emplace();
  vesk::expected<std::vector<InstalledDrup>, BackendError> packages =
      co_await port->list_installed_packages(ticket.token);
  vesk::expected<BackendConnections, BackendError> connections =
      co_await port->refresh_backend_connections(ticket.token);
  CollectedFacts facts;
  if (collection)
    facts = co_await collection->finish();

  const std::shared_ptr<BackendUi> state = ui.lock();
  if (!state)
    co_return;
  if (!apply_backend_refresh(*state->controller, ticket, std::move(connections)))
    co_return;

  state->installs().forget_finished();
  update_install_controls(*state);
  watch_running_installs(*state);
  state->diagnostics().store_facts(std::move(facts.performance), std::move(facts.system));

  std::vector<InstalledDrup> list;
  std::optional<std::string> error_line;
  if (packages)
    list = std::move(*packages);
  else
    error_line = format_redacted_failure_line(packages.error());
  const bool unchanged =
      !state->diagnostics().store_inventory(std::move(list), std::move(error_line));
  if (ticket.background && unchanged)
    co_return;

  render_diagnostics_page(*state);
  if (!ticket.background && visible_tab(*state) == "diagnostics")
    for (const ProviderEntryView& entry : provider_entries(*state->controller))
      if (!entry.inspecting)
        start_provider_inspection(*state, entry.slot.package);
}

void start_provider_inspection(BackendUi& ui, const std::string& package) {
  start_provider_inspection(ui.controller, package, ui.tasks());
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

void handle_visible_tab_change(BackendUi& ui) {
  const std::string name = visible_tab(ui);
  const bool visible = name == "model";
  const bool was_visible = ui.model_tab().set_tab_visible(visible);
  const std::optional<std::string> shown = ui.model_tab().shown_package();
  if (shown && was_visible && !visible)
    cancel_provider_inspection(*ui.controller, *shown);
  if (name == "diagnostics")
    request_backend_refresh(ui);
  if (name == "model" && shown)
    start_provider_inspection(ui, *shown);
}

void load_user_languages(BackendUi& ui, UserLanguageLookup lookup) {
  if (!lookup)
    lookup = [] { return collect_user_languages(SystemLanguageSource(system_bus_connector())); };
  ui.tasks().spawn(run_language_lookup(std::move(lookup), ui.weak_from_this()));
}

void store_user_languages(BackendUi& ui, std::vector<std::string> languages) {
  ui.set_user_languages(std::move(languages));
  render_model_chooser(ui);
}

} // namespace vesk
