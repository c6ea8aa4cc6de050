// The accessibility probe: the About and Diagnostics tab's accessible texts
// and keyboard traversal, the main window's narrow layout, its answer to the
// desktop's high-contrast and reduced-motion wishes, its main menu, About,
// and the close and quit accelerators. It changes the session's
// "high-contrast" key and "gtk-enable-animations" for one check each and
// puts them back.
#include "probes/probe_modes.hpp"

#include "ui/appearance.hpp"
#include "app/application.hpp"
#include "platform-core/product.hpp"
#include "platform-core/debug_format.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "platform/gnome/settings_access.hpp"
#include "ui/diagnostics_page.hpp"
#include "app/main_window.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"

#include <adwaita.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

constexpr std::string_view accessibility_probe_name = "accessibility";
constexpr const char* diagnostics_template = "/com/halvaren/Vesk/Config/ui/diagnostics-page.ui";
constexpr const char* a11y_schema = "org.gnome.desktop.a11y.interface";
constexpr const char* high_contrast_key = "high-contrast";

// The texts the compiled template must carry, once translatable markers
// are written one way.
constexpr const char* required_metadata[] = {
    R"(<property name="label" translatable="yes">Refresh diagnostics</property>)",
    R"(<property name="label" translatable="yes">Copy diagnostics</property>)",
    R"(<property name="label" translatable="yes">Diagnostic report</property>)",
    R"(<property name="description" translatable="yes">Check this computer, Vesk and every model again.</property>)",
};

const std::vector<std::string> expected_menu = {"win.setup", "win.report-issue", "app.about"};

struct AcceleratorPair {
  const char* accelerator;
  const char* action;
};
constexpr AcceleratorPair accelerator_pairs[] = {
    {"<Control>w", "window.close"},
    {"<Control>q", "app.quit"},
};

// The template as the resource bundle holds it; empty when it is missing
// or not UTF-8.
std::string read_template_text() {
  GBytes* bytes =
      g_resources_lookup_data(diagnostics_template, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes)
    return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text = data ? std::string(data, size) : std::string();
  g_bytes_unref(bytes);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return {};
  return text;
}

std::string normalise_translatable(std::string text) {
  constexpr std::string_view from = R"(translatable="true")";
  constexpr std::string_view to = R"(translatable="yes")";
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to);
  return text;
}

bool is_primary_menu_button(GtkWidget* widget) {
  return GTK_IS_MENU_BUTTON(widget) && gtk_menu_button_get_primary(GTK_MENU_BUTTON(widget));
}

GMenuModel* menu_button_model(GtkMenuButton* button) {
  return gtk_menu_button_get_menu_model(button);
}

std::vector<std::string> collect_menu_items(GMenuModel* menu) {
  return collect_menu_actions(menu);
}

// The window's dialog when it is About with this program's version and icon.
Ref<GtkWindow> about_dialog_if_current(Ref<GtkWindow> dialog) {
  if (!dialog || !ADW_IS_ABOUT_WINDOW(dialog.get()))
    return {};
  AdwAboutWindow* about = ADW_ABOUT_WINDOW(dialog.get());
  if (g_strcmp0(adw_about_window_get_version(about), VESK_VERSION) != 0 ||
      g_strcmp0(adw_about_window_get_application_icon(about), application_id) != 0)
    return {};
  return dialog;
}

void wait_for_view_switcher_bar_reveal(MainWindow* window) {
  AdwViewSwitcherBar* bar = main_window_get_view_switcher_bar(window);
  iterate_until([bar] { return adw_view_switcher_bar_get_reveal(bar); });
}

bool window_has_class(GtkWindow* window, const char* name) {
  return gtk_widget_has_css_class(GTK_WIDGET(window), name);
}

// The accessibility schema from the default source, or none when the
// session has no such schema (g_settings_new would stop the program).
Ref<GSettings> open_a11y_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, a11y_schema, TRUE) : nullptr;
  if (!schema)
    return {};
  const bool has_key = g_settings_schema_has_key(schema, high_contrast_key);
  g_settings_schema_unref(schema);
  if (!has_key)
    return {};
  return adopt(g_settings_new(a11y_schema));
}

// False when the key is locked or the write did not land (a refused write,
// or a settings file that could not take it).
bool write_high_contrast(GSettings* settings, bool value) {
  if (!g_settings_is_writable(settings, high_contrast_key))
    return false;
  const bool written =
      write_value(settings, high_contrast_key, g_variant_new_boolean(value)).has_value();
  g_settings_sync();
  return written;
}

// What the user had set for the key: their own value, or none when the key
// was at its default, which is then put back as a reset rather than as a
// value of the user's that equals the default.
struct RememberedKey {
  Ref<GVariant> user_value;
};

RememberedKey remember_high_contrast(GSettings* settings) {
  return {adopt(g_settings_get_user_value(settings, high_contrast_key))};
}

// False as write_high_contrast; a reset the settings file could not take
// counts, though GSettings tells nothing of it.
bool restore_high_contrast(GSettings* settings, const RememberedKey& remembered) {
  if (!g_settings_is_writable(settings, high_contrast_key))
    return false;
  const bool restored =
      put_back_key(settings, high_contrast_key, remembered.user_value).has_value();
  g_settings_sync();
  return restored;
}

int check_template_metadata() {
  const std::string text = normalise_translatable(read_template_text());
  for (const char* line : required_metadata)
    if (text.find(line) == std::string::npos)
      return fail_probe("compiled diagnostics template is missing accessibility metadata");
  write_probe_line("template-metadata", "verified");
  return 0;
}

int check_keyboard_traversal(MainWindow* window, DiagnosticsPage* page) {
  navigation_view_replace(main_window_get_diagnostics_nav(window), {VESK_NAVIGATION_PAGE(page)});
  adw_view_stack_set_visible_child_name(main_window_get_view_stack(window), "diagnostics");
  install_appearance(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
  GtkWidget* refresh = GTK_WIDGET(diagnostics_page_get_refresh_button(page));
  GtkWidget* copy = GTK_WIDGET(diagnostics_page_get_copy_button(page));
  GtkWidget* report = GTK_WIDGET(diagnostics_page_get_report_view(page));
  iterate_until([refresh] { return gtk_widget_get_mapped(refresh); });
  const bool grabbed = gtk_widget_grab_focus(refresh);
  const bool focused = gtk_root_get_focus(GTK_ROOT(window)) == refresh;
  const bool moved = focused && gtk_widget_child_focus(GTK_WIDGET(page), GTK_DIR_TAB_FORWARD);
  if (!grabbed || !focused || !moved)
    return fail_probe("diagnostics controls are not keyboard traversable");
  settle_within(probe_pump_limit);
  GtkWidget* now = gtk_root_get_focus(GTK_ROOT(window));
  if (now != copy && now != report)
    return fail_probe("tab traversal did not reach another diagnostics control");
  write_probe_line("keyboard-traversal", "verified");
  return 0;
}

int check_narrow_layout(MainWindow* window) {
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 500);
  gtk_window_present(GTK_WINDOW(window));
  wait_for_view_switcher_bar_reveal(window);
  if (!adw_view_switcher_bar_get_reveal(main_window_get_view_switcher_bar(window)))
    return fail_probe("view switcher did not collapse below the 600sp breakpoint");
  write_probe_line("narrow-layout", "collapsed");
  return 0;
}

int check_high_contrast(MainWindow* window, GSettings* settings) {
  const RememberedKey remembered = remember_high_contrast(settings);
  if (!write_high_contrast(settings, true))
    return fail_probe("could not enable the high-contrast test preference");
  // The preference may come back through the settings portal, from another
  // process.
  const bool shown = iterate_until([&] {
    return current_appearance().high_contrast &&
           window_has_class(GTK_WINDOW(window), "high-contrast");
  });
  const bool has_class = window_has_class(GTK_WINDOW(window), "high-contrast");
  if (shown) {
    write_probe_line("high-contrast", "verified");
    if (!restore_high_contrast(settings, remembered))
      return fail_probe("could not restore the high-contrast test preference");
    return 0;
  }
  const bool setting = g_settings_get_boolean(settings, high_contrast_key);
  const bool style = adw_style_manager_get_high_contrast(adw_style_manager_get_default());
  // Its result is not examined: the check has failed already.
  static_cast<void>(restore_high_contrast(settings, remembered));
  return fail_probe("high-contrast preference did not update the production window (setting=" +
                    debug_repr(setting) + ", style=" + debug_repr(style) +
                    ", class=" + debug_repr(has_class) + ")");
}

int check_reduced_motion(MainWindow* window) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) {
    std::fputs("the accessibility probe has no toolkit settings\n", stderr);
    std::abort();
  }
  gboolean remembered = TRUE;
  g_object_get(settings, "gtk-enable-animations", &remembered, nullptr);
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
  settle_within(probe_pump_limit);
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  settle_within(probe_pump_limit);
  const bool reduced = window_has_class(GTK_WINDOW(window), "reduced-motion");
  g_object_set(settings, "gtk-enable-animations", remembered, nullptr);
  if (!reduced)
    return fail_probe("reduced-motion preference did not update the production window");
  write_probe_line("reduced-motion", "verified");
  settle_within(probe_pump_limit);
  return 0;
}

int check_appearance_policy(MainWindow* window) {
  const AppearanceFlags wishes = current_appearance();
  const bool applied =
      wishes.reduced_motion == window_has_class(GTK_WINDOW(window), "reduced-motion") &&
      wishes.high_contrast == window_has_class(GTK_WINDOW(window), "high-contrast") &&
      adw_style_manager_get_color_scheme(adw_style_manager_get_default()) ==
          ADW_COLOR_SCHEME_DEFAULT;
  if (!applied)
    return fail_probe("system appearance policy was not applied to the production window");
  write_probe_line("appearance-policy", "applied");
  return 0;
}

int check_main_menu(AdwApplication* application, MainWindow* window) {
  Ref<GtkWidget> found = retain(find_widget(GTK_WIDGET(window), is_primary_menu_button));
  std::vector<std::string> items;
  if (found && GTK_IS_MENU_BUTTON(found.get()))
    if (GMenuModel* menu = menu_button_model(GTK_MENU_BUTTON(found.get())))
      items = collect_menu_items(menu);
  if (items != expected_menu)
    return fail_probe("the main menu offers " + debug_repr(items));
  g_action_group_activate_action(G_ACTION_GROUP(application), "about", nullptr);
  settle_within(probe_pump_limit);
  Ref<GtkWindow> about = about_dialog_if_current(window_visible_dialog(GTK_WINDOW(window)));
  if (!about)
    return fail_probe("About did not open over the window with this version and icon");
  gtk_window_close(about);
  settle_within(probe_pump_limit);
  write_probe_line("main-menu", "setup, report-issue and about");
  return 0;
}

int check_close_accelerator(AdwApplication* application) {
  for (const AcceleratorPair& pair : accelerator_pairs) {
    StrvPtr actions(
        gtk_application_get_actions_for_accel(GTK_APPLICATION(application), pair.accelerator));
    bool bound = false;
    for (char** action = actions.get(); action && *action; ++action)
      bound = bound || std::string_view(*action) == pair.action;
    if (!bound)
      return fail_probe(std::string(pair.accelerator) + " does not activate " + pair.action);
  }
  write_probe_line("close-accelerator", "bound");
  return 0;
}

int check_quit_accelerator(AdwApplication* application, MainWindow* window) {
  bool close_requested = false;
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer ran) -> gboolean {
                     *static_cast<bool*>(ran) = true;
                     return FALSE;
                   }),
                   &close_requested);
  g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr);
  settle_within(probe_pump_limit);
  if (!close_requested || gtk_application_get_windows(GTK_APPLICATION(application)))
    return fail_probe("quitting did not close the window through its close request");
  write_probe_line("quit-accelerator", "closes windows");
  return 0;
}

} // namespace

int run_accessibility_probe() {
  ensure_ui_resources();
  if (!gtk_init_check())
    return fail_probe(probe_gtk_failure(accessibility_probe_name, probe_display_error()));
  adw_init();
  // The high-contrast check turns the desktop's key on: without the schema
  // the session cannot pass it, and the checks before it would say nothing
  // of why.
  Ref<GSettings> a11y = open_a11y_settings();
  if (!a11y)
    return fail_probe(std::string("the probe finds no accessibility schema ") + a11y_schema +
                      " with its " + high_contrast_key + " key (gsettings-desktop-schemas)");
  Ref<AdwApplication> application = build_probe_application();

  MainWindow* window = main_window_new(GTK_APPLICATION(application.get()));
  // The window stays GTK's until it is closed; the probe holds it too, so
  // that its close can be checked on the object itself.
  Ref<MainWindow> held = retain(window);
  Ref<DiagnosticsPage> page =
      adopt(VESK_DIAGNOSTICS_PAGE(g_object_ref_sink(diagnostics_page_new())));

  if (int status = check_template_metadata())
    return status;
  if (int status = check_keyboard_traversal(window, page))
    return status;
  if (int status = check_narrow_layout(window))
    return status;
  if (int status = check_high_contrast(window, a11y))
    return status;
  if (int status = check_reduced_motion(window))
    return status;
  if (int status = check_appearance_policy(window))
    return status;
  if (int status = check_main_menu(application, window))
    return status;
  if (int status = check_close_accelerator(application))
    return status;
  return check_quit_accelerator(application, window);
}

} // namespace vesk
