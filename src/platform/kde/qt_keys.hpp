// Translation between accelerator texts and the Qt key codes that
// KGlobalAccel stores: the key in the low 25 bits, modifier flags above.
//
// A code is stored in the form KGlobalAccel reads a press with on X11,
// which is not Qt's own naming of the key: it reads the modifiers and the
// key's unshifted keysym, whatever Control, Alt or a third-level shift make
// the key type (Alt with Print is Alt+Print, not Sys_Req), and with Shift,
// when that keysym is no letter (nor space, nor a key without a character),
// it takes the shifted keysym instead and leaves Shift out, so
// Shift+Super+1 on a US keymap is Meta+! and never Meta+Shift+!; a
// character key's code is its keysym's number (a to z in upper case), so
// the Cyrillic ya is 0x6D1, not U+044F; keypad keys carry the keypad flag. An accelerator names the
// press as GTK's capture does (the keysym the press typed, lower-cased, with the modifiers held),
// so both directions need the keymap that maps keys to keysyms.
#pragma once

#include "platform/keymap_keys.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The Qt key code KGlobalAccel matches a press of `accelerator` with on
// `keymap`, or nothing when it has none: a text that is no key chord, a
// modifier Qt has no flag for (meta, hyper), or a key that KGlobalAccel
// cannot fire on (a dead key, a keysym outside the legacy tables, a vendor
// key outside the table, Shift with a key that then types nothing, a
// keysym the keymap types only with a modifier the chord lacks, such as
// AltGr's "@" on a German keymap, which it reads as Q). A
// keymap without the key (or an empty one) reads Shift as kept for letters,
// space and keys without a character, and as typing the symbol otherwise.
// Pure; any thread; never aborts.
std::optional<std::int32_t> accelerator_to_qt_keys(std::string_view accelerator,
                                                   const KeymapKeys& keymap);

// The normalised accelerator GTK's capture gives for the press that
// KGlobalAccel reads as `code` on `keymap` (Meta+! is "<Shift><Super>exclam"
// on a US keymap), or nothing for a code with a flag other than Control,
// Alt, Shift, Super and the keypad, a negative code, or a key without a
// name. Codes of earlier versions (a character's Unicode upper case) still
// read as their character. Pure; any thread.
std::optional<std::string> qt_keys_to_accelerator(std::int32_t code, const KeymapKeys& keymap);

} // namespace vesk
