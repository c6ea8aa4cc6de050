// The XSettings fallback: theme name, toolkit animations and libadwaita's
// high-contrast flag, with change notification from all three.
#include "platform/xsettings_appearance.hpp"

#include "platform/theme.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <utility>
#include <vector>

namespace vesk {

namespace {

// Derives the appearance flags from a theme name, the toolkit's animation setting and libadwaita's
// contrast state, doing without whichever source is absent. The theme name comes from the first
// source that has one: the Xfconf channel, the start-up cell, then the toolkit. Change
// notification runs one shared callback that carries no values, so a listener has to ask for the
// appearance again.
constexpr std::string_view theme_name_property = "/Net/ThemeName";

using SharedCallback = std::shared_ptr<std::function<void()>>;

void run_callback(GObject*, GParamSpec*, gpointer data) {
  (**static_cast<SharedCallback*>(data))();
}

// Connects `callback` to a notify signal; the connection owns one reference
// to the callback and to the object.
std::pair<Ref<GObject>, gulong> connect_notify(GObject* object, const char* signal,
                                               const SharedCallback& callback) {
  // Each connection gets its own heap copy of the shared pointer, deleted when the handler goes
  // away, so disconnecting one source leaves the callback usable by the others.
  const gulong id = g_signal_connect_data(
      object, signal, G_CALLBACK(run_callback), new SharedCallback(callback),
      [](gpointer data, GClosure*) { delete static_cast<SharedCallback*>(data); },
      G_CONNECT_DEFAULT);
  return {retain(object), id};
}

} // namespace

// An empty function is replaced here because theme_name calls the cell without testing it, and
// calling an empty std::function throws.
XsettingsAppearance::XsettingsAppearance(std::optional<XfconfClient> client,
                                         ThemeNameCell startup_theme_name)
    : client_(std::move(client)),
      startup_theme_name_(startup_theme_name ? std::move(startup_theme_name)
                                             : ThemeNameCell(initial_theme_name)) {}

std::optional<std::string> XsettingsAppearance::theme_name() const {
  if (client_) {
    // A failed read falls through to the toolkit's names without a word.
    auto value = client_->get_xfconf_property(std::string(theme_name_property));
    // Three things must hold: the read succeeded, the property exists, and it is a string.
    // Otherwise the lookup goes on.
    if (value && *value && g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING))
      return std::string(g_variant_get_string(*value, nullptr));
  }
  if (auto startup = startup_theme_name_())
    return startup;
  return read_gtk_theme_name();
}

Appearance XsettingsAppearance::appearance() {
  // Read once so that the contrast and dark flags below are judged from the same name; with a
  // client, this may block on the bus.
  const std::optional<std::string> theme = theme_name();
  Appearance appearance;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // GObject writes a full gboolean, which is an int, so a C++ bool would be too small here.
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    appearance.reduced_motion = !animations;
  }
  // Either source is enough to turn the flag on. The initialisation test must come first, since
  // the style manager is only available once libadwaita is set up.
  appearance.high_contrast = (theme && theme_is_high_contrast(*theme)) ||
                             (adw_is_initialized() &&
                              adw_style_manager_get_high_contrast(adw_style_manager_get_default()));
  appearance.prefer_dark = theme && theme_prefers_dark(*theme);
  return appearance;
}

Subscription XsettingsAppearance::connect_changed(std::function<void()> changed) {
  auto callback = std::make_shared<std::function<void()>>(std::move(changed));
  std::vector<std::pair<Ref<GObject>, gulong>> handlers;
  // Sources are chosen once, at this call: if libadwaita is initialised later, its changes are not
  // picked up by this subscription.
  if (adw_is_initialized())
    handlers.push_back(connect_notify(G_OBJECT(adw_style_manager_get_default()),
                                      "notify::high-contrast", callback));
  Subscription xfconf;
  if (client_)
    xfconf = client_->watch_xfconf_properties([callback](std::string_view property) {
      // The watch reports every property of the channel, so unrelated changes are dropped here.
      if (property == theme_name_property)
        (*callback)();
    });
  if (GtkSettings* settings = gtk_settings_get_default()) {
    handlers.push_back(
        connect_notify(G_OBJECT(settings), "notify::gtk-enable-animations", callback));
    handlers.push_back(connect_notify(G_OBJECT(settings), "notify::gtk-theme-name", callback));
  }
  // The shared pointer lets copies of this closure refer to one Xfconf handle. Without a client
  // that handle is a default-constructed one.
  return Subscription(
      [handlers = std::move(handlers), xfconf = std::make_shared<Subscription>(std::move(xfconf))] {
        // The retained references keep these objects valid until their handlers are disconnected.
        for (const auto& [object, id] : handlers)
          g_signal_handler_disconnect(object, id);
        xfconf->unsubscribe();
      });
}

} // namespace vesk
