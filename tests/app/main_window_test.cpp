// The main window: its template, the placeholders and the filling step, the
// narrow layout, and the window actions over a recording controller.
#include "app/application.hpp"
#include "platform-core/product.hpp"
#include "log_checks.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "child_process.hpp"
#include "damaged_keyfiles.hpp"
#include "diagnostics_sample.hpp"
#include "layout_checks.hpp"
#include "ui/backend_page.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/settings_unavailable_page.hpp"
#include "ui/status_page.hpp"
#include "ui/ui_helpers.hpp"
#include "app/main_window.hpp"
#include "ui/vesk_page.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

std::string current_test_id() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(application_id) + ".Test." + info->name() + ".p" + std::to_string(getpid());
}

GObject* part(MainWindow* window, const char* id) {
  return main_window_get_template_object(window, id);
}

// Whether the window's action `name` is there and enabled, as a button
// that names it inside the window shows it (sensitive or not).
bool action_enabled(MainWindow* window, const char* name) {
  GtkWidget* button = gtk_button_new();
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button), name);
  gtk_widget_set_parent(button, GTK_WIDGET(window));
  const bool enabled = gtk_widget_get_sensitive(button);
  gtk_widget_unparent(button);
  return enabled;
}

// The parameter type of the window's class action `name` ("" for none), or
// none when the class has no such action.
std::optional<std::string> action_parameter(MainWindow* window, const char* name) {
  GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(window);
  GType owner = 0;
  const char* action = nullptr;
  const GVariantType* parameter = nullptr;
  const char* property = nullptr;
  for (guint i = 0; gtk_widget_class_query_action(klass, i, &owner, &action, &parameter, &property);
       ++i)
    if (std::string_view(action) == name)
      return parameter ? std::string(g_variant_type_peek_string(parameter),
                                     g_variant_type_get_string_length(parameter))
                       : std::string();
  return std::nullopt;
}

constexpr const char* window_actions[] = {"win.refresh", "win.setup", "win.report-issue"};

class MainWindowTest : public UiTest {
protected:
  MainWindowTest() : application_(build_application(current_test_id().c_str())) {
    g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr);
    // The Model and Diagnostics tabs read a probe machine, never the system.
    StartupHooks hooks;
    hooks.build_window_adapters = [this] { return probe_machine_adapters(machine); };
    set_startup_hooks(G_APPLICATION(application_.get()), std::move(hooks));
  }
  GtkApplication* app() const { return GTK_APPLICATION(application_.get()); }

  // The window show_main_window made.
  MainWindow* shown_window() const {
    GList* windows = gtk_application_get_windows(app());
    return windows ? VESK_MAIN_WINDOW(windows->data) : nullptr;
  }

  std::shared_ptr<ProbeMachine> machine = new_probe_machine();

private:
  Ref<AdwApplication> application_;
};

struct StatusTexts {
  std::string navigation_title;
  std::string title;
  std::string description;
  std::string icon;
  bool operator==(const StatusTexts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StatusTexts& t) {
  return out << "{" << t.navigation_title << " | " << t.title << " | " << t.description << " | "
             << t.icon << "}";
}

StatusTexts texts_of(NavigationPage* page) {
  if (!VESK_IS_STATUS_PAGE(page))
    return {"(not a StatusPage)", "", "", ""};
  AdwStatusPage* status = status_page_get_status(VESK_STATUS_PAGE(page));
  const char* icon = adw_status_page_get_icon_name(status);
  return {navigation_page_get_title(page), adw_status_page_get_title(status),
          adw_status_page_get_description(status), icon ? icon : ""};
}

TEST_F(MainWindowTest, TheTemplateHasItsChildrenSizesTabsAndMenu) {
  MainWindow* window = main_window_new(app());
  const std::pair<GObject*, const char*> children[] = {
      {G_OBJECT(main_window_get_overlay(window)), "VeskToastOverlay"},
      {G_OBJECT(main_window_get_view_stack(window)), "AdwViewStack"},
      {G_OBJECT(main_window_get_general_nav(window)), "NavigationView"},
      {G_OBJECT(main_window_get_backend_nav(window)), "NavigationView"},
      {G_OBJECT(main_window_get_diagnostics_nav(window)), "NavigationView"},
      {G_OBJECT(main_window_get_view_switcher_bar(window)), "AdwViewSwitcherBar"},
      {part(window, "header_bar"), "AdwHeaderBar"},
      {part(window, "view_switcher"), "AdwViewSwitcher"},
      {part(window, "menu_button"), "GtkMenuButton"},
      {part(window, "main_menu"), "GMenu"},
  };
  for (const auto& [object, type] : children) {
    SCOPED_TRACE(type);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(object), type);
  }
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(window), "MainWindow");
  EXPECT_TRUE(ADW_IS_APPLICATION_WINDOW(window));
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(900, 640));
  gtk_widget_get_size_request(GTK_WIDGET(window), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(360, 294));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Vesk Settings");

  struct Tab {
    std::string name, title, icon;
    GtkWidget* child;
  };
  const Tab tabs[] = {
      {"general", "General", "audio-input-microphone-symbolic",
       GTK_WIDGET(main_window_get_general_nav(window))},
      {"model", "Model", "emblem-system-symbolic", GTK_WIDGET(main_window_get_backend_nav(window))},
      {"diagnostics", "Diagnostics", "dialog-information-symbolic",
       GTK_WIDGET(main_window_get_diagnostics_nav(window))},
  };
  Ref<GtkSelectionModel> pages =
      adopt(adw_view_stack_get_pages(main_window_get_view_stack(window)));
  ASSERT_EQ(g_list_model_get_n_items(G_LIST_MODEL(pages.get())), 3u);
  for (guint i = 0; i < 3; ++i) {
    SCOPED_TRACE(tabs[i].name);
    auto page =
        adopt(static_cast<AdwViewStackPage*>(g_list_model_get_item(G_LIST_MODEL(pages.get()), i)));
    EXPECT_EQ(adw_view_stack_page_get_name(page), tabs[i].name);
    EXPECT_EQ(adw_view_stack_page_get_title(page), tabs[i].title);
    EXPECT_EQ(adw_view_stack_page_get_icon_name(page), tabs[i].icon);
    EXPECT_EQ(adw_view_stack_page_get_child(page), tabs[i].child);
  }

  AdwHeaderBar* header = ADW_HEADER_BAR(part(window, "header_bar"));
  AdwViewSwitcher* switcher = ADW_VIEW_SWITCHER(part(window, "view_switcher"));
  EXPECT_EQ(adw_header_bar_get_title_widget(header), GTK_WIDGET(switcher));
  EXPECT_EQ(adw_view_switcher_get_policy(switcher), ADW_VIEW_SWITCHER_POLICY_WIDE);
  EXPECT_EQ(adw_view_switcher_get_stack(switcher), main_window_get_view_stack(window));
  AdwViewSwitcherBar* bar = main_window_get_view_switcher_bar(window);
  EXPECT_EQ(adw_view_switcher_bar_get_stack(bar), main_window_get_view_stack(window));
  EXPECT_FALSE(adw_view_switcher_bar_get_reveal(bar));

  GtkMenuButton* button = GTK_MENU_BUTTON(part(window, "menu_button"));
  EXPECT_STREQ(gtk_menu_button_get_icon_name(button), "open-menu-symbolic");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(button)), "Main Menu");
  EXPECT_TRUE(gtk_menu_button_get_primary(button));
  GMenuModel* menu = G_MENU_MODEL(part(window, "main_menu"));
  EXPECT_EQ(gtk_menu_button_get_menu_model(button), menu);
  gtk_test_accessible_assert_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                      "Main Menu");

  EXPECT_EQ(collect_menu_actions(menu),
            (std::vector<std::string>{"win.setup", "win.report-issue", "app.about"}));
  std::vector<std::vector<std::string>> sections;
  for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
    Ref<GMenuModel> section = adopt(g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION));
    ASSERT_TRUE(section) << "item " << i << " is no section";
    std::vector<std::string> labels;
    for (int j = 0; j < g_menu_model_get_n_items(section); ++j) {
      char* label = nullptr;
      g_menu_model_get_item_attribute(section, j, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      labels.emplace_back(label ? label : "");
      g_free(label);
    }
    sections.push_back(labels);
  }
  EXPECT_EQ(sections, (std::vector<std::vector<std::string>>{
                          {"_Set Up Dictation…"}, {"_Report an Issue…", "_About Vesk Settings"}}));
}

TEST_F(MainWindowTest, ShowsPlaceholdersFirstThenTheGeneralPageInTheSameWindow) {
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  MainWindow* window = shown_window();
  ASSERT_NE(window, nullptr);
  NavigationPage* model_placeholder =
      navigation_view_get_visible_page(main_window_get_backend_nav(window));
  NavigationPage* diagnostics_placeholder =
      navigation_view_get_visible_page(main_window_get_diagnostics_nav(window));
  EXPECT_EQ(texts_of(navigation_view_get_visible_page(main_window_get_general_nav(window))),
            (StatusTexts{"Loading Vesk Settings", "Loading Vesk Settings",
                         "Reading the installed settings schema…", "content-loading-symbolic"}));
  const StatusTexts model{"Model", "Model", "Model details appear once Vesk finds your models.",
                          "content-loading-symbolic"};
  const StatusTexts diagnostics{"About and Diagnostics", "About and Diagnostics",
                                "Diagnostics appear once Vesk finds your models.",
                                "dialog-information-symbolic"};
  EXPECT_EQ(texts_of(model_placeholder), model);
  EXPECT_EQ(texts_of(diagnostics_placeholder), diagnostics);
  for (const char* action : window_actions)
    EXPECT_FALSE(action_enabled(window, action)) << action << " before the idle step";
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "shown with its placeholders";

  EXPECT_TRUE(iterate_until([&] { return action_enabled(window, "win.report-issue"); }))
      << "the idle step never ran";
  drain();
  ASSERT_EQ(shown_window(), window) << "filled without being re-created";
  NavigationPage* general = navigation_view_get_visible_page(main_window_get_general_nav(window));
  ASSERT_TRUE(VESK_IS_VESK_PAGE(general)) << G_OBJECT_TYPE_NAME(general);
  Ref<AdwPreferencesGroup> settings = vesk_page_settings_group(VESK_VESK_PAGE(general));
  EXPECT_EQ(find_widgets(GTK_WIDGET(settings.get()),
                         [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); })
                .size(),
            6u)
      << "the six dictation settings of the schema";
  // The report takes the Diagnostics tab at once, before any facts.
  NavigationPage* report =
      navigation_view_get_visible_page(main_window_get_diagnostics_nav(window));
  EXPECT_TRUE(VESK_IS_DIAGNOSTICS_PAGE(report)) << (report ? G_OBJECT_TYPE_NAME(report) : "none");
  // The Model tab's placeholder gives way to the connected model's page once
  // the machine has been read.
  ASSERT_TRUE(iterate_until([&] {
    return VESK_IS_BACKEND_PAGE(
        navigation_view_get_visible_page(main_window_get_backend_nav(window)));
  }));
  EXPECT_STREQ(navigation_page_get_title(
                   navigation_view_get_visible_page(main_window_get_backend_nav(window))),
               "Parakeet");
  for (const char* action : window_actions) {
    SCOPED_TRACE(action);
    EXPECT_TRUE(action_enabled(window, action));
    EXPECT_EQ(action_parameter(window, action), std::optional<std::string>(""));
    // The model views handle them: nothing to refresh on the General tab,
    // a set-up assessment, and an issue report that closing the window
    // cuts short.
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), action, nullptr));
  }
  WeakRef<MainWindow> weak(window);
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(iterate_until([&] { return !weak.get(); }))
      << "the window closes with its model views";
}

// Without the daemon's schema the General tab tells why, and the rest of the
// window is built as usual. (The schema source is read once per process,
// so this runs in a process of its own.)
TEST(MainWindowWithoutSchema, TheGeneralTabShowsTheUnavailablePageWithTheError) {
  const std::string error =
      "GSettings schema com.halvaren.Vesk.Dictation is unavailable. The "
      "com.halvaren.Vesk.Dictation schema is not installed. Reinstall the vesk-config package, "
      "then restart Vesk Settings.";
  const std::string id =
      std::string(application_id) + ".Test.NoSchema.p" + std::to_string(getpid());
  const ChildRun run =
      run_child({build_program("VESK_APP_HELPER"), "general", id},
                {.env = {{"GSETTINGS_SCHEMA_DIR",
                          std::string(g_getenv("VESK_TEST_SCHEMA_DIR")) + "/other"}}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "page StatusPage\n"
                     "title Vesk Settings Unavailable\n"
                     "description Vesk Settings could not start.\n"
                     "Details " +
                         error + "\n");
  EXPECT_NE(run.err.find("WARNING **: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("settings unavailable: " + error), std::string::npos) << run.err;
}

// The General tab says what is wrong with the settings file and what to do,
// and nothing is written or made anywhere: neither the file nor another one
// in its place (the path GSETTINGS_BACKEND would name without keyfile mode,
// which vesk-config itself switches off for GLib's desktop keys). The
// child starts as vesk-config does, in a home and configuration directory
// of its own (a process of its own, as in MainWindowWithoutSchema).
TEST(MainWindowWithBrokenSettings, TheGeneralTabIsUnavailableAndNothingIsWrittenAnywhere) {
  for (const DamagedKeyfile& damaged : damaged_keyfiles()) {
    SCOPED_TRACE(damaged.name);
    TempDir root;
    const std::filesystem::path home = root.path() / "home";
    const std::filesystem::path config = root.path() / "config";
    const std::filesystem::path keyfile = config / "glib-2.0/settings/keyfile";
    std::filesystem::create_directories(home);
    damaged.write(keyfile);
    const std::map<std::string, std::string> before = file_tree(root.path());
    const std::string id =
        std::string(application_id) + ".Test.BrokenSettings.p" + std::to_string(getpid());
    const ChildRun run =
        run_child({build_program("VESK_APP_HELPER"), "general", id},
                  {.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}}});
    const std::string error = damaged.error(keyfile);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "page StatusPage\n"
                       "title Vesk Settings Unavailable\n"
                       "description Vesk Settings could not start.\n"
                       "Details " +
                           error + "\n");
    EXPECT_NE(run.err.find("settings unavailable: " + error), std::string::npos) << run.err;
    EXPECT_EQ(file_tree(root.path()), before);
  }
}

// In keyfile mode the desktop's keys (the GNOME shortcut, the shell
// extension) go through GLib's default backend into the same file: while it
// does not read, they are refused rather than written over it.
TEST(MainWindowWithBrokenSettings, NoDesktopKeyIsWrittenOverTheFile) {
  for (const DamagedKeyfile& damaged : damaged_keyfiles()) {
    SCOPED_TRACE(damaged.name);
    TempDir config;
    damaged.write(config.path() / "glib-2.0/settings/keyfile");
    const std::map<std::string, std::string> before = file_tree(config.path());
    const ChildRun run = run_child({build_program("VESK_APP_HELPER"), "desktop-key"},
                                   {.env = {{"XDG_CONFIG_HOME", config.path().string()}}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "protected yes\nwritten no\n") << run.err;
    EXPECT_EQ(file_tree(config.path()), before);
  }
  SCOPED_TRACE("a file that reads");
  TempDir config;
  const std::filesystem::path keyfile = config.path() / "glib-2.0/settings/keyfile";
  write_file(keyfile, "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
  const ChildRun run = run_child({build_program("VESK_APP_HELPER"), "desktop-key"},
                                 {.env = {{"XDG_CONFIG_HOME", config.path().string()}}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "protected no\nwritten yes\n") << run.err;
  const std::string after = read_file(keyfile);
  EXPECT_NE(after.find("color-scheme='prefer-dark'"), std::string::npos) << after;
  EXPECT_NE(after.find("custom-keybindings=["), std::string::npos) << after;
}

TEST_F(MainWindowTest, AWindowClosedBeforeTheIdleStepBuildsNothing) {
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  MainWindow* window = shown_window();
  ASSERT_NE(window, nullptr);
  gtk_window_destroy(GTK_WINDOW(window));
  // The idle step has run once the context is drained.
  drain();
  // A built General page would have logged its warning, failing the test.
  EXPECT_EQ(logged_texts(G_LOG_LEVEL_DEBUG),
            std::vector<std::string>{"main window closed before its pages were built: general_nav "
                                     "is gone"});
}

TEST(Breakpoint, MatchesUpTo600SpScaledByTheTextDpi) {
  struct Case {
    int width, dpi;
    bool matches;
  };
  const Case cases[] = {
      {600, 98304, true},    {601, 98304, false}, {360, 98304, true}, {1200, 196608, true},
      {1201, 196608, false}, {600, 98303, false}, {600, 0, true},     {601, -1, false},
      {450, 73728, true},    {451, 73728, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(breakpoint_matches(c.width, 600, c.dpi), c.matches)
        << c.width << " px at dpi " << c.dpi;
}

class BreakpointTest : public MainWindowTest {
protected:
  static int content_width(MainWindow* window) {
    return gtk_widget_get_width(GTK_WIDGET(part(window, "breakpoint_bin")));
  }

  // Whether the window whose content is `width` wide shows the narrow
  // layout, checking that both halves agree. The window's frame (the
  // resize border without a compositor) is measured first.
  bool narrow_at(int width) {
    MainWindow* probe = main_window_new(app());
    EXPECT_TRUE(present_and_wait(GTK_WINDOW(probe)));
    const int frame = 900 - content_width(probe);
    gtk_window_destroy(GTK_WINDOW(probe));
    MainWindow* window = main_window_new(app());
    gtk_window_set_default_size(GTK_WINDOW(window), width + frame, 500);
    EXPECT_TRUE(present_and_wait(GTK_WINDOW(window)));
    EXPECT_TRUE(iterate_until([&] { return content_width(window) == width; }))
        << content_width(window);
    drain();
    EXPECT_EQ(content_width(window), width);
    const bool narrow = is_narrow(window);
    gtk_window_destroy(GTK_WINDOW(window));
    return narrow;
  }

  // Whether the bottom switcher bar shows (what is_narrow checks, quietly).
  static bool revealed(MainWindow* window) {
    return adw_view_switcher_bar_get_reveal(main_window_get_view_switcher_bar(window));
  }

  static bool is_narrow(MainWindow* window) {
    const bool revealed =
        adw_view_switcher_bar_get_reveal(main_window_get_view_switcher_bar(window));
    GtkWidget* title = adw_header_bar_get_title_widget(ADW_HEADER_BAR(part(window, "header_bar")));
    const bool switcher_on_top = title == GTK_WIDGET(part(window, "view_switcher"));
    EXPECT_NE(switcher_on_top, revealed) << "the switcher is in exactly one of the two bars";
    // Without the switcher, the header bar shows the window's title.
    if (!switcher_on_top) {
      EXPECT_NE(title, nullptr);
    }
    return revealed;
  }
};

TEST_F(BreakpointTest, TheSwitcherMovesToTheBottomAt600PxAndBack) {
  EXPECT_TRUE(narrow_at(600));
  EXPECT_FALSE(narrow_at(601));

  MainWindow* window = main_window_new(app());
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  EXPECT_FALSE(is_narrow(window));
  GtkSettings* settings = gtk_settings_get_default();
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  g_object_set(settings, "gtk-xft-dpi", 2 * 98304, nullptr);
  EXPECT_TRUE(iterate_until([&] { return revealed(window); }));
  drain();
  EXPECT_GT(content_width(window), 601);
  EXPECT_TRUE(is_narrow(window)) << "about 900 px are 450 sp at twice the text size";
  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
  EXPECT_TRUE(iterate_until([&] { return !revealed(window); }));
  drain();
  EXPECT_FALSE(is_narrow(window));
}

TEST_F(BreakpointTest, AWideWindowShrinksIntoTheNarrowLayout) {
  MainWindow* window = main_window_new(app());
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  ASSERT_FALSE(is_narrow(window));
  // Wider than 600 px, the switcher in the header bar needs more than the
  // window's minimum: the window must still get narrower.
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 500);
  EXPECT_TRUE(iterate_until([&] { return content_width(window) < 420 && revealed(window); }));
  drain();
  EXPECT_LT(content_width(window), 420);
  EXPECT_TRUE(is_narrow(window));
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  EXPECT_TRUE(iterate_until([&] { return !revealed(window); }));
  drain();
  EXPECT_FALSE(is_narrow(window));
}

// A tab of many rows, each with a button, as the General and Model tabs
// are: its last rows lie at the tab's foot once it is scrolled down.
NavigationPage* long_page() {
  GtkWidget* page = adw_preferences_page_new();
  GtkWidget* group = adw_preferences_group_new();
  for (int i = 1; i <= 24; ++i) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row),
                                  ("Setting " + std::to_string(i)).c_str());
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), gtk_button_new_with_label("Change"));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
  }
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  return navigation_page_new(page, "General");
}

// The General tab when the settings cannot be read, its Details shown.
// It logs why (the test expects it once).
NavigationPage* unavailable_page() {
  StatusPage* page = build_settings_unavailable_page(
      "GSettings schema com.halvaren.Vesk.Dictation is unavailable. The "
      "com.halvaren.Vesk.Dictation schema is not installed. Reinstall the vesk-config "
      "package, then restart Vesk Settings.");
  g_signal_emit_by_name(status_page_get_details_button(page), "clicked");
  return VESK_NAVIGATION_PAGE(page);
}

// Scrolls every scrolled window under `root` to its end, where a toast
// would lie over the last lines.
void scroll_to_the_end(GtkWidget* root) {
  for (GtkWidget* scrolled : find_widgets(root, [](GtkWidget* widget) {
         return GTK_IS_SCROLLED_WINDOW(widget) && gtk_widget_get_mapped(widget);
       })) {
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
  }
}

// The last control of `root`'s scrolled content that takes the focus.
GtkWidget* last_control(GtkWidget* root) {
  const std::vector<GtkWidget*> controls = find_widgets(root, [](GtkWidget* widget) {
    return gtk_widget_get_mapped(widget) && gtk_widget_get_focusable(widget) &&
           GTK_IS_BUTTON(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
  });
  return controls.empty() ? nullptr : controls.back();
}

// Whether `widget` shows whole within the scrolled window around it.
bool shows_whole(GtkWidget* widget) {
  GtkWidget* scrolled = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
  graphene_rect_t bounds;
  return scrolled && gtk_widget_compute_bounds(widget, scrolled, &bounds) && bounds.origin.y >= 0 &&
         bounds.origin.y + bounds.size.height <= gtk_widget_get_height(scrolled);
}

// A failure's toast, wide and narrow, at the text scales 1 and 1.5, over a
// tab scrolled to its end: the control the user is on stays in view, and
// the toast leaves every row, button and line of the tab in view (the tab
// keeps the room above the toast and scrolls within it), and in the narrow
// layout the bar that switches the tabs as well.
TEST_F(BreakpointTest, AToastLeavesEveryControlAndLineOfTheTabInView) {
  const struct {
    const char* name;
    NavigationPage* (*page)();
  } tabs[] = {{"a long tab", long_page}, {"the settings-unavailable page", unavailable_page}};
  expect_log(G_LOG_LEVEL_WARNING, "settings unavailable: *");
  GtkSettings* settings = gtk_settings_get_default();
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  for (const auto& tab : tabs)
    for (const int width : {900, 360})
      for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(std::string(tab.name) + " at " + std::to_string(width) + " px, text scale " +
                     std::to_string(scale));
        g_object_set(settings, "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale), nullptr);
        MainWindow* window = main_window_new(app());
        gtk_window_set_default_size(GTK_WINDOW(window), width, 600);
        navigation_view_replace(main_window_get_general_nav(window), {tab.page()});
        ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
        // The user is on the tab's last button, at its foot.
        scroll_to_the_end(GTK_WIDGET(window));
        settle();
        GtkWidget* control = last_control(GTK_WIDGET(window));
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(gtk_widget_grab_focus(control));
        settle();
        ASSERT_TRUE(shows_whole(control));
        vesk::show_failure_toast(
            main_window_get_overlay(window), GTK_WINDOW(window),
            {"Installing the speech-to-text model failed", "summary", "details"});
        // The toast, once shown whole.
        ASSERT_TRUE(iterate_until([&] {
          GtkWidget* toast = find_widget(GTK_WIDGET(window), is_toast_widget);
          GtkWidget* shown = toast ? gtk_widget_get_ancestor(toast, GTK_TYPE_REVEALER) : nullptr;
          return shown && gtk_revealer_get_child_revealed(GTK_REVEALER(shown));
        }));
        settle();
        EXPECT_TRUE(shows_whole(control)) << "the toast's room hid the control the user is on";
        scroll_to_the_end(GTK_WIDGET(window));
        settle();
        EXPECT_EQ(revealed(window), width < 600 || scale > 1);
        EXPECT_THAT(widgets_under_toasts(GTK_WIDGET(window)), ::testing::IsEmpty());
        int minimum = 0;
        gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr,
                           nullptr, nullptr);
        EXPECT_LE(minimum, width) << "the window asks for more than the screen has";
        shoot_each_scheme(GTK_WIDGET(window),
                          std::string("main-window-") +
                              (tab.page == long_page ? "long-tab" : "settings-unavailable") + "-" +
                              std::to_string(width) + (scale > 1 ? "-large-text" : "-normal-text"));
        if (revealed(window)) {
          // The bar shows whole, below the toast.
          graphene_rect_t bar;
          ASSERT_TRUE(gtk_widget_compute_bounds(
              GTK_WIDGET(main_window_get_view_switcher_bar(window)), GTK_WIDGET(window), &bar));
          EXPECT_GT(bar.size.height, 0);
          EXPECT_LE(bar.origin.y + bar.size.height, gtk_widget_get_height(GTK_WIDGET(window)));
        }
        gtk_window_destroy(GTK_WINDOW(window));
        settle();
      }
  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
}

// What the window asked of its model views controller.
struct ControllerRecord {
  int backend_refreshes = 0;
  std::vector<std::int64_t> focus_times;
  std::vector<std::pair<std::string, GtkWindow*>> setups;
  std::vector<GtkWindow*> reports;
  int cancels = 0;
  Ref<GSimpleAction> setup_action;  // the last one run_setup_action was given
  Ref<GSimpleAction> report_action; // the last one report_issue was given
};

class RecordingController final : public ModelViewsController {
public:
  explicit RecordingController(std::shared_ptr<ControllerRecord> record)
      : record_(std::move(record)) {}
  void request_backend_refresh() override { ++record_->backend_refreshes; }
  void refresh_backend_on_focus(std::int64_t now) override { record_->focus_times.push_back(now); }
  void run_setup_action(GSimpleAction* action, GtkWindow* window) override {
    record_->setups.emplace_back(g_action_get_name(G_ACTION(action)), window);
    record_->setup_action = retain(action);
  }
  void report_issue(GSimpleAction* action, GtkWindow* window) override {
    record_->reports.push_back(window);
    record_->report_action = retain(action);
  }
  void cancel_pending_work() override { ++record_->cancels; }

private:
  std::shared_ptr<ControllerRecord> record_;
};

// A Model page with the "backend.refresh" action the Model tab installs.
NavigationPage* backend_test_page(int* refreshes) {
  NavigationPage* page = navigation_page_new(gtk_label_new("model"), "Model");
  Ref<GSimpleActionGroup> group = adopt(g_simple_action_group_new());
  Ref<GSimpleAction> refresh = adopt(g_simple_action_new("refresh", nullptr));
  g_signal_connect(refresh.get(), "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, int* count) { ++*count; }), refreshes);
  g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(refresh.get()));
  gtk_widget_insert_action_group(GTK_WIDGET(page), "backend", G_ACTION_GROUP(group.get()));
  return page;
}

TEST_F(MainWindowTest, TheWindowActionsReachTheControllerByTab) {
  auto record = std::make_shared<ControllerRecord>();
  MainWindow* window = main_window_new(app());
  int page_refreshes = 0;
  navigation_view_replace(main_window_get_backend_nav(window),
                          {backend_test_page(&page_refreshes)});
  main_window_set_controller(window, std::make_shared<RecordingController>(record));
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  AdwViewStack* stack = main_window_get_view_stack(window);

  struct Case {
    const char* tab;
    int page_refreshes;
    int backend_refreshes;
  };
  for (const Case& c : {Case{"general", 0, 0}, Case{"model", 1, 0}, Case{"diagnostics", 1, 1}}) {
    SCOPED_TRACE(c.tab);
    adw_view_stack_set_visible_child_name(stack, c.tab);
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), "win.refresh", nullptr));
    EXPECT_EQ(page_refreshes, c.page_refreshes);
    EXPECT_EQ(record->backend_refreshes, c.backend_refreshes);
  }
  // Ctrl+R reaches win.refresh as the application's accelerator names it.
  Ref<GtkShortcutAction> accelerator = adopt(gtk_named_action_new("win.refresh"));
  EXPECT_TRUE(gtk_shortcut_action_activate(accelerator, GTK_SHORTCUT_ACTION_EXCLUSIVE,
                                           GTK_WIDGET(window), nullptr));
  EXPECT_EQ(record->backend_refreshes, 2);
  // The Model tab without a page: nothing to refresh.
  adw_view_stack_set_visible_child_name(stack, "model");
  navigation_view_replace(main_window_get_backend_nav(window), {});
  gtk_widget_activate_action(GTK_WIDGET(window), "win.refresh", nullptr);
  EXPECT_EQ(page_refreshes, 1);

  gtk_widget_activate_action(GTK_WIDGET(window), "win.setup", nullptr);
  gtk_widget_activate_action(GTK_WIDGET(window), "win.report-issue", nullptr);
  ASSERT_EQ(record->setups.size(), 1u);
  EXPECT_EQ(record->setups[0], std::make_pair(std::string("setup"), GTK_WINDOW(window)));
  EXPECT_EQ(record->reports, std::vector<GtkWindow*>{GTK_WINDOW(window)});

  // The controller's set-up action disables win.setup while its wizard is
  // open, and its issue report win.report-issue while it gathers; each only
  // its own.
  const struct {
    const char* action;
    const char* other;
    Ref<GSimpleAction> state;
    std::function<std::size_t()> runs;
  } held[] = {
      {"win.setup", "win.report-issue", record->setup_action,
       [&] { return record->setups.size(); }},
      {"win.report-issue", "win.setup", record->report_action,
       [&] { return record->reports.size(); }},
  };
  for (const auto& h : held) {
    SCOPED_TRACE(h.action);
    ASSERT_TRUE(h.state);
    g_simple_action_set_enabled(h.state, FALSE);
    EXPECT_FALSE(action_enabled(window, h.action));
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), h.action, nullptr));
    EXPECT_EQ(h.runs(), 1u) << "a disabled action runs nothing";
    EXPECT_TRUE(action_enabled(window, "win.refresh"));
    EXPECT_TRUE(action_enabled(window, h.other));
    g_simple_action_set_enabled(h.state, TRUE);
    EXPECT_TRUE(action_enabled(window, h.action));
  }
}

// Answers nothing until `gate` opens: a report's gathering stays under way.
Task<std::optional<SystemFacts>> facts_after(TaskGate gate) {
  co_await gate.pass();
  co_return std::nullopt;
}

// The real window's General tab telling the command to bind by hand (the
// harness's desktop has no shortcut service), and an issue report under
// way, held while it gathers the system's facts: its menu item stays off
// until it ends, and closing the window meanwhile ends it silently. With
// VESK_SHOTS_DIR set, screenshots of each for a person to look at, the
// menu's too.
TEST_F(MainWindowTest, AReportUnderWayKeepsItsMenuItemOffUntilTheWindowCloses) {
  const char* shots = std::getenv("VESK_SHOTS_DIR");
  const TaskGate gathered;
  StartupHooks hooks;
  hooks.build_window_adapters = [this] { return probe_machine_adapters(machine); };
  hooks.window_facts.system = [gathered] { return facts_after(gathered); };
  set_startup_hooks(G_APPLICATION(app()), std::move(hooks));
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  MainWindow* window = shown_window();
  ASSERT_NE(window, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  ASSERT_TRUE(iterate_until([&] {
    NavigationPage* page = navigation_view_get_visible_page(main_window_get_general_nav(window));
    return VESK_IS_VESK_PAGE(page) && gtk_widget_get_mapped(GTK_WIDGET(
                                          vesk_page_shortcut_command(VESK_VESK_PAGE(page)).get()));
  }));
  ASSERT_TRUE(iterate_until([&] { return action_enabled(window, "win.report-issue"); }));
  shoot_each_look(GTK_WINDOW(window), "main-general-shortcut-command");

  EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), "win.report-issue", nullptr));
  EXPECT_FALSE(action_enabled(window, "win.report-issue"));
  shoot_each_look(GTK_WINDOW(window), "main-report-gathering");
  GtkMenuButton* menu = GTK_MENU_BUTTON(main_window_get_template_object(window, "menu_button"));
  for (const int width : {900, 360}) {
    if (!shots || !*shots)
      break;
    gtk_window_set_default_size(GTK_WINDOW(window), width, 600);
    settle(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
    gtk_menu_button_popup(menu);
    for (const bool dark : {false, true}) {
      adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                         dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                              : ADW_COLOR_SCHEME_FORCE_LIGHT);
      settle(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
      save_screenshot(GTK_WIDGET(gtk_menu_button_get_popover(menu)),
                      std::filesystem::path(shots) /
                          ("main-report-menu-busy-" + std::to_string(width) +
                           (dark ? "-dark" : "-light") + ".png"));
    }
    gtk_menu_button_popdown(menu);
  }
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
  EXPECT_FALSE(action_enabled(window, "win.report-issue")) << "the report ended while held";

  // Closed while the report gathers, the window ends it silently.
  WeakRef<MainWindow> weak(window);
  gtk_window_close(GTK_WINDOW(window));
  gathered.open();
  EXPECT_TRUE(iterate_until([&] { return !weak.get(); }));
}

Task<std::optional<SystemFacts>> sample_system() {
  co_return everything_collected().system;
}

Task<std::optional<PerformanceFacts>> sample_performance() {
  co_return everything_collected().performance;
}

// The widget `window`'s header bar shows as its title while the window is
// narrow, and the label in it.
GtkLabel* narrow_title_label(MainWindow* window) {
  GtkWidget* title = adw_header_bar_get_title_widget(ADW_HEADER_BAR(part(window, "header_bar")));
  GtkWidget* label =
      title ? find_widget(title, [](GtkWidget* w) { return GTK_IS_LABEL(w); }) : nullptr;
  return label ? GTK_LABEL(label) : nullptr;
}

// Scrolls the page around `widget` so that it is at the top.
void scroll_to(GtkWidget* widget) {
  GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
  graphene_point_t top;
  const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  if (scroller &&
      gtk_widget_compute_point(widget, gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller)),
                               &origin, &top))
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)),
                             top.y);
  settle();
}

// The real window's three tabs, 900 and 360 px wide at the text scales 1
// and 1.5, as a phone's screen and the desktop's large text lay them out:
// nothing past the window's edge, and no label cut short or broken inside
// a word or at its hyphen: the model rows' names and taglines beside or
// under their "Best for" pill and languages button, the settings' titles
// beside their values, the command to bind (the harness's desktop has no
// shortcut service) broken only at its own separators, and the narrow
// window's title, on one line where its bar has room. With VESK_SHOTS_DIR
// set, each tab is written there too, light and dark, the General tab at
// its top and at its model rows.
TEST_F(MainWindowTest, EachTabFitsANarrowWindowAndALargeTextWithEveryWordWhole) {
  StartupHooks hooks;
  hooks.build_window_adapters = [this] { return probe_machine_adapters(machine); };
  // The report of a fixed machine, not of the one the test runs on.
  hooks.window_facts = {sample_system, sample_performance};
  set_startup_hooks(G_APPLICATION(app()), std::move(hooks));
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  MainWindow* window = shown_window();
  ASSERT_NE(window, nullptr);
  // The General tab with the user's language read (the pill shows) and the
  // connected model's page on the Model tab.
  VeskPage* general = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    NavigationPage* page = navigation_view_get_visible_page(main_window_get_general_nav(window));
    general = VESK_IS_VESK_PAGE(page) ? VESK_VESK_PAGE(page) : nullptr;
    return general &&
           find_widget(GTK_WIDGET(vesk_page_model_group(general).get()),
                       [](GtkWidget* w) {
                         return gtk_widget_has_css_class(w, "recommended-pill") &&
                                gtk_widget_get_visible(w);
                       }) &&
           VESK_IS_BACKEND_PAGE(
               navigation_view_get_visible_page(main_window_get_backend_nav(window)));
  }));
  GtkWidget* model_group = GTK_WIDGET(vesk_page_model_group(general).get());
  for (const int width : {900, 360})
    for (const double scale : {1.0, 1.5}) {
      const std::string layout = layout_name(width, scale);
      SCOPED_TRACE(layout);
      const TextScale text_scale(scale);
      gtk_window_set_default_size(GTK_WINDOW(window), width, 640);
      settle();
      ASSERT_LE(gtk_widget_get_width(GTK_WIDGET(window)), width);
      for (const char* tab : {"general", "model", "diagnostics"}) {
        SCOPED_TRACE(tab);
        adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), tab);
        settle();
        EXPECT_THAT(layout_faults(GTK_WIDGET(window)), IsEmpty());
        shoot_light_and_dark(GTK_WIDGET(window), std::string("main-") + tab + "-" + layout);
        if (std::string_view(tab) == "general") {
          scroll_to(model_group);
          shoot_light_and_dark(GTK_WIDGET(window), "main-general-models-" + layout);
          scroll_to(GTK_WIDGET(vesk_page_shortcut_group(general).get()));
        }
      }
      adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "general");
      if (width == 360 && scale == 1.0) {
        GtkLabel* title = narrow_title_label(window);
        EXPECT_NE(title, nullptr) << "the narrow window's bar shows no title";
        if (title) {
          EXPECT_STREQ(gtk_label_get_text(title), "Vesk Settings");
          EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(title)), 1)
              << "the title wraps where its bar has room for it";
        }
      }
    }
  WeakRef<MainWindow> weak(window);
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(iterate_until([&] { return !weak.get(); }));
}

TEST_F(MainWindowTest, BecomingActiveRefreshesWithTheMonotonicTime) {
  auto record = std::make_shared<ControllerRecord>();
  MainWindow* window = main_window_new(app());
  main_window_set_controller(window, std::make_shared<RecordingController>(record));
  const std::int64_t before = g_get_monotonic_time();
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }))
      << "the window never became active";
  EXPECT_TRUE(iterate_until([&] { return !record->focus_times.empty(); }));
  drain();
  const std::int64_t after = g_get_monotonic_time();
  ASSERT_EQ(record->focus_times.size(), 1u);
  EXPECT_GE(record->focus_times[0], before);
  EXPECT_LE(record->focus_times[0], after);

  // Losing the focus asks nothing.
  GtkWidget* other = gtk_window_new();
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(other)));
  ASSERT_TRUE(iterate_until([&] { return !gtk_window_is_active(GTK_WINDOW(window)); }));
  drain();
  EXPECT_EQ(record->focus_times.size(), 1u);
}

TEST_F(MainWindowTest, ClosingCancelsTheModelTabsWorkAndClosesAtOnce) {
  auto record = std::make_shared<ControllerRecord>();
  MainWindow* window = main_window_new(app());
  auto controller = std::make_shared<RecordingController>(record);
  main_window_set_controller(window, controller);
  std::weak_ptr<ModelViewsController> weak_controller = controller;
  controller.reset();
  EXPECT_FALSE(weak_controller.expired()) << "the window holds the controller";
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  WeakRef<MainWindow> weak(window);
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_EQ(record->cancels, 1);
  EXPECT_EQ(gtk_application_get_windows(app()), nullptr) << "closed without waiting";
  EXPECT_TRUE(iterate_until([&] { return !weak.get(); }));
  EXPECT_TRUE(weak_controller.expired()) << "the controller goes with the window";
}

TEST_F(MainWindowTest, TheHandlersDoNothingOnceTheControllerIsGone) {
  auto record = std::make_shared<ControllerRecord>();
  MainWindow* window = main_window_new(app());
  int page_refreshes = 0;
  navigation_view_replace(main_window_get_backend_nav(window),
                          {backend_test_page(&page_refreshes)});
  auto controller = std::make_shared<RecordingController>(record);
  std::weak_ptr<ModelViewsController> weak_controller = controller;
  main_window_set_controller(window, std::move(controller));
  main_window_set_controller(window, nullptr);
  EXPECT_TRUE(weak_controller.expired()) << "the window let go of it";
  for (const char* action : window_actions)
    EXPECT_FALSE(action_enabled(window, action)) << action;
  for (const char* tab : {"model", "diagnostics"}) {
    adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), tab);
    gtk_widget_activate_action(GTK_WIDGET(window), "win.refresh", nullptr);
  }
  gtk_widget_activate_action(GTK_WIDGET(window), "win.setup", nullptr);
  gtk_widget_activate_action(GTK_WIDGET(window), "win.report-issue", nullptr);
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  // Becoming active would refresh through a live controller.
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  drain();
  EXPECT_EQ(page_refreshes, 0);
  EXPECT_EQ(record->backend_refreshes, 0);
  EXPECT_TRUE(record->setups.empty());
  EXPECT_TRUE(record->reports.empty());
  EXPECT_TRUE(record->focus_times.empty());
}

} // namespace
} // namespace vesk::test
