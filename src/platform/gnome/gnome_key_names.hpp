// The keys of chords as GNOME's window manager reads them: keysym names from
// xkbcommon's tables (newer than GTK 4.8's), keysym numbers, any letter case,
// and "Above_Tab", the key above Tab whatever symbol the keymap gives it.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vesk {

// The window manager's own name for the key above Tab (grave on a US
// keymap); its keybinding schemas store chords on it, GTK knows no such key.
inline constexpr std::string_view above_tab_key_name = "Above_Tab";

// The keysyms the key above Tab gives on the keymap in use: every layout
// and shift level, lower-cased. Empty when the keymap is unknown.
using AboveTabKeysyms = std::vector<std::uint32_t>;

// Reads them when asked, since the user can switch keymaps while the program
// runs. Called on the thread that uses the shortcut port.
using AboveTabReader = std::function<AboveTabKeysyms()>;

// The keysyms `key` (the key part of a chord) stands for, lower-cased:
// "Above_Tab" (ASCII case ignored) gives `above_tab`; a keysym name or number
// that xkbcommon reads, exactly or else ignoring case, gives that keysym;
// anything else gives none.
std::vector<std::uint32_t> gnome_key_keysyms(std::string_view key,
                                             const AboveTabKeysyms& above_tab);

// Whether two accelerator texts are the same chord to the window manager:
// both parse, their modifiers are the same after aliasing, and their keys
// are the same text with A to Z folded or stand for a common keysym. So
// "<Super>Above_Tab" and "<Super>grave" are one chord on a US keymap.
bool same_gnome_chord(std::string_view a, std::string_view b, const AboveTabKeysyms& above_tab);

// The keysyms of the key above Tab (the key named TLDE) on `keymap`, every
// layout and level, lower-cased and without repeats. Any thread.
AboveTabKeysyms above_tab_keysyms(xkb_keymap* keymap);

// The key above Tab on the keymap that xkbcommon builds from its defaults
// (the XKB_DEFAULT_* variables, else its own), for a process without a
// display to ask. Compiled once; any thread.
AboveTabKeysyms default_keymap_above_tab();

} // namespace vesk
