// The keys of chords as GNOME's window manager reads them: keysym names from
// xkbcommon's tables (newer than GTK 4.8's), keysym numbers, any letter case,
// and "Above_Tab", the key above Tab whatever symbol the keymap gives it;
// each resolved on the keymap to the keys it grabs.
#pragma once

#include "platform/keymap_keys.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk {

// The window manager's own name for the key above Tab (grave on a US
// keymap); its keybinding schemas store chords on it, GTK knows no such key.
inline constexpr std::string_view above_tab_key_name = "Above_Tab";

// The keysym `key` (the key part of a chord) names: a keysym name or number
// that xkbcommon reads, exactly or else ignoring case; none for anything
// else, "Above_Tab" included.
std::optional<std::uint32_t> gnome_key_keysym(std::string_view key);

// The keys (keycodes) the window manager grabs for `key` on `keymap`:
// "Above_Tab" (ASCII case ignored) is the key above Tab; a keysym is looked
// up in the first layout that types it and gives every key typing it at the
// lowest shift level it has there (so on a US keymap "less" is the key
// beside the left Shift, not the comma's key, where it needs Shift, while
// "exclam" is the 1's key). Empty when the keymap does not type it.
std::vector<std::uint32_t> gnome_key_codes(std::string_view key, const KeymapKeys& keymap);

// Whether two accelerator texts are the same chord to the window manager:
// both parse; their modifiers stand for the same real modifiers on the
// keymap (Super and Hyper are both Mod4 on the stock keymaps; a name the
// keymap does not map counts by name); and their keys are the same text
// with A to Z folded, share a key of the keymap, or name the same keysym
// (for keys the keymap lacks). So "<Super><Shift>1" and
// "<Shift><Super>exclam" are one chord on a US keymap, "<Super>KP_1" and
// "<Super>KP_End" on any, and "<Super>Above_Tab" and "<Super>grave" on a US
// one.
bool same_gnome_chord(std::string_view a, std::string_view b, const KeymapKeys& keymap);

} // namespace vesk
