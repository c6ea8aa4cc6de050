// The model views' shared state: creation, teardown, the long operation
// from elsewhere and the toasts.
#include "model_views/backend_ui.hpp"

#include "failures/failure_report.hpp"
#include "model_views/diagnostics_views.hpp"
#include "model_views/model_chooser.hpp"
#include "model_views/model_refresh.hpp"
#include "model_views/provider_pages.hpp"
#include "model_views/setup_action.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <utility>

namespace vesk {

namespace {

bool shows_model_tab(AdwViewStack* view_stack) {
  if (!view_stack)
    return false;
  const char* visible = adw_view_stack_get_visible_child_name(view_stack);
  return visible && std::string_view(visible) == "model";
}

// Less than 250 ms between two accepted refresh requests is one request.
constexpr std::int64_t refresh_request_gap = 250 * G_TIME_SPAN_MILLISECOND;

// Whether gate operation `id` is this window's pending switch or one of its
// pending applies: then its own flow shows it and its end.
bool began_here(const BackendUi& ui, std::uint64_t id) {
  const std::optional<PendingSwitch> pending = ui.active_backend().pending();
  return (pending && pending->operation == id) || ui.model_tab().holds_operation(id);
}

} // namespace

BackendUi::BackendUi(BackendUiParts parts)
    : controller(std::move(parts.controller)), configurator(std::move(parts.configurator)),
      view_stack(std::move(parts.view_stack)), model_navigation(std::move(parts.model_navigation)),
      diagnostics_navigation(std::move(parts.diagnostics_navigation)),
      diagnostics_placeholder(std::move(parts.diagnostics_placeholder)),
      toasts(std::move(parts.toasts)),
      operations(parts.operations ? std::move(parts.operations)
                                  : std::make_shared<OperationTracker>()),
      operation_gate(operations->gate()), general_page(std::move(parts.general_page)),
      settings_model(std::move(parts.settings_model)),
      family_groups(std::move(parts.family_groups)), clock(std::move(parts.clock)),
      components(std::move(parts.components)),
      wizard_desktop(std::move(parts.options.wizard_desktop)),
      open_wizard_settings(std::move(parts.options.open_wizard_settings)),
      active_backend_(operation_gate),
      model_tab_(shows_model_tab(view_stack), std::move(parts.options.read_back_timer),
                 std::move(parts.options.progress_timer)),
      installs_(parts.options.nvidia_gpu.value_or(false), parts.options.install_poll_interval) {}

std::shared_ptr<BackendUi> BackendUi::create(BackendUiParts parts) {
  return std::shared_ptr<BackendUi>(new BackendUi(std::move(parts)));
}

BackendUi::~BackendUi() {
  vesk::cancel_model_tab_work(*this);
}

void BackendUi::observe_operation_ends() {
  operation_ends_ =
      operations->observe_end([weak = weak_from_this()](const TrackedOperation& ended) {
        if (const std::shared_ptr<BackendUi> state = weak.lock())
          show_operation_end(*state, ended);
      });
}

void BackendUi::request_backend_refresh() {
  vesk::request_backend_refresh(*this);
}

void BackendUi::refresh_backend_on_focus(std::int64_t now) {
  vesk::refresh_backend_on_focus(*this, now);
}

void BackendUi::run_setup_action(GSimpleAction* action, GtkWindow* window) {
  open_setup_from_main_window(*this, action, window);
}

void BackendUi::report_issue(GtkWindow* window) {
  vesk::report_issue(*this, window);
}

void BackendUi::cancel_model_tab_work() {
  vesk::cancel_model_tab_work(*this);
}

std::int64_t BackendUi::now() const {
  return clock ? clock() : g_get_monotonic_time();
}

bool BackendUi::accept_refresh_request(std::int64_t now) {
  if (last_refresh_request_ &&
      std::max<std::int64_t>(0, now - *last_refresh_request_) < refresh_request_gap)
    return false;
  last_refresh_request_ = now;
  return true;
}

void cancel_model_tab_work(BackendUi& ui) {
  ui.stop_observing_operation_ends();
  // An apply's token ends only its read-back: its privileged run goes on,
  // and its task releases the gate when it ends.
  std::map<std::string, PendingSettingApply> applies = ui.model_tab().take_applies();
  for (auto& [package, apply] : applies)
    apply.token.cancel();
  // A switch is let go, never stopped: it ends with a model connected.
  let_go_of_pending_switch(ui.active_backend());
  cancel_all_inspections(*ui.controller);
  ui.installs().cancel();
}

std::optional<TrackedOperation> operation_from_elsewhere(const BackendUi& ui) {
  std::optional<TrackedOperation> running = ui.operations->running();
  if (!running || began_here(ui, running->id))
    return std::nullopt;
  return running;
}

std::optional<ProviderSlot> switch_from_elsewhere(const BackendUi& ui) {
  const std::optional<TrackedOperation> running = operation_from_elsewhere(ui);
  if (!running)
    return std::nullopt;
  if (const auto* switching = std::get_if<SwitchingModel>(&running->subject))
    return switching->target;
  return std::nullopt;
}

std::optional<PendingApplyView> shown_apply(const BackendUi& ui, const std::string& package) {
  if (std::optional<PendingApplyView> own = ui.model_tab().apply_view(package))
    return own;
  const std::optional<TrackedOperation> running = operation_from_elsewhere(ui);
  const auto* applying = running ? std::get_if<ApplyingSetting>(&running->subject) : nullptr;
  if (!applying || applying->package != package)
    return std::nullopt;
  return PendingApplyView{applying->key, applying->requested,
                          _("Applying and restarting the model…")};
}

void show_operation_end(BackendUi& ui, const TrackedOperation& ended) {
  if (began_here(ui, ended.id))
    return;
  // As the window that began it would: after an apply its provider is read
  // again (the inspection's start renders the page and the chooser out of
  // their busy states at once), after a switch a refresh records the
  // connections it left, renders the chooser and brings the Model tab in
  // line.
  if (const auto* applying = std::get_if<ApplyingSetting>(&ended.subject)) {
    render_model_chooser(ui);
    render_provider_page(ui, applying->package);
    start_provider_inspection(ui, applying->package);
  } else if (ui.controller->backend()) {
    RefreshTicket ticket = begin_backend_refresh(*ui.controller, ui.now());
    spawn_backend_refresh(ui, std::move(ticket));
  } else {
    render_model_chooser(ui);
  }
}

void detach_family_groups(const std::vector<FamilyGroup>& groups) {
  for (const FamilyGroup& family_group : groups) {
    GtkWidget* page =
        gtk_widget_get_ancestor(GTK_WIDGET(family_group.group.get()), ADW_TYPE_PREFERENCES_PAGE);
    if (page)
      adw_preferences_page_remove(ADW_PREFERENCES_PAGE(page), family_group.group);
  }
}

bool shows_provider(const BackendUi& ui, const std::string& package) {
  return ui.model_tab().shows(package);
}

void show_toast(BackendUi& ui, std::string_view text) {
  if (!ui.toasts)
    return;
  add_text_toast(ui.toasts, text);
}

void show_failure_toast(BackendUi& ui, std::string_view heading, std::string_view summary,
                        std::string_view details) {
  if (!ui.toasts)
    return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(ui.toasts.get()));
  const FailureReport report{std::string(heading), std::string(summary), std::string(details)};
  vesk::show_failure_toast(ui.toasts, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, report);
}

} // namespace vesk
