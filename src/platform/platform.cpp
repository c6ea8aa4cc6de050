// Building the thread's platform for its profile, and the colour scheme it
// asks the style manager for.
#include "platform/platform.hpp"

#include "adapters/subprocess_command_runner.hpp"
#include "platform/theme.hpp"
#include "platform/desktop_support.hpp"
#include "platform/gnome/gnome_components.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/host_components.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "platform/toggle_command.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesk {

namespace {

void warn(const std::string& message) {
  g_warning("%s", message.c_str());
}

using OpenedShortcuts = vesk::expected<std::shared_ptr<DesktopShortcuts>, ActivationError>;

// A shortcut port that could not be opened is logged and left out.
std::shared_ptr<DesktopShortcuts> shortcuts_or_warn(OpenedShortcuts opened) {
  if (opened)
    return std::move(*opened);
  warn("no desktop shortcuts: " + opened.error().message());
  return nullptr;
}

// ---- The desktop adapters of each profile ----------------------------------

// GNOME's media-keys shortcut port over GSettings' default schema source; none
// without a source or the schemas, silently.
std::shared_ptr<DesktopShortcuts> open_gnome_shortcuts() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source)
    return nullptr;
  return open_media_keys_settings(source, nullptr, display_keymap_keys);
}

OpenedShortcuts open_kde_shortcuts() {
  auto opened = open_kglobalaccel(is_toggle_command, display_keymap_keys);
  if (!opened)
    return vesk::unexpected(opened.error());
  return std::shared_ptr<DesktopShortcuts>(std::move(*opened));
}

// The HUD host autostart and the profile's input method, run through the
// subprocess command runner.
std::shared_ptr<DesktopComponents> host_components(PlatformProfile profile) {
  const HostDesktop desktop =
      profile == PlatformProfile::Kde ? HostDesktop::Kde : HostDesktop::Xfce;
  return new_host_components(desktop, std::make_shared<SubprocessCommandRunner>());
}

OpenedShortcuts open_xfce_shortcuts() {
  auto opened = open_xfconf_shortcuts();
  if (!opened)
    return vesk::unexpected(opened.error());
  return std::shared_ptr<DesktopShortcuts>(std::move(*opened));
}

// The thread's platform; `gone` is set while the thread's storage is torn
// down so that a late call aborts instead of building a second platform.
thread_local bool thread_platform_gone = false;

struct ThreadPlatform {
  std::shared_ptr<Platform> platform;
  ~ThreadPlatform() { thread_platform_gone = true; }
};

thread_local ThreadPlatform thread_platform;

// Display servers number keys as the kernel's evdev codes plus this
// (xkbcommon's keycodes).
constexpr guint evdev_keycode_offset = 8;

// The modifiers of an index into KeymapKey::typed.
GdkModifierType typed_state(std::size_t combination) {
  unsigned state = 0;
  if (combination & typed_shift)
    state |= GDK_SHIFT_MASK;
  if (combination & typed_control)
    state |= GDK_CONTROL_MASK;
  if (combination & typed_alt)
    state |= GDK_ALT_MASK;
  if (combination & typed_super)
    state |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(state);
}

} // namespace

// The display's keymap is the window manager's own on GNOME (the
// compositor's on Wayland, the server's on X11), and the one KGlobalAccel
// reads presses with on X11. A display that knows no key leaves it to
// xkbcommon's default keymap. GDK 4.8 does not say which real modifiers the
// modifier names stand for: those come from the stock modifier map of the
// default keymap.
KeymapKeys display_keymap_keys() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return default_keymap_keys();
  KeymapKeys keymap;
  for (guint keycode = evdev_keycode_offset; keycode <= KEY_MAX + evdev_keycode_offset; ++keycode) {
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    int count = 0;
    if (!gdk_display_map_keycode(display, keycode, &keys, &keyvals, &count))
      continue;
    const std::size_t first = keymap.keys.size();
    for (int i = 0; i < count; ++i) {
      const auto layout = static_cast<std::uint32_t>(keys[i].group);
      auto entry =
          std::find_if(keymap.keys.begin() + static_cast<std::ptrdiff_t>(first), keymap.keys.end(),
                       [&](const KeymapKey& key) { return key.layout == layout; });
      if (entry == keymap.keys.end()) {
        keymap.keys.push_back(KeymapKey{keycode, layout, {}, 0});
        entry = keymap.keys.end() - 1;
      }
      const auto level = static_cast<std::size_t>(std::max(keys[i].level, 0));
      if (entry->levels.size() <= level)
        entry->levels.resize(level + 1, 0);
      entry->levels[level] = keyvals[i];
    }
    g_free(keys);
    g_free(keyvals);
    std::sort(keymap.keys.begin() + static_cast<std::ptrdiff_t>(first), keymap.keys.end(),
              [](const KeymapKey& a, const KeymapKey& b) { return a.layout < b.layout; });
    for (auto entry = keymap.keys.begin() + static_cast<std::ptrdiff_t>(first);
         entry != keymap.keys.end(); ++entry) {
      guint shifted = 0;
      int level = 0;
      if (gdk_display_translate_key(display, keycode, GDK_SHIFT_MASK,
                                    static_cast<int>(entry->layout), &shifted, nullptr, &level,
                                    nullptr) &&
          level != 0 && !entry->levels.empty() && shifted != entry->levels.front())
        entry->shifted = shifted;
      for (std::size_t combination = 0; combination < typed_combinations; ++combination) {
        guint typed = 0;
        if (!gdk_display_translate_key(display, keycode, typed_state(combination),
                                       static_cast<int>(entry->layout), &typed, nullptr, nullptr,
                                       nullptr))
          typed = 0;
        entry->typed.push_back(typed);
      }
    }
    if (keycode == KEY_GRAVE + evdev_keycode_offset)
      keymap.above_tab = keycode;
  }
  if (keymap.keys.empty())
    return default_keymap_keys();
  keymap.modifiers = default_keymap_keys().modifiers;
  return keymap;
}

Platform::Platform(PlatformProfile profile, std::shared_ptr<DesktopComponents> components,
                   std::shared_ptr<DesktopShortcuts> shortcuts, AppearanceFactory make_appearance)
    : components_(std::move(components)), shortcuts_(std::move(shortcuts)), profile_(profile),
      make_appearance_(make_appearance ? std::move(make_appearance)
                                       : AppearanceFactory(init_appearance_source)) {}

const std::shared_ptr<AppearanceSource>& Platform::appearance() {
  if (!appearance_)
    appearance_ = make_appearance_(profile_);
  return appearance_;
}

std::shared_ptr<Platform> current_platform() {
  if (thread_platform_gone) {
    std::fputs("the thread's platform was used after its storage was destroyed\n", stderr);
    std::abort();
  }
  if (!thread_platform.platform)
    thread_platform.platform = build_platform_from_environment(read_session_environment());
  return thread_platform.platform;
}

std::shared_ptr<Platform> build_platform_from_environment(const SessionEnvironment& env) {
  auto profile = select_profile(env);
  if (!profile) {
    warn(format_profile_error(profile.error()));
    return build_platform(PlatformProfile::Generic);
  }
  return build_platform(*profile);
}

std::shared_ptr<Platform> build_platform(PlatformProfile profile) {
  switch (profile) {
  case PlatformProfile::Gnome:
    return std::make_shared<Platform>(profile, std::make_shared<GnomeComponents>(),
                                      open_gnome_shortcuts());
  case PlatformProfile::Xfce: {
    auto shortcuts = shortcuts_or_warn(open_xfce_shortcuts());
    return std::make_shared<Platform>(profile, host_components(profile), std::move(shortcuts));
  }
  case PlatformProfile::Kde: {
    auto shortcuts = shortcuts_or_warn(open_kde_shortcuts());
    return std::make_shared<Platform>(profile, host_components(profile), std::move(shortcuts));
  }
  case PlatformProfile::Generic:
    break;
  }
  return std::make_shared<Platform>(PlatformProfile::Generic, std::make_shared<GenericComponents>(),
                                    nullptr);
}

AdwColorScheme pick_color_scheme(Platform& platform) {
  if (platform.profile() == PlatformProfile::Gnome)
    return ADW_COLOR_SCHEME_DEFAULT;
  return platform.appearance()->appearance().prefer_dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                         : ADW_COLOR_SCHEME_DEFAULT;
}

} // namespace vesk
