// Style sheets, icon path, style classes and colour scheme of the windows.
#include "ui/appearance.hpp"

#include "platform/desktop_support.hpp"
#include "platform/platform.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/ui_helpers.hpp"

#include <adwaita.h>

#include <optional>
#include <utility>
#include <vector>

namespace vesk {

namespace {

constexpr const char* style_sheet = "/com/halvaren/Vesk/Config/ui/appearance.css";
constexpr const char* newer_style_sheet = "/com/halvaren/Vesk/Config/ui/appearance-gtk416.css";
constexpr const char* icon_path = "/com/halvaren/Vesk/Config/icons";
constexpr int style_priority = 600;

// The style providers of each display they were added to: added once per
// display. Kept for the process (displays rarely go before it ends);
// entries of displays that are gone are dropped on the next look-up. Main
// thread.
struct DisplayProviders {
  WeakRef<GdkDisplay> display;
  std::vector<Ref<GtkCssProvider>> providers;
};

std::vector<DisplayProviders>& kept_providers() {
  static auto* kept = new std::vector<DisplayProviders>;
  return *kept;
}

DisplayProviders* providers_of(GdkDisplay* display) {
  std::vector<DisplayProviders>& kept = kept_providers();
  std::erase_if(kept, [](const DisplayProviders& entry) { return !entry.display.get(); });
  for (DisplayProviders& entry : kept)
    if (entry.display.get().get() == display)
      return &entry;
  return nullptr;
}

Ref<GtkCssProvider> add_provider(GdkDisplay* display, const char* resource, int priority) {
  Ref<GtkCssProvider> provider = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_resource(provider, resource);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                             static_cast<guint>(priority));
  return provider;
}

void add_style_sheets_once(GdkDisplay* display) {
  if (providers_of(display))
    return;
  DisplayProviders kept{WeakRef<GdkDisplay>(display), {}};
  kept.providers.push_back(add_provider(display, style_sheet, style_priority));
  // Rules GTK before 4.16 cannot parse.
  if (!gtk_check_version(4, 16, 0))
    kept.providers.push_back(add_provider(display, newer_style_sheet, style_priority + 1));
  kept_providers().push_back(std::move(kept));
}

void add_icon_path_once(GdkDisplay* display) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  StrvPtr paths(gtk_icon_theme_get_resource_path(theme));
  for (char** path = paths.get(); path && *path; ++path)
    if (std::string_view(*path) == icon_path)
      return;
  gtk_icon_theme_add_resource_path(theme, icon_path);
}

void set_class(GtkWidget* widget, const char* name, bool on) {
  if (on)
    gtk_widget_add_css_class(widget, name);
  else
    gtk_widget_remove_css_class(widget, name);
}

} // namespace

AppearanceFlags current_appearance() {
  const Appearance appearance = current_platform()->appearance()->appearance();
  return {appearance.reduced_motion, appearance.high_contrast};
}

void apply_appearance(GtkWindow* window) {
  const AppearanceFlags flags = current_appearance();
  adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                     pick_color_scheme(*current_platform()));
  set_class(GTK_WIDGET(window), "reduced-motion", flags.reduced_motion);
  set_class(GTK_WIDGET(window), "high-contrast", flags.high_contrast);
}

void install_appearance(GtkWindow* window) {
  ensure_ui_resources();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  add_style_sheets_once(display);
  add_icon_path_once(display);
  // A selectable label (a failure's details, a command to copy) is a Tab
  // stop; selecting all its text as the focus arrives has a screen reader
  // say "selected" with it, and "unselected" as the focus goes, which
  // tells nothing about the text. The text is selected by hand as before.
  g_object_set(gtk_settings_get_for_display(display), "gtk-label-select-on-focus", FALSE, nullptr);
  apply_appearance(window);

  // The source outlives windows: its callback must not keep one alive.
  Subscription subscription =
      current_platform()->appearance()->connect_changed([weak = WeakRef<GtkWindow>(window)] {
        if (Ref<GtkWindow> alive = weak.get())
          apply_appearance(alive);
      });
  // The window's destroy handler owns the subscription and ends it then.
  connect(window, "destroy",
          [held = std::optional<Subscription>(std::move(subscription))](GtkWidget*) mutable {
            held.reset();
          });
}

std::vector<GtkCssProvider*> installed_style_providers(GdkDisplay* display) {
  std::vector<GtkCssProvider*> providers;
  if (const DisplayProviders* kept = providers_of(display))
    for (const Ref<GtkCssProvider>& provider : kept->providers)
      providers.push_back(provider.get());
  return providers;
}

} // namespace vesk
