// The main window: template, its Private (the controller and the settings
// it owns), placeholders, the filling step, the class actions and the close
// request.
#include "app/main_window.hpp"

#include "model_views/backend_ui.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/signal_connect.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/appearance.hpp"
#include "ui/general_rows.hpp"
#include "ui/settings_unavailable_page.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <memory>
#include <string>

namespace {

// What the window owns besides its widgets.
struct Private {
  // The model views' controller; none until the filling step
  // (or a test) sets it, and dropped in dispose.
  std::shared_ptr<vesk::ModelViewsController> controller;
  // The dictation settings the General tab writes through; none without them.
  vesk::WindowSettings settings;
  // The enabled state of win.setup while a controller is set: the
  // controller's set-up action disables it while the wizard is open and
  // enables it when the wizard goes, possibly after the window.
  vesk::Ref<GSimpleAction> setup_state;
  // The same for win.report-issue, disabled while a report is gathered.
  vesk::Ref<GSimpleAction> report_state;
};

} // namespace

struct _MainWindow {
  AdwApplicationWindow parent_instance;
  VeskToastOverlay* overlay;             // template child
  AdwViewStack* view_stack;              // template child
  NavigationView* general_nav;           // template child
  NavigationView* backend_nav;           // template child
  NavigationView* diagnostics_nav;       // template child
  AdwViewSwitcherBar* view_switcher_bar; // template child
  Private* p;
};

G_DEFINE_FINAL_TYPE(MainWindow, main_window, ADW_TYPE_APPLICATION_WINDOW)

namespace {

// Named objects of the template that the struct does not keep.
constexpr const char* other_children[] = {"header_bar", "view_switcher", "menu_button", "main_menu",
                                          "breakpoint_bin"};

constexpr const char* window_actions[] = {"win.refresh", "win.setup", "win.report-issue"};

void update_actions(MainWindow* window) {
  const bool controlled = window->p->controller != nullptr;
  gtk_widget_action_set_enabled(GTK_WIDGET(window), "win.refresh", controlled);
  gtk_widget_action_set_enabled(GTK_WIDGET(window), "win.report-issue",
                                controlled &&
                                    g_action_get_enabled(G_ACTION(window->p->report_state.get())));
  gtk_widget_action_set_enabled(GTK_WIDGET(window), "win.setup",
                                controlled &&
                                    g_action_get_enabled(G_ACTION(window->p->setup_state.get())));
}

void refresh_visible_tab(MainWindow* window) {
  const char* visible = adw_view_stack_get_visible_child_name(window->view_stack);
  const std::string tab = visible ? visible : "";
  if (tab == "diagnostics") {
    window->p->controller->request_backend_refresh();
  } else if (tab == "model") {
    if (NavigationPage* page = navigation_view_get_visible_page(window->backend_nav))
      gtk_widget_activate_action(GTK_WIDGET(page), "backend.refresh", nullptr);
  }
}

// The actions are enabled only with a controller; a disabled class action
// is never activated, but a controller dropped meanwhile is checked anyway.
void activate_refresh(GtkWidget* widget, const char*, GVariant*) {
  MainWindow* window = VESK_MAIN_WINDOW(widget);
  if (window->p->controller)
    refresh_visible_tab(window);
}

void activate_setup(GtkWidget* widget, const char*, GVariant*) {
  MainWindow* window = VESK_MAIN_WINDOW(widget);
  // A copy: the set-up action may run on while the window lets go of it.
  if (std::shared_ptr<vesk::ModelViewsController> controller = window->p->controller)
    controller->run_setup_action(window->p->setup_state, GTK_WINDOW(window));
}

void activate_report_issue(GtkWidget* widget, const char*, GVariant*) {
  MainWindow* window = VESK_MAIN_WINDOW(widget);
  if (std::shared_ptr<vesk::ModelViewsController> controller = window->p->controller)
    controller->report_issue(window->p->report_state, GTK_WINDOW(window));
}

void on_is_active(GtkWindow* window, GParamSpec*, gpointer) {
  if (!gtk_window_is_active(window))
    return;
  if (std::shared_ptr<vesk::ModelViewsController> controller =
          VESK_MAIN_WINDOW(window)->p->controller)
    controller->refresh_backend_on_focus(g_get_monotonic_time());
}

gboolean on_close_request(GtkWindow* window, gpointer) {
  if (std::shared_ptr<vesk::ModelViewsController> controller =
          VESK_MAIN_WINDOW(window)->p->controller)
    controller->cancel_pending_work();
  return FALSE; // the window always closes
}

void main_window_dispose(GObject* object) {
  MainWindow* window = VESK_MAIN_WINDOW(object);
  // The controller goes with the window; what it let outlive the window
  // (a model switch, a privileged run) lives in the application's scope.
  window->p->controller.reset();
  window->p->settings = {};
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_MAIN_WINDOW);
  G_OBJECT_CLASS(main_window_parent_class)->dispose(object);
}

void main_window_finalize(GObject* object) {
  delete VESK_MAIN_WINDOW(object)->p;
  G_OBJECT_CLASS(main_window_parent_class)->finalize(object);
}

} // namespace

static void main_window_class_init(MainWindowClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = main_window_dispose;
  G_OBJECT_CLASS(klass)->finalize = main_window_finalize;
  // The template names these classes; they must exist before it is read.
  g_type_ensure(VESK_TYPE_NAVIGATION_VIEW);
  g_type_ensure(VESK_TYPE_TOOLBAR_VIEW);
  g_type_ensure(VESK_TYPE_BREAKPOINT_BIN);
  g_type_ensure(VESK_TYPE_TOAST_OVERLAY);
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/main-window.ui");
  gtk_widget_class_bind_template_child(widget_class, MainWindow, overlay);
  gtk_widget_class_bind_template_child(widget_class, MainWindow, view_stack);
  gtk_widget_class_bind_template_child(widget_class, MainWindow, general_nav);
  gtk_widget_class_bind_template_child(widget_class, MainWindow, backend_nav);
  gtk_widget_class_bind_template_child(widget_class, MainWindow, diagnostics_nav);
  gtk_widget_class_bind_template_child(widget_class, MainWindow, view_switcher_bar);
  for (const char* id : other_children)
    gtk_widget_class_bind_template_child_full(widget_class, id, FALSE, 0);
  gtk_widget_class_install_action(widget_class, "win.refresh", nullptr, activate_refresh);
  gtk_widget_class_install_action(widget_class, "win.setup", nullptr, activate_setup);
  gtk_widget_class_install_action(widget_class, "win.report-issue", nullptr, activate_report_issue);
}

static void main_window_init(MainWindow* window) {
  gtk_widget_init_template(GTK_WIDGET(window));
  using vesk::require_template_child;
  require_template_child(window, window->overlay, VESK_TYPE_TOAST_OVERLAY, "overlay");
  require_template_child(window, window->view_stack, ADW_TYPE_VIEW_STACK, "view_stack");
  require_template_child(window, window->general_nav, VESK_TYPE_NAVIGATION_VIEW, "general_nav");
  require_template_child(window, window->backend_nav, VESK_TYPE_NAVIGATION_VIEW, "backend_nav");
  require_template_child(window, window->diagnostics_nav, VESK_TYPE_NAVIGATION_VIEW,
                         "diagnostics_nav");
  require_template_child(window, window->view_switcher_bar, ADW_TYPE_VIEW_SWITCHER_BAR,
                         "view_switcher_bar");
  GObject* header_bar = main_window_get_template_object(window, "header_bar");
  GObject* view_switcher = main_window_get_template_object(window, "view_switcher");
  GObject* bin = main_window_get_template_object(window, "breakpoint_bin");
  require_template_child(window, header_bar, ADW_TYPE_HEADER_BAR, "header_bar");
  require_template_child(window, view_switcher, ADW_TYPE_VIEW_SWITCHER, "view_switcher");
  require_template_child(window, bin, VESK_TYPE_BREAKPOINT_BIN, "breakpoint_bin");
  // A narrow window's title takes a second line rather than lose its end.
  install_view_switcher_breakpoint(
      VESK_BREAKPOINT_BIN(bin), ADW_HEADER_BAR(header_bar), ADW_VIEW_SWITCHER(view_switcher),
      vesk::wrapped_window_title_new(GTK_WINDOW(window)), window->view_switcher_bar);
  vesk::name_view_stack_panels(window->view_stack);
  vesk::name_menu_button_popover(
      GTK_MENU_BUTTON(main_window_get_template_object(window, "menu_button")), _("Main Menu"));
  // Both switchers, the header's and the narrow window's bar's.
  vesk::name_inner_list(GTK_WIDGET(view_switcher), ADW_TYPE_VIEW_SWITCHER, _("Pages"));
  vesk::name_inner_list(GTK_WIDGET(window->view_switcher_bar), ADW_TYPE_VIEW_SWITCHER, _("Pages"));
  window->p = new Private();
  window->p->setup_state = vesk::adopt(g_simple_action_new("setup", nullptr));
  window->p->report_state = vesk::adopt(g_simple_action_new("report-issue", nullptr));
  for (GSimpleAction* state : {window->p->setup_state.get(), window->p->report_state.get()})
    vesk::connect_weak(state, "notify::enabled", vesk::WeakRef<MainWindow>(window),
                       [](MainWindow* owner, GObject*, GParamSpec*) { update_actions(owner); });
  for (const char* action : window_actions)
    gtk_widget_action_set_enabled(GTK_WIDGET(window), action, FALSE);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_is_active), nullptr);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), nullptr);
}

void main_window_set_controller(MainWindow* window,
                                std::shared_ptr<vesk::ModelViewsController> controller) {
  window->p->controller = std::move(controller);
  update_actions(window);
}

VeskToastOverlay* main_window_get_overlay(MainWindow* window) {
  return window->overlay;
}
AdwViewStack* main_window_get_view_stack(MainWindow* window) {
  return window->view_stack;
}
NavigationView* main_window_get_general_nav(MainWindow* window) {
  return window->general_nav;
}
NavigationView* main_window_get_backend_nav(MainWindow* window) {
  return window->backend_nav;
}
NavigationView* main_window_get_diagnostics_nav(MainWindow* window) {
  return window->diagnostics_nav;
}
AdwViewSwitcherBar* main_window_get_view_switcher_bar(MainWindow* window) {
  return window->view_switcher_bar;
}
GObject* main_window_get_template_object(MainWindow* window, const char* id) {
  return gtk_widget_get_template_child(GTK_WIDGET(window), VESK_TYPE_MAIN_WINDOW, id);
}

namespace vesk {
namespace {

Ref<StatusPage> placeholder(const char* title, const char* description, const char* icon) {
  Ref<StatusPage> page = sink(status_page_new());
  set_status_page_content(page, title, description, icon);
  return page;
}

void show_only(NavigationView* view, NavigationPage* page) {
  navigation_view_replace(view, {page});
}

// The General tab's page and what the Model tab shares of it.
struct GeneralTab {
  Ref<NavigationPage> page;
  Ref<AdwPreferencesGroup> language_row;   // none without the dictation settings
  std::shared_ptr<SettingsModel> settings; // none without the dictation settings
};

// The dictation settings' page, or the unavailable page when their store
// cannot be opened (then there is no worker, no model and no language row).
// The window keeps the model and the worker.
GeneralTab build_general_tab(const MainWindowServices& services, VeskToastOverlay* overlay,
                             MainWindow* window) {
  auto opened = services.open_settings ? services.open_settings()
                                       : open_window_settings(process_environment());
  if (!opened) {
    StatusPage* page = build_settings_unavailable_page(opened.error().message());
    return {sink(VESK_NAVIGATION_PAGE(page)), nullptr, nullptr};
  }
  std::shared_ptr<SettingsModel> model = opened->model;
  Ref<AdwPreferencesGroup> language = sink(build_language_row());
  Ref<NavigationPage> page = sink(general_page_content(model, opened->worker, overlay, language));
  window->p->settings = std::move(*opened);
  return {std::move(page), std::move(language), std::move(model)};
}

// The Model and Diagnostics tabs: the model views (their controller) over
// the window's own adapters and the application's long operation, with the
// first refresh started and the user's languages being read. The parts'
// General tab group, Language group and settings model are none when the
// dictation settings could not be opened.
std::shared_ptr<ModelViewsController> build_main_window_pages(BackendUiParts parts) {
  std::shared_ptr<BackendUi> ui = BackendUi::create(std::move(parts));
  ui->load_user_languages();
  return ui;
}

// What the filling step captured when the window was shown. It holds the
// window only weakly: a window closed first is left alone. The tabs are its
// template children, which go when it is disposed.
struct FillStep {
  WeakRef<MainWindow> window;
  Ref<StatusPage> diagnostics_placeholder;
  MainWindowServices services;
};

void fill_main_window(FillStep& step) {
  // A window destroyed meanwhile is gone, or disposed, its template children
  // with it: the General tab's view, the first part the step fills, is gone
  // either way.
  Ref<MainWindow> window = step.window.get();
  if (!window || !window->general_nav) {
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG,
          "main window closed before its pages were built: general_nav is gone");
    return;
  }
  const Ref<NavigationView> general_nav = retain(window->general_nav);
  const Ref<NavigationView> backend_nav = retain(window->backend_nav);
  const Ref<NavigationView> diagnostics_nav = retain(window->diagnostics_nav);
  const Ref<AdwViewStack> view_stack = retain(window->view_stack);
  const Ref<VeskToastOverlay> overlay = retain(window->overlay);

  GeneralTab general = build_general_tab(step.services, overlay, window);
  show_only(general_nav, general.page);
  BackendUiParts parts;
  parts.backend = std::move(step.services.adapters.backend);
  parts.configurator = std::move(step.services.adapters.configurator);
  parts.components = std::move(step.services.adapters.components);
  parts.view_stack = view_stack;
  parts.model_navigation = backend_nav;
  parts.diagnostics_navigation = diagnostics_nav;
  parts.diagnostics_placeholder = step.diagnostics_placeholder;
  parts.toasts = overlay;
  // The model chooser fills the General tab's model group.
  parts.general_page = general_model_group_of(general.page.get());
  parts.language_group = general.language_row;
  parts.settings_model = general.settings;
  parts.options.operations = std::move(step.services.operations);
  parts.options.lasting_tasks = step.services.lasting_tasks;
  parts.options.facts = std::move(step.services.facts);
  parts.options.open_wizard_settings = std::move(step.services.open_shared_settings);
  main_window_set_controller(window, build_main_window_pages(std::move(parts)));
}

} // namespace

void show_main_window(GtkApplication* application, MainWindowServices services) {
  MainWindow* window = main_window_new(application);
  Ref<StatusPage> general =
      placeholder(_("Loading Vesk Settings"), _("Reading the installed settings schema…"),
                  "content-loading-symbolic");
  show_only(window->general_nav, VESK_NAVIGATION_PAGE(general.get()));
  Ref<StatusPage> model =
      placeholder(_("Model"), _("Model details appear once Vesk finds your models."),
                  "content-loading-symbolic");
  show_only(window->backend_nav, VESK_NAVIGATION_PAGE(model.get()));
  Ref<StatusPage> diagnostics =
      placeholder(_("About and Diagnostics"), _("Diagnostics appear once Vesk finds your models."),
                  "dialog-information-symbolic");
  show_only(window->diagnostics_nav, VESK_NAVIGATION_PAGE(diagnostics.get()));
  install_appearance(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  idle_once(G_PRIORITY_DEFAULT_IDLE,
            [step = FillStep{WeakRef<MainWindow>(window), diagnostics,
                             std::move(services)}]() mutable { fill_main_window(step); });
}

} // namespace vesk

MainWindow* main_window_new(GtkApplication* application) {
  vesk::ensure_ui_resources();
  return VESK_MAIN_WINDOW(g_object_new(VESK_TYPE_MAIN_WINDOW, "application", application, nullptr));
}
