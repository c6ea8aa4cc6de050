// The per-thread desktop object: the desktop's components and shortcut
// ports, its appearance source and the profile they were built for.
#pragma once

#include "freedesktop/appearance.hpp"
#include "platform-core/session.hpp"
#include "platform/desktop_ports.hpp"
#include "platform/keymap_keys.hpp"

#include <adwaita.h>

#include <functional>
#include <memory>

namespace vesk {

// Makes a profile's appearance source; called at most once per platform.
using AppearanceFactory = std::function<std::shared_ptr<AppearanceSource>(PlatformProfile)>;

// Belongs to the thread that built it and is shared inside that thread
// without locks: its ports hold connections and settings objects used only
// there.
class Platform {
public:
  // An empty `make_appearance` stands for init_appearance_source.
  Platform(PlatformProfile profile, std::shared_ptr<DesktopComponents> components,
           std::shared_ptr<DesktopShortcuts> shortcuts, AppearanceFactory make_appearance = {});
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Always present.
  const std::shared_ptr<DesktopComponents>& components() const { return components_; }
  // Null when the desktop's shortcuts cannot be set from here: the toggle
  // command must then be bound by hand.
  const std::shared_ptr<DesktopShortcuts>& shortcuts() const { return shortcuts_; }
  PlatformProfile profile() const { return profile_; }
  // The appearance source, made on the first call (which may block on the
  // portal's read for up to 2000 ms) and kept. Main thread: the source reads
  // toolkit objects.
  const std::shared_ptr<AppearanceSource>& appearance();
  // Whether `appearance` was ever asked for.
  bool has_appearance() const { return appearance_ != nullptr; }

private:
  std::shared_ptr<DesktopComponents> components_;
  std::shared_ptr<DesktopShortcuts> shortcuts_;
  std::shared_ptr<AppearanceSource> appearance_;
  PlatformProfile profile_;
  AppearanceFactory make_appearance_;
};

// This thread's platform, built on the first call from the environment read
// at that moment and the same object on every later call. Calling it while
// the thread's storage is being destroyed aborts.
std::shared_ptr<Platform> current_platform();

// The platform of the profile the session asks for. A VESK_PLATFORM that
// names no profile is logged as a warning and the generic profile is used.
std::shared_ptr<Platform> build_platform_from_environment(const SessionEnvironment& env);

// The profile's ports. A shortcut port that cannot be opened on XFCE or KDE
// is logged as "no desktop shortcuts: {}" and left out; on GNOME its absence
// is silent.
std::shared_ptr<Platform> build_platform(PlatformProfile profile);

// The keys of the display's keymap (xkbcommon's default keymap without a
// display), on which GNOME's shortcut port compares chords as the window
// manager does and KDE's stores them as KGlobalAccel reads a press. Main
// thread.
KeymapKeys display_keymap_keys();

// The colour scheme to ask the style manager for: force-dark when the
// appearance source prefers dark, else the default; GNOME styles itself and
// always gets the default without the source being made or read.
AdwColorScheme pick_color_scheme(Platform& platform);

} // namespace vesk
