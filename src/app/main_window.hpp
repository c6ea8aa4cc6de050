// MainWindow: the settings window with its General, Model and Diagnostics
// tabs, its main menu and its narrow layout. It opens with a placeholder
// page in every tab and fills them in one idle step right after.
#pragma once

#include "app/startup_adapters.hpp"
#include "async/task.hpp"
#include "backends/operation_tracker.hpp"
#include "model_views/diagnostics_controller.hpp"
#include "platform-core/expected.hpp"
#include "settings/settings_store.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/breakpoint.hpp"
#include "ui/model_views_controller.hpp"
#include "ui/navigation_view.hpp"
#include "ui/status_page.hpp"

#include <adwaita.h>

#include <functional>
#include <memory>

G_BEGIN_DECLS

#define VESK_TYPE_MAIN_WINDOW (main_window_get_type())
G_DECLARE_FINAL_TYPE(MainWindow, main_window, VESK, MAIN_WINDOW, AdwApplicationWindow)

G_END_DECLS

// A new window for `application` (which must be registered), with the
// resource bundle and the class registered first, and no controller yet: its
// actions "win.refresh", "win.setup" and "win.report-issue" are disabled
// until one is set. GTK owns the window until it is destroyed; the pointer
// is borrowed. Main thread.
MainWindow* main_window_new(GtkApplication* application);

// Gives the window the controller of its model views, which
// it owns from now on and drops in its dispose (none: no controller). With
// a controller the actions are enabled: "win.refresh" refreshes the visible
// tab (Diagnostics asks the controller for a refresh; Model activates
// "backend.refresh" on the Model tab's visible page, when there is one;
// General does nothing), "win.setup" runs the controller's set-up action
// (which may disable it while the wizard is open) and "win.report-issue"
// its issue report (which disables it while the report is gathered). Becoming active refreshes the
// model data, and the close request cancels the views' pending work and lets the window close.
// Without a controller all of that does nothing.
void main_window_set_controller(MainWindow* window,
                                std::shared_ptr<vesk::ModelViewsController> controller);

// The template children (borrowed).
VeskToastOverlay* main_window_get_overlay(MainWindow* window);
AdwViewStack* main_window_get_view_stack(MainWindow* window);
NavigationView* main_window_get_general_nav(MainWindow* window);
NavigationView* main_window_get_backend_nav(MainWindow* window);
NavigationView* main_window_get_diagnostics_nav(MainWindow* window);
AdwViewSwitcherBar* main_window_get_view_switcher_bar(MainWindow* window);
// The other named objects of the template: "header_bar", "view_switcher",
// "menu_button", "main_menu" and "breakpoint_bin" (borrowed).
GObject* main_window_get_template_object(MainWindow* window, const char* id);

namespace vesk {

// What the application gives each main window it shows: the adapters of its
// Model and Diagnostics tabs (apart from the start-up task's), the opener
// of the dictation settings, called once by the filling step so that the
// placeholders are drawn before the schema is read, and the application's
// long operation. The opener gives the settings model with its persistence
// worker, or the store's error (the General tab then shows why); none:
// open_window_settings over this process's environment as it is then.
// `open_shared_settings` opens the store the set-up action's wizard writes
// the spoken language through, on the same keyfile; none: that wizard has
// no store. Without `operations` the window has a long operation of its own.
struct MainWindowServices {
  StartupAdapters adapters;
  std::function<vesk::expected<WindowSettings, SettingsStoreError>()> open_settings;
  std::function<std::shared_ptr<SettingsStore>()> open_shared_settings;
  std::shared_ptr<OperationTracker> operations;
  // Where the Diagnostics tab gathers its facts; each one left empty is the
  // machine's own (machine_fact_sources).
  FactSources facts;
  // The scope of the window's work that outlives it (ModelViewsOptions):
  // the application's, borrowed.
  TaskScope* lasting_tasks = nullptr;
};

// Builds the window, puts the three placeholder pages in its tabs, installs
// the appearance, presents it and schedules the step that fills the tabs at
// the default idle priority, so that the placeholders are drawn first. A
// window closed before that step runs is left alone. Main thread.
void show_main_window(GtkApplication* application, MainWindowServices services);

} // namespace vesk
