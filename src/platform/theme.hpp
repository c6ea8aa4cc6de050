// The thread's appearance source and the theme-name helpers behind it.
#pragma once

#include "freedesktop/appearance.hpp"
#include "platform-core/session.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace vesk
