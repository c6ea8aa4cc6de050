// The model views' hub: creation, what it hears (the backend controller,
// the begins and ends of the long operations, the view stack and the
// install button), teardown, the long operation from elsewhere, the Model
// tab while the connections change, and the toasts.
#include "model_views/backend_ui.hpp"
#include "ui/accessible_announce.hpp"

#include "diagnostics/gpu_devices.hpp"
#include "failures/failure_report.hpp"
#include "failures/redaction.hpp"
#include "plans/model_family.hpp"
#include "platform-core/signal_connect.hpp"
#include "platform-core/text.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/vesk_page.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <set>
#include <utility>

namespace vesk {

namespace {

// Keeps the model views in step with the backend controller, the operation tracker and the
// widgets. Their callbacks hold weak references to the hub and end in render calls, a refresh or
// `settle_model_tab`, which chooses between a page announcing a change of connections and the page
// for the connections last recorded. Operations begun by this hub are told apart from others by
// `caller_`; the begin and end callbacks act only on the others. `create` must be used to build
// the hub, because it subscribes and starts the first refresh, and `cancel_pending_work` undoes
// this at teardown.
bool shows_model_tab(AdwViewStack* view_stack) {
  if (!view_stack)
    return false;
  const char* visible = adw_view_stack_get_visible_child_name(view_stack);
  return visible && std::string_view(visible) == "model";
}

// The language group is the one family group, and its predicate accepts Whisper models alone.
// Without the widget the list is empty, and the loops over it do nothing.
std::vector<FamilyGroup> family_groups_of(Ref<AdwPreferencesGroup> language_group) {
  std::vector<FamilyGroup> groups;
  if (language_group)
    groups.push_back({std::move(language_group),
                      [](ModelFamily family) { return family == ModelFamily::Whisper; }});
  return groups;
}

} // namespace

std::optional<GeneralModelGroup> general_model_group_of(NavigationPage* page) {
  if (!VESK_IS_VESK_PAGE(page))
    return std::nullopt;
  VeskPage* vesk_page = VESK_VESK_PAGE(page);
  return GeneralModelGroup{retain(GTK_WIDGET(page)),
                           vesk_page_model_group(vesk_page),
                           vesk_page_install_button(vesk_page),
                           vesk_page_install_hint(vesk_page),
                           vesk_page_typing_group(vesk_page),
                           vesk_page_typing_row(vesk_page)};
}

// The initialisers read members, not `parts`, which has been moved from by then: `active_backend_`
// and `caller_` need `operations`, and `provider_pages_` needs `view_stack`. Members are
// initialised in declaration order, so those two must stay declared before their users. When the
// options bring no tracker, the hub makes its own.
BackendUi::BackendUi(BackendUiParts parts)
    : controller(std::make_shared<BackendController>(std::move(parts.backend))),
      configurator(std::move(parts.configurator)), view_stack(std::move(parts.view_stack)),
      model_navigation(std::move(parts.model_navigation)),
      diagnostics_navigation(std::move(parts.diagnostics_navigation)),
      diagnostics_placeholder(std::move(parts.diagnostics_placeholder)),
      toasts(std::move(parts.toasts)),
      operations(parts.options.operations ? std::move(parts.options.operations)
                                          : std::make_shared<OperationTracker>()),
      general_page(std::move(parts.general_page)), settings_model(std::move(parts.settings_model)),
      family_groups(family_groups_of(std::move(parts.language_group))),
      clock(std::move(parts.clock)), components(std::move(parts.components)),
      wizard_desktop(std::move(parts.options.wizard_desktop)),
      open_wizard_settings(std::move(parts.options.open_wizard_settings)),
      active_backend_(operations),
      provider_pages_(shows_model_tab(view_stack), std::move(parts.options.read_back_timer),
                      std::move(parts.options.progress_timer)),
      diagnostics_(std::move(parts.options.facts)),
      // Read once: it picks the download each family's offer expects.
      installs_(parts.options.nvidia_gpu ? *parts.options.nvidia_gpu : has_nvidia_gpu(),
                parts.options.install_poll_interval, std::move(parts.options.install_timer)),
      lasting_tasks_(parts.options.lasting_tasks), caller_(operations->new_caller()) {}

std::shared_ptr<BackendUi> BackendUi::create(BackendUiParts parts) {
  // Built in two steps because the observers capture weak references, which need an object already
  // owned by a shared_ptr; the constructor is too early for that. Observing comes before the
  // refresh so that the changes it reports are heard.
  std::shared_ptr<BackendUi> ui(new BackendUi(std::move(parts)));
  ui->start_observing();
  ui->start_visible_refresh();
  return ui;
}

BackendUi::~BackendUi() {
  cancel_pending_work();
}

void BackendUi::start_observing() {
  if (diagnostics_navigation && diagnostics_placeholder)
    navigation_view_replace(diagnostics_navigation,
                            {VESK_NAVIGATION_PAGE(diagnostics_placeholder.get())});
  // Passing `caller_` lets the callback learn through `own` whether this hub began the operation.
  operation_begins_ = operations->observe_begin(
      [weak = weak()](const TrackedOperation& begun, bool own) {
        if (const std::shared_ptr<BackendUi> state = weak.lock())
          state->on_operation_begin(begun, own);
      },
      caller_);
  operation_ends_ = operations->observe_end(
      [weak = weak()](const TrackedOperation& ended, bool own) {
        if (const std::shared_ptr<BackendUi> state = weak.lock())
          state->on_operation_end(ended, own);
      },
      caller_);
  if (view_stack)
    connect_weak(
        view_stack.get(), "notify::visible-child-name", weak(),
        [](BackendUi& state, GObject*, GParamSpec*) { state.handle_visible_tab_change(); });
  if (general_page)
    connect_weak(general_page->install_button.get(), "clicked", weak(),
                 [](BackendUi& state, GtkButton*) { state.present_install_models_dialog(); });
  observe_backend_controller(*controller, [weak = weak()](const BackendChange& change) {
    if (const std::shared_ptr<BackendUi> state = weak.lock())
      state->on_backend_change(change);
  });
}

void BackendUi::on_backend_change(const BackendChange& change) {
  std::visit(
      [&](const auto& value) {
        using C = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<C, BackendChange::RefreshStarted>) {
          diagnostics_.refresh_started();
          render_diagnostics_page();
        } else if constexpr (std::is_same_v<C, BackendChange::RefreshFailed>) {
          // Rendered again so that the page leaves the state that the start of the refresh gave
          // it.
          render_diagnostics_page();
          // A change ended while the Model tab said so: without the read
          // that was to bring it in line, the connections last known do.
          if (provider_pages_.change_shown())
            settle_model_tab(active_connection(active_backend_.connections()));
          // The error text is redacted before it reaches the log, and the toast carries only a
          // general sentence without it.
          const std::string line = "discovery failed: " + redact_report_text(value.error.message);
          g_warning("%s", line.c_str());
          show_toast(_("Could not read the installed models."));
        } else if constexpr (std::is_same_v<C, BackendChange::ProviderChanged>) {
          // The chooser is redrawn only while the controller still has an entry for this package;
          // the other two renders happen either way.
          if (provider_entry(*controller, value.slot.package))
            render_model_chooser();
          render_provider_page(value.slot.package);
          render_diagnostics_page();
        } else {
          // Makes a new kind of change fail to compile here instead of being handled as a change
          // of connections.
          static_assert(std::is_same_v<C, BackendChange::ConnectionsChanged>);
          on_connections_changed();
        }
      },
      change.value);
}

// Works in a fixed order: pages of providers that are gone are dropped and their work cancelled,
// the new connections are recorded, the Model tab is settled from that record, and then the
// remaining providers are rendered. Settling before recording would show the tab for the previous
// connections.
void BackendUi::on_connections_changed() {
  std::set<std::string> current;
  const std::vector<ProviderEntryView> entries = provider_entries(*controller);
  for (const ProviderEntryView& entry : entries)
    current.insert(entry.slot.package);
  for (const std::string& package : provider_pages_.drop_pages_except(current)) {
    // The apply flow ends the entry itself once its task sees the cancel.
    if (const std::optional<std::uint64_t> operation = provider_pages_.apply_operation(package))
      operations->cancel(*operation);
    cancel_provider_inspection(*controller, package);
  }

  // While a switch begun by this hub is pending, the record is left alone, so a reading taken
  // halfway through does not replace it.
  if (!active_backend_.pending()) {
    const BackendConnections view = backend_controller_view(*controller);
    record_refreshed_connections(active_backend_, view);
    render_model_chooser();
  }
  // A change halfway leaves the Model tab saying so: the refresh after its
  // end brings the tab in line.
  settle_model_tab(active_connection(active_backend_.connections()));

  for (const ProviderEntryView& entry : entries)
    render_provider_page(entry.slot.package);
  render_diagnostics_page();
}

void BackendUi::bring_shown_provider_in_line(const ActiveConnection& now) {
  // Nothing is rebuilt when the tab already shows this connection, so repeated refreshes leave the
  // page and its navigation as they are.
  if (provider_pages_.shows_connection(now))
    return;
  // The package has to be read before `show_connection` replaces what is shown; afterwards the
  // inspection to cancel could no longer be found this way.
  if (const std::optional<std::string> before = provider_pages_.shown_package())
    cancel_provider_inspection(*controller, *before);
  provider_pages_.show_connection(now);
  if (const auto* one = std::get_if<ActiveConnection::One>(&now.value)) {
    const std::string package = one->slot.package;
    render_provider_page(package);
    // A hidden tab gets its page rendered but no inspection started.
    if (provider_pages_.tab_visible())
      start_provider_inspection(package);
    return;
  }
  // Either several connections or none remain at this point, and both get a status page in place
  // of a provider's settings.
  const bool several = std::holds_alternative<ActiveConnection::Several>(now.value);
  detach_family_groups(family_groups);
  if (!model_navigation)
    return;
  StatusPage* page = status_page_new();
  if (several)
    set_status_page_content(page, _("Several models are connected"),
                            _("Choose one model on the General tab."), "emblem-system-symbolic");
  else
    set_status_page_content(page, _("No active model"), _("Choose a model on the General tab."),
                            "emblem-system-symbolic");
  navigation_view_replace(model_navigation, {VESK_NAVIGATION_PAGE(page)});
}

// The one place that decides what the Model tab shows. A running change of connections takes
// precedence over the connections passed in, so callers may call it at any moment, even with a
// record that is about to become outdated.
void BackendUi::settle_model_tab(const ActiveConnection& now) {
  if (const std::optional<OperationSubject> change = connection_change())
    show_connection_change(*change);
  else
    bring_shown_provider_in_line(now);
}

void BackendUi::show_connection_change(const OperationSubject& change) {
  const OperationKind kind = operation_kind_of(change);
  // A second call for the same kind of change keeps the page that is up, with its spinner running,
  // instead of replacing it.
  if (provider_pages_.change_shown() == kind)
    return;
  if (const std::optional<std::string> before = provider_pages_.shown_package())
    cancel_provider_inspection(*controller, *before);
  // Recorded even when there is no navigation view to fill, so `change_shown` answers the same
  // with or without one.
  provider_pages_.show_change(kind);
  detach_family_groups(family_groups);
  if (!model_navigation)
    return;
  StatusPage* page = status_page_new();
  if (const auto* switching = std::get_if<SwitchingModel>(&change))
    set_status_page_content(
        page, _("Changing the model"),
        replace_placeholder(
            _("Vesk is switching to {model}. Its settings appear here once the change is done."),
            "{model}", model_family_display(switching->target.package).name),
        "emblem-system-symbolic");
  else // the set-up run, or the set-up plan that installs and connects the model
    set_status_page_content(page, _("Setting up dictation"),
                            _("Vesk is setting up the model and restarting dictation. Its settings "
                              "appear here once the set-up is done."),
                            "emblem-system-symbolic");
  // Under way: the spinner says so while the tab waits.
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 32, 32);
  gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
  gtk_spinner_start(GTK_SPINNER(spinner));
  adw_status_page_set_child(status_page_get_status(page), spinner);
  navigation_view_replace(model_navigation, {VESK_NAVIGATION_PAGE(page)});
}

// Follows operations begun elsewhere. The chooser is redrawn for each of them; an apply then
// concerns just its provider's page, while the other kinds go through `settle_model_tab`, which
// announces a change only if the operation changes connections.
void BackendUi::on_operation_begin(const TrackedOperation& begun, bool own) {
  if (own)
    return;
  render_model_chooser();
  if (const auto* applying = std::get_if<ApplyingSetting>(&begun.subject))
    render_provider_page(applying->package);
  else
    settle_model_tab(active_connection(active_backend_.connections()));
}

void BackendUi::on_operation_end(const TrackedOperation& ended, bool own) {
  if (own)
    return;
  // As the window that began it would: after an apply its provider is read
  // again (the inspection's start renders the page and the chooser out of
  // their busy states at once), after a switch or a set-up run a refresh
  // records the connections it left, renders the chooser and brings the
  // Model tab in line.
  if (const auto* applying = std::get_if<ApplyingSetting>(&ended.subject)) {
    render_model_chooser();
    render_provider_page(applying->package);
    start_provider_inspection(applying->package);
  } else if (controller->backend()) {
    start_visible_refresh();
  } else {
    // Without a backend no refresh is started, so the views are settled from the connections last
    // recorded.
    render_model_chooser();
    settle_model_tab(active_connection(active_backend_.connections()));
  }
}

// Lets go of everything the hub has under way. Unsubscribing comes first, so that the cancels
// below cannot call back into the begin and end handlers of a hub being torn down.
void BackendUi::cancel_pending_work() {
  operation_begins_.unsubscribe();
  operation_ends_.unsubscribe();
  // An apply's cancel ends only its read-back: its privileged run goes on,
  // and its task releases the gate when it ends.
  const std::map<std::string, PendingSettingApply> applies = provider_pages_.take_applies();
  for (const auto& [package, apply] : applies)
    operations->cancel(apply.operation);
  // A switch is let go, never stopped: it ends with a model connected.
  let_go_of_pending_switch(active_backend_);
  cancel_all_inspections(*controller);
  refresh_kept_ = false;
  installs_.cancel();
}

std::int64_t BackendUi::now() const {
  // An injected clock has to count in microseconds, as `g_get_monotonic_time` does, or the two
  // would not be interchangeable.
  return clock ? clock() : g_get_monotonic_time();
}

bool BackendUi::tasks_idle() const {
  return tasks_.empty();
}

bool BackendUi::began_here(std::uint64_t id) const {
  return operations->began_by(id, caller_);
}

// None when the tracker is idle and also when the running operation is this hub's own, so callers
// need no separate check for that.
std::optional<TrackedOperation> BackendUi::operation_from_elsewhere() const {
  std::optional<TrackedOperation> running = operations->running();
  if (!running || began_here(running->id))
    return std::nullopt;
  return running;
}

// The hub's own pending switch is asked for first, because `operation_from_elsewhere` leaves out
// what began here. An operation from elsewhere counts only if it changes connections, so another
// window's setting apply gives none.
std::optional<OperationSubject> BackendUi::connection_change() const {
  if (const std::optional<PendingSwitch> pending = active_backend_.pending())
    return SwitchingModel{pending->target};
  if (std::optional<TrackedOperation> running = operation_from_elsewhere();
      running && changes_connections(running->subject))
    return std::move(running->subject);
  return std::nullopt;
}

// Unlike `connection_change`, this leaves out a switch that this hub has pending itself.
bool BackendUi::connections_change_elsewhere() const {
  const std::optional<TrackedOperation> running = operation_from_elsewhere();
  return running && changes_connections(running->subject);
}

// Only a switch names a target slot; a set-up run changes connections too, but gives none here.
std::optional<ProviderSlot> BackendUi::switch_from_elsewhere() const {
  const std::optional<TrackedOperation> running = operation_from_elsewhere();
  if (!running)
    return std::nullopt;
  if (const auto* switching = std::get_if<SwitchingModel>(&running->subject))
    return switching->target;
  return std::nullopt;
}

// An apply made here wins, with its own view. Otherwise an apply running elsewhere is shown with a
// general progress text, provided it concerns the same package: one for another provider leaves
// this page without a pending setting.
std::optional<PendingApplyView> BackendUi::shown_apply(const std::string& package) const {
  if (std::optional<PendingApplyView> own = provider_pages_.apply_view(package))
    return own;
  const std::optional<TrackedOperation> running = operation_from_elsewhere();
  const auto* applying = running ? std::get_if<ApplyingSetting>(&running->subject) : nullptr;
  if (!applying || applying->package != package)
    return std::nullopt;
  return PendingApplyView{applying->key, applying->requested,
                          _("Applying and restarting the model…")};
}

// Takes the shared groups off whatever preferences page holds them, before that page is replaced.
// The references in `groups` keep the widgets alive without a parent, and a widget can have only
// one parent at a time, so they must be off the old page before another can take them.
void detach_family_groups(const std::vector<FamilyGroup>& groups) {
  for (const FamilyGroup& family_group : groups) {
    GtkWidget* page =
        gtk_widget_get_ancestor(GTK_WIDGET(family_group.group.get()), ADW_TYPE_PREFERENCES_PAGE);
    // A group that is on no page is passed over, so detaching twice does no harm.
    if (page)
      adw_preferences_page_remove(ADW_PREFERENCES_PAGE(page), family_group.group);
  }
}

void BackendUi::show_toast(std::string_view text) {
  if (!toasts)
    return;
  add_text_toast(toasts, text);
}

void BackendUi::announce_in_chooser(std::string_view text) {
  if (!general_page)
    return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(general_page->model_group.get()));
  // The root is null while the group is in no widget tree, and then there is no window to announce
  // in, so the text is dropped.
  if (GTK_IS_WINDOW(root))
    announce_with_focus(GTK_WINDOW(root), text);
}

void BackendUi::show_failure_toast(const FailureReport& report) {
  if (!toasts)
    return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(toasts.get()));
  // The `vesk::` prefix is needed: inside the class the plain name finds this one-argument method
  // and hides the free function. Outside a window the report is still shown, with a null parent.
  vesk::show_failure_toast(toasts, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, report);
}

} // namespace vesk
