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
  // space), where that level types nothing, or where it types the unshifted
  // keysym again (the function keys, whose further levels are the
  // server's: the X server and xkbcommon disagree on whether Shift selects
  // one there).
  std::uint32_t shifted = XKB_KEY_NoSymbol;
  // What the key types with each combination of the chord modifiers held,
  // as GTK hands a press to the program: index bit 0 is Shift, 1 Control,
  // 2 Alt, 3 Super (so Alt with the Print key types Sys_Req). Empty when
  // unknown; NoSymbol where a combination types nothing.
  std::vector<std::uint32_t> typed;

  bool operator==(const KeymapKey&) const = default;
};

// The index into KeymapKey::typed of each chord modifier; every
// combination of the four is below typed_combinations.
inline constexpr std::size_t typed_shift = 1;
inline constexpr std::size_t typed_control = 2;
inline constexpr std::size_t typed_alt = 4;
inline constexpr std::size_t typed_super = 8;
inline constexpr std::size_t typed_combinations = 16;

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
