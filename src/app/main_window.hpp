// MainWindow: the settings window with its General, Model and Diagnostics
// tabs, its main menu and its narrow layout. It opens with a placeholder
// page in every tab and fills them in one idle step right after.
#pragma once

#include "ui/toast_overlay.hpp"
#include "ui/breakpoint.hpp"
#include "settings/settings_model.hpp"
#include "ui/model_tab_controller.hpp"
#include "ui/navigation_view.hpp"
#include "ui/status_page.hpp"

#include <adwaita.h>

#include <memory>

G_BEGIN_DECLS

#define VESK_TYPE_MAIN_WINDOW (main_window_get_type())
G_DECLARE_FINAL_TYPE(MainWindow, main_window, VESK, MAIN_WINDOW, AdwApplicationWindow)

G_END_DECLS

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

// A new window for `application` (which must be registered), with the
// resource bundle and the class registered first. GTK owns the window until
// it is destroyed; the pointer is borrowed. Main thread.
MainWindow* new_main_window(GtkApplication* application);

// Builds the window, puts the three placeholder pages in its tabs, installs
// the appearance, presents it and schedules the step that fills the tabs at
// the default idle priority, so that the placeholders are drawn first. A
// window closed before that step runs is left alone. Main thread.
void show_main_window(GtkApplication* application);

// The Model and Diagnostics tabs: the model views (their controller) over
// the window's own adapters (build_window_adapters of the window's
// application), with the first refresh started and the user's languages
// being read. `general_page` is the General tab's page, which the model
// chooser fills; `language_row` (the Language group, for the Model tab) and
// `settings_model` are none when the dictation settings could not be opened.
std::shared_ptr<ModelTabController> build_main_window_pages(
    AdwViewStack* view_stack, NavigationView* backend_nav, NavigationView* diagnostics_nav,
    VeskToastOverlay* overlay, NavigationPage* general_page, AdwPreferencesGroup* language_row,
    std::shared_ptr<SettingsModel> settings_model, StatusPage* diagnostics_placeholder);

// Adds the window actions "refresh" (refresh_visible_tab), "setup"
// (run_setup_action) and "report-issue" (report_issue), and refreshes the
// model data when the window becomes active. Every handler holds the
// controller weakly and does nothing once it is gone (or when it is none).
void install_window_actions(std::shared_ptr<ModelTabController> controller, MainWindow* window);

// The window's close request: cancels the Model tab's work, then lets the
// window close. The handler holds the controller strongly.
void watch_main_window_close(std::shared_ptr<ModelTabController> controller, MainWindow* window);

// The body of win.refresh, by the visible tab: Diagnostics asks the
// controller for a refresh; Model activates "backend.refresh" on the Model
// tab's visible page, when there is one; General does nothing.
void refresh_visible_tab(ModelTabController& controller, MainWindow* window);

} // namespace vesk
