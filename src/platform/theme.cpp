// The thread's appearance source and the theme-name helpers.
#include "platform/theme.hpp"

#include "freedesktop/portal_appearance.hpp"
#include "platform/desktop_support.hpp"
#include "platform/xsettings_appearance.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <mutex>
#include <utility>

namespace vesk {

namespace {

// `once` limits the writing to one run; `mutex` is still needed because readers do not go through
// `once` and may run during the capture.
struct InitialThemeName {
  std::once_flag once;
  std::mutex mutex;
  std::optional<std::string> name;
};

InitialThemeName& initial_theme_cell() {
  static InitialThemeName cell;
  return cell;
}

// Independent of the locale. Bytes outside ASCII are not alphanumeric, so they separate words in
// theme_prefers_dark.
bool is_ascii_alnum(char c) {
  return g_ascii_isalnum(c);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = g_ascii_tolower(c);
  return lower;
}

} // namespace

std::shared_ptr<AppearanceSource> init_appearance_source(PlatformProfile profile) {
  std::optional<XfconfClient> client;
  if (profile == PlatformProfile::Xfce) {
    // Without a bus the fallback reads the toolkit alone; the failure is
    // not worth a word.
    if (auto bus = connect_session_bus())
      client.emplace(std::string(xsettings_channel), std::move(*bus));
  }
  return new_portal_appearance_source(std::make_shared<XsettingsAppearance>(std::move(client)));
}

std::optional<std::string> read_gtk_theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings)
    return std::nullopt;
  char* name = nullptr;
  // g_object_get hands over a newly allocated copy of the string, which `owned` frees.
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  GCharPtr owned(name);
  if (!owned)
    return std::nullopt;
  return owned.str();
}

void capture_initial_theme_name() {
  InitialThemeName& cell = initial_theme_cell();
  std::call_once(cell.once, [&cell] {
    // Read before locking, so the mutex is not held during the toolkit call. A missing name also
    // uses up the one capture.
    std::optional<std::string> name = read_gtk_theme_name();
    std::lock_guard lock(cell.mutex);
    cell.name = std::move(name);
  });
}

std::optional<std::string> initial_theme_name() {
  InitialThemeName& cell = initial_theme_cell();
  std::lock_guard lock(cell.mutex);
  return cell.name;
}

bool theme_prefers_dark(std::string_view theme_name) {
  const std::string name = ascii_lower(theme_name);
  // Needs its own test: "HighContrastInverse" is a single word to the scan below and contains no
  // "dark".
  if (name.find("highcontrastinverse") != std::string::npos)
    return true;
  std::size_t pos = 0;
  // "Adwaita-dark" splits into "adwaita" and "dark" and matches; "Darkly" is one longer word and
  // does not. Trailing separators leave an empty last word, which matches nothing.
  while (pos < name.size()) {
    while (pos < name.size() && !is_ascii_alnum(name[pos]))
      ++pos;
    const std::size_t start = pos;
    while (pos < name.size() && is_ascii_alnum(name[pos]))
      ++pos;
    const std::string_view word = std::string_view(name).substr(start, pos - start);
    if (word == "dark" || word == "darker")
      return true;
  }
  return false;
}

// Also true for the inverse theme, whose name contains "highcontrast". A name with a space between
// the two words does not match.
bool theme_is_high_contrast(std::string_view theme_name) {
  const std::string name = ascii_lower(theme_name);
  return name.find("highcontrast") != std::string::npos ||
         name.find("high-contrast") != std::string::npos;
}

} // namespace vesk
