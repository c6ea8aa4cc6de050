// The windows' appearance: style sheets, icon path, the "reduced-motion" and
// "high-contrast" classes and the colour scheme, kept current while a window
// lives. The appearance source and theme names are in platform/theme.hpp.
#pragma once

#include "platform/theme.hpp"

#include <gtk/gtk.h>

#include <vector>

namespace vesk {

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
