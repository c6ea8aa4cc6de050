// Translation between accelerator texts and the Qt key codes that
// KGlobalAccel stores: the key in the low 25 bits, modifier flags above.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The Qt key code of an accelerator, or nothing when it has none: a text
// that is no key chord, a modifier Qt has no flag for (meta, hyper), or a
// key without a Qt code. Pure; any thread; never aborts.
std::optional<std::int32_t> accelerator_to_qt_keys(std::string_view accelerator);

// The normalised accelerator of a Qt key code, or nothing for a code with a
// flag other than Control, Alt, Shift and Super (the keypad flag, say), a
// negative code, or a key without a name. Pure; any thread.
std::optional<std::string> qt_keys_to_accelerator(std::int32_t code);

} // namespace vesk
