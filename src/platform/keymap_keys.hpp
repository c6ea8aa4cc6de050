// The keys of the keyboard map in use, as the desktops' shortcut services
// read a chord on them: which key (keycode) types a keysym, at which shift
// level, what Shift alone types there, and which real modifiers a modifier
// name stands for.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk {

// One key in one layout of a keymap.
struct KeymapKey {
  std::uint32_t keycode = 0; // the display's number: the kernel's code plus 8
  std::uint32_t layout = 0;  // 0 is the first layout
  // The keysym of each shift level, in level order; level 0 is what the key
  // types without modifiers. NoSymbol (0) where a level types nothing.
  std::vector<std::uint32_t> levels;
  // What the key types at the level Shift alone selects; NoSymbol where
  // Shift selects no level of its own (a one-level key such as Menu or
  // space) or that level types nothing.
  std::uint32_t shifted = XKB_KEY_NoSymbol;

  bool operator==(const KeymapKey&) const = default;
};

// A keymap as plain data, so that it can be read on the thread that owns the
// display and compared anywhere. Empty when the keymap is unknown.
struct KeymapKeys {
  // In keycode order, each keycode's layouts in order.
  std::vector<KeymapKey> keys;
  // The key above Tab (TLDE), which the window manager names "Above_Tab"
  // whatever it types; 0 when the keymap has none.
  std::uint32_t above_tab = 0;
  // The real modifiers (the X11 mask of Shift, Lock, Control and Mod1 to
  // Mod5) each modifier name of a key chord stands for: "super" and "hyper"
  // are both Mod4 on the stock keymaps. A name missing here is compared by
  // name.
  std::map<std::string, std::uint32_t> modifiers;

  bool operator==(const KeymapKeys&) const = default;
};

// Reads the keymap when asked, since the user can switch keymaps while the
// program runs. Called on the thread that uses the shortcut port.
using KeymapReader = std::function<KeymapKeys()>;

// The real modifiers of each chord modifier name on `keymap` (XKB's virtual
// modifiers resolved). Any thread.
std::map<std::string, std::uint32_t> keymap_modifiers(xkb_keymap* keymap);

// Every key of `keymap`, every layout and level. Null gives the empty
// keymap. Any thread.
KeymapKeys keymap_keys(xkb_keymap* keymap);

// The keymap that xkbcommon builds from its defaults (the XKB_DEFAULT_*
// variables, else its own), for a process without a display to ask.
// Compiled once; any thread.
const KeymapKeys& default_keymap_keys();

} // namespace vesk
