// The windows' appearance: style sheets, icon path, the "reduced-motion" and
// "high-contrast" classes and the colour scheme, kept current while a window
// lives; the thread's appearance source and the theme-name helpers.
#pragma once

#include "freedesktop/appearance.hpp"
#include "platform-core/session.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The thread's appearance source: the portal over the XSettings fallback,
// the fallback reading Xfconf's "xsettings" channel on XFCE when the session
// bus can be opened. May block for up to 2000 ms on the portal's read. Main
// thread.
std::shared_ptr<AppearanceSource> init_appearance_source(PlatformProfile profile);

// The toolkit's default settings' "gtk-theme-name"; none without default
// settings (no display) or without a name. Main thread.
std::optional<std::string> read_gtk_theme_name();

// The theme name the toolkit had right after it was initialised: a
// process-wide cell written at most once. `capture_initial_theme_name` fills it
// from read_gtk_theme_name on its first call and does nothing later; reading
// gives none until then, or when there was no name. Safe from any thread.
void capture_initial_theme_name();
std::optional<std::string> initial_theme_name();

// After ASCII lower-casing: "highcontrastinverse" anywhere, or a word (a run
// of ASCII letters and digits) that is exactly "dark" or "darker".
bool theme_prefers_dark(std::string_view theme_name);
// After ASCII lower-casing: "highcontrast" or "high-contrast" anywhere.
bool theme_is_high_contrast(std::string_view theme_name);

struct AppearanceFlags {
  bool reduced_motion = false;
  bool high_contrast = false;

  bool operator==(const AppearanceFlags&) const = default;
};

// The two wishes of the thread platform's source (made on first use).
AppearanceFlags current_appearance();

// Sets the style manager's colour scheme and the window's two classes once.
void apply_appearance(GtkWindow* window);

// For one top-level window: the style sheets and the icon path on its display
// (each added once per display), then apply_appearance now and after every
// change the thread's source notices, until the window is destroyed. Main
// thread.
void install_appearance(GtkWindow* window);

// The style providers install_appearance added to `display` (borrowed), in
// priority order; empty before its first call there. Main thread.
std::vector<GtkCssProvider*> installed_style_providers(GdkDisplay* display);

} // namespace vesk
