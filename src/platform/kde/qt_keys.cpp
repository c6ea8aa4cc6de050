// Qt key codes: the modifier flags, the special keys KGlobalAccel uses, the
// function keys and the upper-case character codes of everything else.
//
// Key names are looked up in xkbcommon's keysym tables, the same X keysym
// names the toolkit uses, so the core library needs no GTK.
#include "platform/kde/qt_keys.hpp"

#include "platform-core/key_chord.hpp"
#include "platform-core/text.hpp"

#include <glib.h>
#include <xkbcommon/xkbcommon.h>

namespace vesk {
namespace {

struct QtModifier {
  std::string_view chord_name; // the canonical name of a parsed key chord
  std::string_view accelerator;
  std::int32_t flag;
};

// In the order accelerator texts are built.
constexpr QtModifier qt_modifiers[] = {
    {"control", "<Control>", 0x04000000},
    {"alt", "<Alt>", 0x08000000},
    {"shift", "<Shift>", 0x02000000},
    {"super", "<Super>", 0x10000000},
};

struct QtKey {
  std::string_view name;
  std::int32_t key;
};

// Searched in this order.
constexpr QtKey qt_special_keys[] = {
    {"Escape", 0x01000000},
    {"Tab", 0x01000001},
    {"ISO_Left_Tab", 0x01000002},
    {"BackSpace", 0x01000003},
    {"Return", 0x01000004},
    {"Insert", 0x01000006},
    {"Delete", 0x01000007},
    {"Pause", 0x01000008},
    {"Print", 0x01000009},
    {"Sys_Req", 0x0100000A},
    {"Clear", 0x0100000B},
    {"Home", 0x01000010},
    {"End", 0x01000011},
    {"Left", 0x01000012},
    {"Up", 0x01000013},
    {"Right", 0x01000014},
    {"Down", 0x01000015},
    {"Page_Up", 0x01000016},
    {"Page_Down", 0x01000017},
    {"Menu", 0x01000055},
    {"Help", 0x01000058},
    {"XF86AudioLowerVolume", 0x01000070},
    {"XF86AudioMute", 0x01000071},
    {"XF86AudioRaiseVolume", 0x01000072},
    {"XF86AudioPlay", 0x01000080},
    {"XF86AudioStop", 0x01000081},
    {"XF86AudioPrev", 0x01000082},
    {"XF86AudioNext", 0x01000083},
    {"XF86AudioRecord", 0x01000084},
    {"XF86AudioPause", 0x01000085},
    {"XF86Calculator", 0x010000CB},
};

// F n is this plus n, for n from 1 to 35.
constexpr std::int32_t qt_function_key_base = 0x0100002F;
constexpr int qt_function_key_count = 35;
constexpr std::int32_t qt_key_mask = 0x01FFFFFF;
constexpr std::int32_t qt_highest_code = 0x1FFFFFFF;

// The toolkit's block of special keys, which has no character codes.
constexpr xkb_keysym_t special_keysyms_first = 0xFD00;
constexpr xkb_keysym_t special_keysyms_last = 0xFFFF;
// Keysyms of Unicode characters from U+0100 on.
constexpr xkb_keysym_t unicode_keysym_offset = 0x01000000;

xkb_keysym_t keysym_from_name(const std::string& name) {
  // A NUL inside the text would make the lookup see only its first part.
  if (name.empty() || name.find('\0') != std::string::npos)
    return XKB_KEY_NoSymbol;
  return xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
}

// The keysym's own name; nothing for NoSymbol and for the numeric stand-in
// ("0x...") that xkbcommon writes for a keysym without a name.
std::optional<std::string> keysym_name(xkb_keysym_t keysym) {
  if (keysym == XKB_KEY_NoSymbol)
    return std::nullopt;
  char buffer[64];
  const int length = xkb_keysym_get_name(keysym, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
    return std::nullopt;
  std::string name(buffer, static_cast<std::size_t>(length));
  if (name.starts_with("0x"))
    return std::nullopt;
  return name;
}

bool is_control_character(char32_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

bool is_unicode_scalar(std::uint32_t value) {
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// The one character that full Unicode case mapping of `c` gives, or nothing
// when it gives several (as "ß" upper-cases to "SS").
std::optional<char32_t> map_case_to_one(char32_t c, bool upper) {
  std::string text;
  append_utf8(text, c);
  char* mapped = upper ? g_utf8_strup(text.data(), static_cast<gssize>(text.size()))
                       : g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  const std::string result = mapped ? mapped : "";
  g_free(mapped);
  if (result.empty() || count_code_points(result) != 1)
    return std::nullopt;
  std::size_t pos = 0;
  return next_code_point(result, pos);
}

// The name of a keysym, preferring the special-key table's spelling where
// the keysym has several: xkbcommon calls Page_Down "Next" and Page_Up
// "Prior", while the toolkit and the table use the page names.
std::optional<std::string> preferred_keysym_name(xkb_keysym_t keysym) {
  for (const QtKey& row : qt_special_keys) {
    if (keysym_from_name(std::string(row.name)) == keysym)
      return std::string(row.name);
  }
  return keysym_name(keysym);
}

// A key name as the toolkit knows it: the name of the lower-case form of
// the key it names, or the text itself when it names none.
std::string resolve_key_name(const std::string& text) {
  const xkb_keysym_t keysym = keysym_from_name(text);
  if (keysym == XKB_KEY_NoSymbol)
    return text;
  return preferred_keysym_name(xkb_keysym_to_lower(keysym)).value_or(text);
}

std::optional<std::int32_t> special_key(std::string_view name) {
  for (const QtKey& row : qt_special_keys) {
    if (equals_ignore_ascii_case(row.name, name))
      return row.key;
    if (row.name.starts_with("XF86") && name == row.name.substr(4))
      return row.key;
  }
  return std::nullopt;
}

// "F" or "f" and a decimal number from 1 to 35, with an optional plus sign
// and leading zeros.
std::optional<std::int32_t> function_key(std::string_view name) {
  if (name.empty() || (name.front() != 'F' && name.front() != 'f'))
    return std::nullopt;
  const std::optional<std::uint32_t> number = parse_decimal<std::uint32_t>(name.substr(1));
  if (!number || *number < 1 || *number > qt_function_key_count)
    return std::nullopt;
  return qt_function_key_base + static_cast<std::int32_t>(*number);
}

std::optional<std::int32_t> character_key(const std::string& name) {
  const xkb_keysym_t keysym = keysym_from_name(name);
  if (keysym == XKB_KEY_NoSymbol ||
      (keysym >= special_keysyms_first && keysym <= special_keysyms_last))
    return std::nullopt;
  const char32_t c = xkb_keysym_to_utf32(keysym);
  if (c == 0 || is_control_character(c))
    return std::nullopt;
  const std::optional<char32_t> upper = map_case_to_one(c, true);
  if (!upper)
    return std::nullopt;
  return static_cast<std::int32_t>(*upper);
}

std::optional<std::string> key_name(std::int32_t key) {
  for (const QtKey& row : qt_special_keys) {
    if (row.key == key)
      return std::string(row.name);
  }
  if (key > qt_function_key_base && key <= qt_function_key_base + qt_function_key_count)
    return "F" + std::to_string(key - qt_function_key_base);
  if (!is_unicode_scalar(static_cast<std::uint32_t>(key)))
    return std::nullopt;
  const std::optional<char32_t> lower = map_case_to_one(static_cast<char32_t>(key), false);
  if (!lower)
    return std::nullopt;
  const xkb_keysym_t keysym = *lower < 256 ? *lower : *lower + unicode_keysym_offset;
  return keysym_name(keysym);
}

} // namespace

std::optional<std::int32_t> accelerator_to_qt_keys(std::string_view accelerator) {
  const std::optional<KeyChord> chord = parse_key_chord(accelerator);
  if (!chord)
    return std::nullopt;
  std::int32_t flags = 0;
  for (const std::string& modifier : chord->modifiers) {
    const QtModifier* found = nullptr;
    for (const QtModifier& known : qt_modifiers) {
      if (known.chord_name == modifier)
        found = &known;
    }
    if (!found)
      return std::nullopt;
    flags |= found->flag;
  }
  const std::string name = resolve_key_name(chord->key);
  std::optional<std::int32_t> key = special_key(name);
  if (!key)
    key = function_key(name);
  if (!key)
    key = character_key(name);
  if (!key)
    return std::nullopt;
  return *key + flags;
}

std::optional<std::string> qt_keys_to_accelerator(std::int32_t code) {
  if (code < 0 || code > qt_highest_code)
    return std::nullopt;
  const std::optional<std::string> name = key_name(code & qt_key_mask);
  if (!name)
    return std::nullopt;
  std::string text;
  for (const QtModifier& modifier : qt_modifiers) {
    if (code & modifier.flag)
      text += modifier.accelerator;
  }
  text += *name;
  vesk::expected<std::string, ActivationError> normalized = normalize_key_chord(text);
  if (!normalized)
    return std::nullopt;
  return std::move(*normalized);
}

} // namespace vesk
