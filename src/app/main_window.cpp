// The main window: template, placeholders, the filling step, the window
// actions and the close request.
#include "app/main_window.hpp"

#include "adapters/client_settings.hpp"
#include "ui/appearance.hpp"
#include "app/startup_adapters.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/model_refresh.hpp"
#include "platform-core/glib_ptr.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "ui/general_rows.hpp"
#include "ui/settings_unavailable_page.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct _MainWindow {
  AdwApplicationWindow parent_instance;
  VeskToastOverlay* overlay;             // template child
  AdwViewStack* view_stack;              // template child
  NavigationView* general_nav;           // template child
  NavigationView* backend_nav;           // template child
  NavigationView* diagnostics_nav;       // template child
  AdwViewSwitcherBar* view_switcher_bar; // template child
};

G_DEFINE_FINAL_TYPE(MainWindow, main_window, ADW_TYPE_APPLICATION_WINDOW)

namespace {

// Named objects of the template that the struct does not keep.
constexpr const char* kOtherChildren[] = {"header_bar", "view_switcher", "menu_button", "main_menu",
                                          "breakpoint_bin"};

void main_window_dispose(GObject* object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_MAIN_WINDOW);
  G_OBJECT_CLASS(main_window_parent_class)->dispose(object);
}

[[noreturn]] void broken_template(const char* child) {
  std::fprintf(stderr, "the MainWindow template has no %s of the right type\n", child);
  std::abort();
}

} // namespace

static void main_window_class_init(MainWindowClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = main_window_dispose;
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
  for (const char* id : kOtherChildren)
    gtk_widget_class_bind_template_child_full(widget_class, id, FALSE, 0);
}

static void main_window_init(MainWindow* window) {
  gtk_widget_init_template(GTK_WIDGET(window));
  if (!VESK_IS_TOAST_OVERLAY(window->overlay))
    broken_template("overlay");
  if (!ADW_IS_VIEW_STACK(window->view_stack))
    broken_template("view_stack");
  if (!VESK_IS_NAVIGATION_VIEW(window->general_nav))
    broken_template("general_nav");
  if (!VESK_IS_NAVIGATION_VIEW(window->backend_nav))
    broken_template("backend_nav");
  if (!VESK_IS_NAVIGATION_VIEW(window->diagnostics_nav))
    broken_template("diagnostics_nav");
  if (!ADW_IS_VIEW_SWITCHER_BAR(window->view_switcher_bar))
    broken_template("view_switcher_bar");
  GObject* header_bar = main_window_get_template_object(window, "header_bar");
  GObject* view_switcher = main_window_get_template_object(window, "view_switcher");
  GObject* bin = main_window_get_template_object(window, "breakpoint_bin");
  if (!ADW_IS_HEADER_BAR(header_bar))
    broken_template("header_bar");
  if (!ADW_IS_VIEW_SWITCHER(view_switcher))
    broken_template("view_switcher");
  if (!VESK_IS_BREAKPOINT_BIN(bin))
    broken_template("breakpoint_bin");
  install_view_switcher_breakpoint(VESK_BREAKPOINT_BIN(bin), ADW_HEADER_BAR(header_bar),
                                   ADW_VIEW_SWITCHER(view_switcher), window->view_switcher_bar);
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

// What the window keeps of the dictation settings for as long as it lives:
// the model and the persistence worker, whose thread ends (after writing
// what it was given) when the last handle goes.
struct WindowSettings {
  std::shared_ptr<SettingsModel> model;
  std::shared_ptr<SettingsPersistenceWorker> worker;
};

// The dictation settings' page, or the unavailable page when their store
// cannot be opened (then there is no worker, no model and no language row).
GeneralTab build_general_tab(VeskToastOverlay* overlay, MainWindow* window) {
  auto store = open_settings_store();
  if (!store) {
    StatusPage* page = build_settings_unavailable_page(store.error().message());
    return {sink(VESK_NAVIGATION_PAGE(page)), nullptr, nullptr};
  }
  std::shared_ptr<SettingsPersistenceWorker> worker =
      SettingsPersistenceWorker::start_settings_persistence_worker(settings_store_factory());
  std::shared_ptr<SettingsStore> shared = std::move(*store);
  std::shared_ptr<SettingsModel> model = SettingsModel::load_settings_model(std::move(shared));
  Ref<AdwPreferencesGroup> language = sink(build_language_row());
  Ref<NavigationPage> page = sink(general_page_content(model, worker, overlay, language));
  g_object_set_data_full(G_OBJECT(window), "vesk-window-settings",
                         new WindowSettings{model, std::move(worker)},
                         [](gpointer data) { delete static_cast<WindowSettings*>(data); });
  return {std::move(page), std::move(language), std::move(model)};
}

// What the filling step captured when the window was shown.
struct FillStep {
  WeakRef<NavigationView> general_nav;
  WeakRef<NavigationView> backend_nav;
  WeakRef<NavigationView> diagnostics_nav;
  WeakRef<AdwViewStack> view_stack;
  WeakRef<VeskToastOverlay> overlay;
  WeakRef<MainWindow> window;
  Ref<StatusPage> diagnostics_placeholder;
};

void log_window_gone(const char* widget) {
  const std::string text =
      std::string("main window closed before its pages were built: ") + widget + " is gone";
  g_log(G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG, "%s", text.c_str());
}

gboolean fill_main_window(gpointer data) {
  const FillStep& step = *static_cast<const FillStep*>(data);
  Ref<NavigationView> general_nav = step.general_nav.get();
  if (!general_nav) {
    log_window_gone("general_nav");
    return G_SOURCE_REMOVE;
  }
  Ref<NavigationView> backend_nav = step.backend_nav.get();
  if (!backend_nav) {
    log_window_gone("backend_nav");
    return G_SOURCE_REMOVE;
  }
  Ref<NavigationView> diagnostics_nav = step.diagnostics_nav.get();
  if (!diagnostics_nav) {
    log_window_gone("diagnostics_nav");
    return G_SOURCE_REMOVE;
  }
  Ref<AdwViewStack> view_stack = step.view_stack.get();
  if (!view_stack) {
    log_window_gone("view_stack");
    return G_SOURCE_REMOVE;
  }
  Ref<VeskToastOverlay> overlay = step.overlay.get();
  if (!overlay) {
    log_window_gone("overlay");
    return G_SOURCE_REMOVE;
  }
  Ref<MainWindow> window = step.window.get();
  if (!window) {
    log_window_gone("window");
    return G_SOURCE_REMOVE;
  }

  GeneralTab general = build_general_tab(overlay, window);
  show_only(general_nav, general.page);
  std::shared_ptr<ModelTabController> controller = build_main_window_pages(
      view_stack, backend_nav, diagnostics_nav, overlay, general.page, general.language_row.get(),
      general.settings, step.diagnostics_placeholder);
  install_window_actions(controller, window);
  watch_main_window_close(controller, window);
  return G_SOURCE_REMOVE;
}

struct ActionHandler {
  std::weak_ptr<ModelTabController> controller;
  WeakRef<MainWindow> window;
};

void free_action_handler(gpointer data, GClosure*) {
  delete static_cast<ActionHandler*>(data);
}

void on_refresh(GSimpleAction*, GVariant*, gpointer data) {
  const auto* handler = static_cast<const ActionHandler*>(data);
  std::shared_ptr<ModelTabController> controller = handler->controller.lock();
  Ref<MainWindow> window = handler->window.get();
  if (controller && window)
    refresh_visible_tab(*controller, window);
}

void on_setup(GSimpleAction* action, GVariant*, gpointer data) {
  const auto* handler = static_cast<const ActionHandler*>(data);
  std::shared_ptr<ModelTabController> controller = handler->controller.lock();
  Ref<MainWindow> window = handler->window.get();
  if (controller && window)
    controller->run_setup_action(action, GTK_WINDOW(window.get()));
}

void on_report_issue(GSimpleAction*, GVariant*, gpointer data) {
  const auto* handler = static_cast<const ActionHandler*>(data);
  std::shared_ptr<ModelTabController> controller = handler->controller.lock();
  Ref<MainWindow> window = handler->window.get();
  if (controller && window)
    controller->report_issue(GTK_WINDOW(window.get()));
}

void add_window_action(MainWindow* window, const char* name, GCallback activate,
                       const std::shared_ptr<ModelTabController>& controller) {
  Ref<GSimpleAction> action = adopt(g_simple_action_new(name, nullptr));
  g_signal_connect_data(action.get(), "activate", activate,
                        new ActionHandler{controller, WeakRef<MainWindow>(window)},
                        free_action_handler, G_CONNECT_DEFAULT);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action.get()));
}

struct FocusHandler {
  std::weak_ptr<ModelTabController> controller;
};

void on_is_active(GtkWindow* window, GParamSpec*, gpointer data) {
  const auto* handler = static_cast<const FocusHandler*>(data);
  if (!gtk_window_is_active(window))
    return;
  if (std::shared_ptr<ModelTabController> controller = handler->controller.lock())
    controller->refresh_backend_on_focus(g_get_monotonic_time());
}

struct CloseHandler {
  std::shared_ptr<ModelTabController> controller;
};

gboolean on_close_request(GtkWindow*, gpointer data) {
  const auto* handler = static_cast<const CloseHandler*>(data);
  if (handler->controller)
    handler->controller->cancel_model_tab_work();
  return FALSE; // the window always closes
}

} // namespace

MainWindow* new_main_window(GtkApplication* application) {
  ensure_ui_resources();
  return VESK_MAIN_WINDOW(g_object_new(VESK_TYPE_MAIN_WINDOW, "application", application, nullptr));
}

void show_main_window(GtkApplication* application) {
  MainWindow* window = new_main_window(application);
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
  auto* step = new FillStep{
      WeakRef<NavigationView>(window->general_nav),
      WeakRef<NavigationView>(window->backend_nav),
      WeakRef<NavigationView>(window->diagnostics_nav),
      WeakRef<AdwViewStack>(window->view_stack),
      WeakRef<VeskToastOverlay>(window->overlay),
      WeakRef<MainWindow>(window),
      diagnostics,
  };
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, fill_main_window, step,
                  [](gpointer data) { delete static_cast<FillStep*>(data); });
}

std::shared_ptr<ModelTabController> build_main_window_pages(
    AdwViewStack* view_stack, NavigationView* backend_nav, NavigationView* diagnostics_nav,
    VeskToastOverlay* overlay, NavigationPage* general_page, AdwPreferencesGroup* language_row,
    std::shared_ptr<SettingsModel> settings_model, StatusPage* diagnostics_placeholder) {
  // The window's own adapters, apart from the start-up task's.
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_stack));
  GtkApplication* application =
      GTK_IS_WINDOW(root) ? gtk_window_get_application(GTK_WINDOW(root)) : nullptr;
  StartupAdapters adapters =
      build_window_adapters(application ? G_APPLICATION(application) : nullptr);
  std::shared_ptr<BackendUi> ui = build_vesk_page(
      std::move(adapters.backend), std::move(adapters.configurator), view_stack, backend_nav,
      diagnostics_nav, overlay, general_page, language_row, std::move(settings_model),
      diagnostics_placeholder, std::move(adapters.components));
  load_user_languages(*ui);
  return ui;
}

void install_window_actions(std::shared_ptr<ModelTabController> controller, MainWindow* window) {
  add_window_action(window, "refresh", G_CALLBACK(on_refresh), controller);
  add_window_action(window, "setup", G_CALLBACK(on_setup), controller);
  add_window_action(window, "report-issue", G_CALLBACK(on_report_issue), controller);
  g_signal_connect_data(
      window, "notify::is-active", G_CALLBACK(on_is_active), new FocusHandler{controller},
      [](gpointer data, GClosure*) { delete static_cast<FocusHandler*>(data); }, G_CONNECT_DEFAULT);
}

void watch_main_window_close(std::shared_ptr<ModelTabController> controller, MainWindow* window) {
  g_signal_connect_data(
      window, "close-request", G_CALLBACK(on_close_request),
      new CloseHandler{std::move(controller)},
      [](gpointer data, GClosure*) { delete static_cast<CloseHandler*>(data); }, G_CONNECT_DEFAULT);
}

void refresh_visible_tab(ModelTabController& controller, MainWindow* window) {
  const char* visible = adw_view_stack_get_visible_child_name(window->view_stack);
  const std::string tab = visible ? visible : "";
  if (tab == "diagnostics") {
    controller.request_backend_refresh();
  } else if (tab == "model") {
    if (NavigationPage* page = navigation_view_get_visible_page(window->backend_nav))
      gtk_widget_activate_action(GTK_WIDGET(page), "backend.refresh", nullptr);
  }
}

} // namespace vesk
