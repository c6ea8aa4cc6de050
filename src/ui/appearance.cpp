// Style sheets, icon path, style classes and colour scheme of the windows.
#include "ui/appearance.hpp"

#include "platform/desktop_support.hpp"
#include "platform/platform.hpp"
#include "ui/ui_helpers.hpp"

#include <adwaita.h>

#include <utility>

namespace vesk {

namespace {

constexpr const char* style_sheet = "/com/halvaren/Vesk/Config/ui/appearance.css";
constexpr const char* newer_style_sheet = "/com/halvaren/Vesk/Config/ui/appearance-gtk416.css";
constexpr const char* icon_path = "/com/halvaren/Vesk/Config/icons";
constexpr int style_priority = 600;
// The display's data key under which its style providers are kept: they are
// added once per display and live as long as it does.
constexpr const char* providers_key = "vesk-appearance-providers";
constexpr const char* subscription_key = "vesk-appearance-subscription";

struct DisplayProviders {
  std::vector<Ref<GtkCssProvider>> providers;
};

Ref<GtkCssProvider> add_provider(GdkDisplay* display, const char* resource, int priority) {
  Ref<GtkCssProvider> provider = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_resource(provider, resource);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                             static_cast<guint>(priority));
  return provider;
}

void add_style_sheets_once(GdkDisplay* display) {
  if (g_object_get_data(G_OBJECT(display), providers_key))
    return;
  auto* kept = new DisplayProviders;
  kept->providers.push_back(add_provider(display, style_sheet, style_priority));
  // Rules GTK before 4.16 cannot parse.
  if (!gtk_check_version(4, 16, 0))
    kept->providers.push_back(add_provider(display, newer_style_sheet, style_priority + 1));
  g_object_set_data_full(G_OBJECT(display), providers_key, kept,
                         [](gpointer data) { delete static_cast<DisplayProviders*>(data); });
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
  apply_appearance(window);

  // The source outlives windows: its callback must not keep one alive.
  Subscription subscription =
      current_platform()->appearance()->connect_changed([weak = WeakRef<GtkWindow>(window)] {
        if (Ref<GtkWindow> alive = weak.get())
          apply_appearance(alive);
      });
  g_object_set_data_full(G_OBJECT(window), subscription_key,
                         new Subscription(std::move(subscription)),
                         [](gpointer data) { delete static_cast<Subscription*>(data); });
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_object_set_data(G_OBJECT(widget), subscription_key, nullptr);
                   }),
                   nullptr);
}

std::vector<GtkCssProvider*> installed_style_providers(GdkDisplay* display) {
  std::vector<GtkCssProvider*> providers;
  if (auto* kept =
          static_cast<DisplayProviders*>(g_object_get_data(G_OBJECT(display), providers_key)))
    for (const Ref<GtkCssProvider>& provider : kept->providers)
      providers.push_back(provider.get());
  return providers;
}

} // namespace vesk
