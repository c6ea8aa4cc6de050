// The template probe: the composite templates are in the resource bundle,
// every window class builds with the template children the program takes
// from it bound, and three details hold: the backend page's title reaches
// its preferences page, the shortcut step holds no room for absent key caps
// and keeps its column's height, and the failure dialog keeps its details
// and never wraps a plug name at its hyphen. It writes no settings.
#include "probes/probe_modes.hpp"

#include "platform-core/debug_format.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "probes/template_layout.hpp"
#include "ui/backend_page.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/install_models_dialog.hpp"
#include "app/main_window.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_welcome.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/status_page.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/vesk_page.hpp"

#include <adwaita.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

// Builds the program's template classes one after another and writes each class name to standard
// output once its children are found. Two kinds of failure are kept apart: an unbound child aborts
// the process at once, while a missing resource or a wrong detail comes back as a nonzero status
// that ends the run. Pages are held by a local reference and go when their check returns; windows
// and dialogs collect in one shared list and stay until the run ends. The resources are checked
// before anything is built from them.
constexpr std::string_view template_probe_name = "template";
// Joined directly with a template name, hence the closing slash: the first lookup is for
// "/com/halvaren/Vesk/Config/ui/backend-page.ui".
constexpr const char* resource_prefix = "/com/halvaren/Vesk/Config/ui/";

// Every template but the install control's, which no class here builds.
constexpr const char* template_names[] = {
    "backend-page.ui",
    "diagnostics-page.ui",
    "install-models-dialog.ui",
    "main-window.ui",
    "vesk-page.ui",
    "onboarding-components.ui",
    "onboarding-shortcut.ui",
    "onboarding-welcome.ui",
    "onboarding-window.ui",
    "operation-error-dialog.ui",
    "status-page.ui",
};

constexpr const char* backend_title = "Backend";
constexpr const char* dialog_heading = "Operation failed";
// The angle brackets and the ampersand are special in Pango markup, so text that was escaped or
// parsed on its way through the dialog would no longer compare equal.
constexpr const char* kept_details = "full <safe> details & example";
// Has to begin with `wrap_prefix` exactly, because the width the label's text is wrapped at is
// measured from that prefix.
constexpr const char* plug_details =
    "Request: POST /v2/interfaces (connect vesk:backend vesk-parakeet:provider)";
// The details up to and including the hyphen inside the plug name.
constexpr std::string_view wrap_prefix = "Request: POST /v2/interfaces (connect vesk:backend vesk-";

// A template child the class did not bind breaks the class itself: there is
// nothing to report and nothing sensible to go on with.
void take_child(const void* child, const char* owner, const char* name) {
  if (child)
    return;
  std::fprintf(stderr, "the %s template did not bind its child %s\n", owner, name);
  // Ends the process without running destructors, which is why the checks that only take children
  // can return void.
  std::abort();
}

// Serves the getters that return a Ref, while raw pointers go straight to the overload above. A
// temporary Ref lives until the call is over, so the pointer is good for the test.
template <typename T> void take_child(const Ref<T>& child, const char* owner, const char* name) {
  take_child(static_cast<const void*>(child.get()), owner, name);
}

// The class name as the type system knows it: the report line itself.
void write_class_line(gpointer instance) {
  // Reads the name from the instance's own class, so it gives the type actually built, whatever
  // the pointer's static type. The instance must be alive and not null.
  const char* name = G_OBJECT_TYPE_NAME(instance);
  std::string line = name;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed line by line, because a later abort need not write out what is still buffered; the
  // names of the classes that passed survive it.
  std::fflush(stdout);
}

// The toplevels the probe builds; GTK owns them, and they go with the probe.
struct Toplevels {
  std::vector<GtkWindow*> windows;
  // Runs on every return from the probe and destroys the newest window first.
  ~Toplevels() {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      gtk_window_destroy(*it);
  }
  // Hands the same pointer back with its type kept, so a window can be built, listed and used in
  // one expression. The caller borrows it and must not destroy it.
  template <typename T> T* keep(T* window) {
    windows.push_back(GTK_WINDOW(window));
    return window;
  }
};

int check_template_resources() {
  for (const char* name : template_names) {
    const std::string path = std::string(resource_prefix) + name;
    ErrorSlot error;
    GBytes* data = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
    // Stops at the first name that is missing; the lookup gives null and fills the error slot.
    if (!data)
      return fail_probe("missing template resource " + path + ": " + error.take().message);
    // A successful lookup returns a reference of the caller's own. Only the presence of the data
    // matters here, so it is dropped at once.
    g_bytes_unref(data);
  }
  return 0;
}

void check_main_window(GtkApplication* application, Toplevels& toplevels) {
  MainWindow* window = toplevels.keep(main_window_new(application));
  take_child(main_window_get_overlay(window), "MainWindow", "overlay");
  take_child(main_window_get_view_stack(window), "MainWindow", "view_stack");
  take_child(main_window_get_general_nav(window), "MainWindow", "general_nav");
  take_child(main_window_get_backend_nav(window), "MainWindow", "backend_nav");
  take_child(main_window_get_diagnostics_nav(window), "MainWindow", "diagnostics_nav");
  // Comes after the last child, so the name in the output means that all those asked for were
  // bound.
  write_class_line(window);
}

void check_vesk_page() {
  // A new GTK widget starts with a floating reference. With no parent here to take it, the Ref
  // owns the page until the function returns.
  Ref<VeskPage> page = sink(vesk_page_new());
  take_child(vesk_page_preferences_page(page), "VeskPage", "preferences_page");
  take_child(vesk_page_settings_group(page), "VeskPage", "settings_group");
  take_child(vesk_page_model_group(page), "VeskPage", "model_group");
  take_child(vesk_page_install_button(page), "VeskPage", "install_button");
  take_child(vesk_page_shortcut_group(page), "VeskPage", "shortcut_group");
  take_child(vesk_page_shortcut_row(page), "VeskPage", "shortcut_row");
  take_child(vesk_page_shortcut_keys(page), "VeskPage", "shortcut_keys");
  take_child(vesk_page_shortcut_button(page), "VeskPage", "shortcut_button");
  write_class_line(page.get());
}

int check_backend_page() {
  Ref<BackendPage> page = sink(backend_page_new());
  AdwPreferencesPage* preferences = get_backend_page_preferences(page);
  take_child(preferences, "BackendPage", "preferences_page");
  // The title is set on the outer page only, then read back from both it and the preferences page
  // inside; both must read "Backend".
  set_backend_page_title(page, backend_title);
  const char* preferences_title = adw_preferences_page_get_title(preferences);
  if (std::string_view(navigation_page_get_title(VESK_NAVIGATION_PAGE(page.get()))) !=
          backend_title ||
      !preferences_title || std::string_view(preferences_title) != backend_title)
    return fail_probe("backend template did not propagate its navigation title");
  write_class_line(page.get());
  return 0;
}

void check_diagnostics_page() {
  Ref<DiagnosticsPage> page = sink(diagnostics_page_new());
  take_child(diagnostics_page_get_preferences_page(page), "DiagnosticsPage", "preferences_page");
  take_child(diagnostics_page_get_report_group(page), "DiagnosticsPage", "report_group");
  take_child(diagnostics_page_get_report_view(page), "DiagnosticsPage", "report_view");
  take_child(diagnostics_page_get_copy_button(page), "DiagnosticsPage", "copy_button");
  take_child(diagnostics_page_get_refresh_button(page), "DiagnosticsPage", "refresh_button");
  write_class_line(page.get());
}

void check_onboarding_welcome() {
  // No child is fetched from this page, so building it is the whole check.
  Ref<OnboardingWelcome> page = sink(onboarding_welcome_new());
  write_class_line(page.get());
}

void check_onboarding_components() {
  Ref<OnboardingComponents> page = sink(onboarding_components_new());
  take_child(get_components_install_button(page), "OnboardingComponents", "install_button");
  take_child(get_components_status_box(page), "OnboardingComponents", "status");
  take_child(get_components_status_label(page), "OnboardingComponents", "status_label");
  write_class_line(page.get());
}

int check_onboarding_shortcut() {
  Ref<OnboardingShortcut> page = sink(onboarding_shortcut_new());
  take_child(get_shortcut_step_description(page), "OnboardingShortcut", "description");
  take_child(get_shortcut_step_box(page), "OnboardingShortcut", "shortcut_box");
  take_child(get_shortcut_step_button(page), "OnboardingShortcut", "shortcut_button");
  write_class_line(page.get());
  // A value here is the failure sentence, and none means the layout holds. The class name is
  // already written by then, so a layout failure still shows that the class was built.
  if (const std::optional<std::string> failure = check_onboarding_shortcut_layout(page))
    return fail_probe(*failure);
  write_probe_line("onboarding-shortcut", "no room held for absent key caps");
  return 0;
}

void check_onboarding_window(GtkApplication* application, Toplevels& toplevels) {
  OnboardingWindow* window = toplevels.keep(onboarding_window_new(application));
  take_child(get_onboarding_overlay(window), "OnboardingWindow", "overlay");
  take_child(get_onboarding_navigation(window), "OnboardingWindow", "navigation");
  take_child(get_onboarding_forward_button(window), "OnboardingWindow", "forward_button");
  write_class_line(window);
}

void check_status_page() {
  Ref<StatusPage> page = sink(status_page_new());
  take_child(status_page_get_status(page), "StatusPage", "status");
  write_class_line(page.get());
}

void check_install_models_dialog(Toplevels& toplevels) {
  InstallModelsDialog* dialog = toplevels.keep(install_models_dialog_new());
  take_child(get_install_dialog_families(dialog), "InstallModelsDialog", "families");
  write_class_line(dialog);
}

int check_operation_error_dialog(Toplevels& toplevels) {
  // The first dialog serves only to read its details back; the wrapping is tested on a second one
  // with other details.
  OperationErrorDialog* kept =
      toplevels.keep(operation_error_dialog_new(dialog_heading, "concise summary", kept_details));
  if (get_error_dialog_details(kept) != kept_details)
    return fail_probe("operation error dialog did not preserve details text");

  OperationErrorDialog* dialog =
      toplevels.keep(operation_error_dialog_new(dialog_heading, "summary", plug_details));
  GtkLabel* label = operation_error_dialog_get_details_label(dialog);
  take_child(label, "OperationErrorDialog", "details_label");
  // Wrapped one pixel wider than the details up to the plug name's hyphen:
  // a label that lets a line break after the hyphen ends its first one there.
  const std::string first_line = first_wrapped_line(label, wrap_prefix);
  // If a break after the hyphen were allowed, the first line would end in "vesk-", which just fits
  // the width. Otherwise the plug name moves down whole and the line ends before it. The details
  // must also read back exactly as given, so the wrapping may not be bought with changed text.
  if (first_line.ends_with('-') || get_error_dialog_details(dialog) != plug_details)
    return fail_probe("the details wrap a plug name at its hyphen: " + quote_literal(first_line));
  write_class_line(dialog);
  return 0;
}

} // namespace

int run_template_probe() {
  ensure_ui_resources();
  // Returns false when no display can be opened, where gtk_init would end the process, so the
  // probe can report the failure itself. It has to precede adw_init, which initialises GTK too.
  if (!gtk_init_check())
    return fail_probe(probe_gtk_failure(template_probe_name, probe_display_error()));
  adw_init();
  Ref<AdwApplication> application = build_probe_application();
  GtkApplication* app = GTK_APPLICATION(application.get());
  // Declared after the application, so it is destroyed first and the windows go while the
  // application reference is still held.
  Toplevels toplevels;

  // Done before any class is built, so that a missing template is reported by its path and not as
  // an unbound child.
  if (int status = check_template_resources())
    return status;
  check_main_window(app, toplevels);
  check_vesk_page();
  if (int status = check_backend_page())
    return status;
  check_diagnostics_page();
  check_onboarding_welcome();
  check_onboarding_components();
  if (int status = check_onboarding_shortcut())
    return status;
  check_onboarding_window(app, toplevels);
  check_status_page();
  check_install_models_dialog(toplevels);
  // The last check's result is the probe's own: zero when everything before it passed as well.
  return check_operation_error_dialog(toplevels);
}

} // namespace vesk
