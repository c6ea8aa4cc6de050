// Qt key codes: the modifier and keypad flags, the special keys KGlobalAccel
// uses, the function keys, the keypad and the keysym numbers of everything
// else, with Shift kept or dropped as KGlobalAccel reads a press.
//
// Key names are looked up in xkbcommon's keysym tables, the same X keysym
// names the toolkit uses, so the core library needs no GTK.
#include "platform/kde/qt_keys.hpp"

#include "platform-core/key_chord.hpp"
#include "platform-core/text.hpp"

#include <glib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>

namespace vesk {
namespace {

struct QtModifier {
  std::string_view chord_name; // the canonical name of a parsed key chord
  std::string_view accelerator;
  std::int32_t flag;
};

constexpr std::int32_t qt_shift = 0x02000000;
constexpr std::int32_t qt_control = 0x04000000;
constexpr std::int32_t qt_alt = 0x08000000;
constexpr std::int32_t qt_super = 0x10000000;
constexpr std::int32_t qt_keypad = 0x20000000;

// In the order accelerator texts are built.
constexpr QtModifier qt_modifiers[] = {
    {"control", "<Control>", qt_control},
    {"alt", "<Alt>", qt_alt},
    {"shift", "<Shift>", qt_shift},
    {"super", "<Super>", qt_super},
};

struct QtKey {
  std::string_view name;
  std::int32_t key;
};

constexpr std::int32_t qt_key_menu = 0x01000055;
constexpr std::int32_t qt_key_calculator = 0x010000CB;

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
    {"Menu", qt_key_menu},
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
    {"XF86Calculator", qt_key_calculator},
};

// The keypad's keysyms and the Qt key KGlobalAccel reads each as, with the
// keypad flag but for "=", which it reads as the plain character. Its
// function keys (KP_F1 to KP_F4) fire nothing and are left out.
struct KeypadKey {
  xkb_keysym_t keysym;
  std::int32_t code;
};
constexpr KeypadKey keypad_keys[] = {
    {XKB_KEY_KP_Space, qt_keypad + 0x20},
    {XKB_KEY_KP_Tab, qt_keypad + 0x01000001},
    {XKB_KEY_KP_Enter, qt_keypad + 0x01000005},
    {XKB_KEY_KP_Home, qt_keypad + 0x01000010},
    {XKB_KEY_KP_Left, qt_keypad + 0x01000012},
    {XKB_KEY_KP_Up, qt_keypad + 0x01000013},
    {XKB_KEY_KP_Right, qt_keypad + 0x01000014},
    {XKB_KEY_KP_Down, qt_keypad + 0x01000015},
    {XKB_KEY_KP_Prior, qt_keypad + 0x01000016},
    {XKB_KEY_KP_Next, qt_keypad + 0x01000017},
    {XKB_KEY_KP_End, qt_keypad + 0x01000011},
    {XKB_KEY_KP_Begin, qt_keypad + 0x0100000B},
    {XKB_KEY_KP_Insert, qt_keypad + 0x01000006},
    {XKB_KEY_KP_Delete, qt_keypad + 0x01000007},
    {XKB_KEY_KP_Equal, 0x3D},
    {XKB_KEY_KP_Multiply, qt_keypad + 0x2A},
    {XKB_KEY_KP_Add, qt_keypad + 0x2B},
    {XKB_KEY_KP_Separator, qt_keypad + 0x2C},
    {XKB_KEY_KP_Subtract, qt_keypad + 0x2D},
    {XKB_KEY_KP_Decimal, qt_keypad + 0x2E},
    {XKB_KEY_KP_Divide, qt_keypad + 0x2F},
    {XKB_KEY_KP_0, qt_keypad + 0x30},
    {XKB_KEY_KP_1, qt_keypad + 0x31},
    {XKB_KEY_KP_2, qt_keypad + 0x32},
    {XKB_KEY_KP_3, qt_keypad + 0x33},
    {XKB_KEY_KP_4, qt_keypad + 0x34},
    {XKB_KEY_KP_5, qt_keypad + 0x35},
    {XKB_KEY_KP_6, qt_keypad + 0x36},
    {XKB_KEY_KP_7, qt_keypad + 0x37},
    {XKB_KEY_KP_8, qt_keypad + 0x38},
    {XKB_KEY_KP_9, qt_keypad + 0x39},
};

// F n is this plus n, for n from 1 to 35.
constexpr std::int32_t qt_function_key_base = 0x0100002F;
constexpr int qt_function_key_count = 35;
constexpr std::int32_t qt_key_mask = 0x01FFFFFF;
constexpr std::int32_t qt_modifier_mask = 0x1E000000;
constexpr std::int32_t qt_highest_code = 0x3FFFFFFF;
// Qt's keys without a character begin here.
constexpr std::int32_t qt_special_first = 0x01000000;
constexpr std::int32_t qt_space = 0x20;

// The toolkit's block of special keys, which has no character codes.
constexpr xkb_keysym_t special_keysyms_first = 0xFD00;
// Keysyms of Unicode characters from U+0100 on.
constexpr xkb_keysym_t unicode_keysym_offset = 0x01000000;

xkb_keysym_t keysym_from_name(const std::string& name) {
  // A NUL inside the text would make the lookup see only its first part.
  if (name.empty() || name.find('\0') != std::string::npos)
    return XKB_KEY_NoSymbol;
  return xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
}

// The keysym of a row of qt_special_keys, the names looked up once.
xkb_keysym_t row_keysym(const QtKey& row) {
  static const auto keysyms = [] {
    std::array<xkb_keysym_t, std::size(qt_special_keys)> found{};
    for (std::size_t i = 0; i < found.size(); ++i)
      found[i] = keysym_from_name(std::string(qt_special_keys[i].name));
    return found;
  }();
  return keysyms[static_cast<std::size_t>(&row - qt_special_keys)];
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
    if (row_keysym(row) == keysym)
      return std::string(row.name);
  }
  return keysym_name(keysym);
}

std::optional<xkb_keysym_t> special_key_keysym(std::string_view name) {
  for (const QtKey& row : qt_special_keys) {
    if (equals_ignore_ascii_case(row.name, name) ||
        (row.name.starts_with("XF86") && name == row.name.substr(4)))
      return row_keysym(row);
  }
  return std::nullopt;
}

// "F" or "f" and a decimal number from 1 to 35, with an optional plus sign
// and leading zeros.
std::optional<xkb_keysym_t> function_key_keysym(std::string_view name) {
  if (name.empty() || (name.front() != 'F' && name.front() != 'f'))
    return std::nullopt;
  const std::optional<std::uint32_t> number = parse_decimal<std::uint32_t>(name.substr(1));
  if (!number || *number < 1 || *number > qt_function_key_count)
    return std::nullopt;
  return XKB_KEY_F1 + (*number - 1);
}

// The keysym an accelerator's key names, lower-cased as the toolkit's
// capture gives it: a keysym name, else a row of the special-key table
// (any case, XF86 names without their prefix), else a function key.
std::optional<xkb_keysym_t> chord_keysym(const std::string& name) {
  const xkb_keysym_t keysym = keysym_from_name(name);
  if (keysym != XKB_KEY_NoSymbol)
    return xkb_keysym_to_lower(keysym);
  if (std::optional<xkb_keysym_t> special = special_key_keysym(name))
    return special;
  return function_key_keysym(name);
}

// A keysym with a character that KGlobalAccel gives its own number: Latin-1
// and the legacy tables below the toolkit's special block. Keysyms of the
// Unicode block (0x01000100 on) fire nothing there.
bool is_character_keysym(xkb_keysym_t keysym) {
  if (keysym < 0x20 || keysym >= special_keysyms_first)
    return false;
  const char32_t c = xkb_keysym_to_utf32(keysym);
  return c != 0 && !is_control_character(c);
}

// The Qt code (key and keypad flag) KGlobalAccel reads `keysym` as.
std::optional<std::int32_t> keysym_code(xkb_keysym_t keysym) {
  if (keysym == XKB_KEY_NoSymbol)
    return std::nullopt;
  for (const KeypadKey& row : keypad_keys) {
    if (row.keysym == keysym)
      return row.code;
  }
  for (const QtKey& row : qt_special_keys) {
    if (row_keysym(row) == keysym)
      return row.key;
  }
  if (keysym >= XKB_KEY_F1 && keysym < XKB_KEY_F1 + qt_function_key_count)
    return qt_function_key_base + 1 + static_cast<std::int32_t>(keysym - XKB_KEY_F1);
  if (!is_character_keysym(keysym))
    return std::nullopt;
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z)
    return static_cast<std::int32_t>(xkb_keysym_to_upper(keysym));
  return static_cast<std::int32_t>(keysym);
}

// Whether KGlobalAccel keeps Shift with a press whose unshifted key reads as
// `code`: keys without a character (but Menu and Calculator), space, and
// characters whose number Unicode calls a letter. The number is taken as a
// code point even for the legacy tables, as the service does: Cyrillic te
// (0x6D4, an Arabic full stop as a code point) loses Shift, ya keeps it.
bool keeps_shift(std::int32_t code) {
  const std::int32_t key = code & qt_key_mask;
  if (key >= qt_special_first)
    return key != qt_key_menu && key != qt_key_calculator;
  return key == qt_space || g_unichar_isalpha(static_cast<gunichar>(key));
}

// KGlobalAccel reads presses through the X server, whose keycodes end here:
// a key of the keymap beyond it cannot be pressed there.
constexpr std::uint32_t x_highest_keycode = 255;

// The key of `keymap`, in its first layout that has one, that `matches`;
// the lowest keycode of that layout.
template <typename Matches> const KeymapKey* first_key(const KeymapKeys& keymap, Matches matches) {
  const KeymapKey* found = nullptr;
  for (const KeymapKey& key : keymap.keys) {
    if (key.keycode <= x_highest_keycode && (!found || key.layout < found->layout) && matches(key))
      found = &key;
  }
  return found;
}

std::optional<std::int32_t> plain_code(const KeymapKey& key) {
  if (key.levels.empty())
    return std::nullopt;
  return keysym_code(xkb_keysym_to_lower(key.levels[0]));
}

// What a press with Shift reads as once KGlobalAccel drops Shift: the code of
// the shifted keysym as it is (Cyrillic TE is 0x6F4); none for a key Shift
// gives no level of its own (Menu), which it reads as no key at all.
std::optional<std::int32_t> shifted_code(const KeymapKey& key) {
  return keysym_code(key.shifted);
}

// The Qt code KGlobalAccel reads a press of `key` with the modifiers of
// `flags` as. It reads the key's unshifted keysym whatever Control, Alt,
// Super or a third-level shift select (Alt with Print is Alt+Print, Super
// with AltGr and Q is Meta+Q); Shift it keeps or leaves for the shifted
// keysym as keeps_shift says.
std::optional<std::int32_t> press_code(const KeymapKey& key, std::int32_t flags) {
  const std::optional<std::int32_t> plain = plain_code(key);
  if (!plain)
    return std::nullopt;
  if (!(flags & qt_shift) || keeps_shift(*plain))
    return *plain | flags;
  const std::optional<std::int32_t> shifted = shifted_code(key);
  if (!shifted)
    return std::nullopt;
  return *shifted | (flags & ~qt_shift);
}

// The index into KeymapKey::typed of the modifiers of `flags`.
std::size_t typed_index(std::int32_t flags) {
  std::size_t index = 0;
  if (flags & qt_shift)
    index |= typed_shift;
  if (flags & qt_control)
    index |= typed_control;
  if (flags & qt_alt)
    index |= typed_alt;
  if (flags & qt_super)
    index |= typed_super;
  return index;
}

// What `key` types with the modifiers of `flags` held, lower-cased;
// NoSymbol where the keymap does not say.
xkb_keysym_t typed_with(const KeymapKey& key, std::int32_t flags) {
  const std::size_t index = typed_index(flags);
  return index < key.typed.size() ? xkb_keysym_to_lower(key.typed[index]) : XKB_KEY_NoSymbol;
}

bool is_keypad_keysym(xkb_keysym_t keysym) {
  return std::any_of(std::begin(keypad_keys), std::end(keypad_keys),
                     [&](const KeypadKey& row) { return row.keysym == keysym; });
}

// Whether any key of `keymap` types `keysym` (lower-cased) at any level.
bool keymap_types(const KeymapKeys& keymap, xkb_keysym_t keysym) {
  return first_key(keymap, [&](const KeymapKey& key) {
           return std::any_of(key.levels.begin(), key.levels.end(), [&](std::uint32_t level) {
             return level != XKB_KEY_NoSymbol && xkb_keysym_to_lower(level) == keysym;
           });
         }) != nullptr;
}

// The code of a chord whose key the keymap does not help with: Shift kept
// for letters, space and keys without a character, left out with symbols.
std::int32_t code_without_keymap(std::int32_t code, std::int32_t flags) {
  if ((flags & qt_shift) && !keeps_shift(code))
    return code | (flags & ~qt_shift);
  return code | flags;
}

// The keysym a Qt code's key stands for, lower-cased: the keypad and the
// special keys from their tables, a character from its keysym number (and,
// for codes earlier versions stored, from its Unicode upper case).
std::optional<xkb_keysym_t> code_keysym(std::int32_t code) {
  const std::int32_t key = code & qt_key_mask;
  if (code & qt_keypad) {
    for (const KeypadKey& row : keypad_keys) {
      if (row.code == (key | qt_keypad))
        return row.keysym;
    }
    return std::nullopt;
  }
  for (const QtKey& row : qt_special_keys) {
    if (row.key == key)
      return row_keysym(row);
  }
  if (key > qt_function_key_base && key <= qt_function_key_base + qt_function_key_count)
    return XKB_KEY_F1 + static_cast<xkb_keysym_t>(key - qt_function_key_base - 1);
  const auto value = static_cast<xkb_keysym_t>(key);
  if (is_character_keysym(value) && keysym_name(value))
    return xkb_keysym_to_lower(value);
  if (!is_unicode_scalar(value))
    return std::nullopt;
  const std::optional<char32_t> lower = map_case_to_one(static_cast<char32_t>(key), false);
  if (!lower || is_control_character(*lower))
    return std::nullopt;
  return *lower < 256 ? *lower : *lower + unicode_keysym_offset;
}

// The normalised accelerator of the flags' modifiers and the keysym's name.
std::optional<std::string> accelerator_text(std::int32_t flags, xkb_keysym_t keysym) {
  const std::optional<std::string> name = preferred_keysym_name(keysym);
  if (!name)
    return std::nullopt;
  std::string text;
  for (const QtModifier& modifier : qt_modifiers) {
    if (flags & modifier.flag)
      text += modifier.accelerator;
  }
  text += *name;
  vesk::expected<std::string, ActivationError> normalized = normalize_key_chord(text);
  if (!normalized)
    return std::nullopt;
  return std::move(*normalized);
}

} // namespace

std::optional<std::int32_t> accelerator_to_qt_keys(std::string_view accelerator,
                                                   const KeymapKeys& keymap) {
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
  const std::optional<xkb_keysym_t> keysym = chord_keysym(chord->key);
  if (!keysym)
    return std::nullopt;
  const std::optional<std::int32_t> code = keysym_code(*keysym);
  if (!code)
    return std::nullopt;
  // KGlobalAccel reads the keypad with NumLock as it stands, so its keysyms
  // have codes of their own.
  if (is_keypad_keysym(*keysym))
    return code_without_keymap(*code, flags);
  // The press the capture names: a key that types the keysym with the
  // chord's modifiers, else one whose own keysym it is ("<Super><Shift>1"),
  // else one that types it with Shift added ("<Super>exclam", as the window
  // manager's settings may write it).
  const KeymapKey* key =
      first_key(keymap, [&](const KeymapKey& key) { return typed_with(key, flags) == *keysym; });
  if (!key)
    key = first_key(keymap, [&](const KeymapKey& key) {
      return !key.levels.empty() && xkb_keysym_to_lower(key.levels[0]) == *keysym;
    });
  if (key)
    return press_code(*key, flags);
  if (const KeymapKey* shifted = first_key(keymap, [&](const KeymapKey& key) {
        return typed_with(key, flags | qt_shift) == *keysym;
      }))
    return press_code(*shifted, flags | qt_shift);
  // A keysym the keymap types only with a modifier the chord lacks (AltGr's
  // "@" on a German keymap) is read as that key's own keysym, another chord.
  if (keymap_types(keymap, *keysym))
    return std::nullopt;
  return code_without_keymap(*code, flags);
}

std::optional<std::string> qt_keys_to_accelerator(std::int32_t code, const KeymapKeys& keymap) {
  if (code < 0 || code > qt_highest_code)
    return std::nullopt;
  const std::optional<xkb_keysym_t> keysym = code_keysym(code);
  if (!keysym)
    return std::nullopt;
  const std::int32_t flags = code & qt_modifier_mask;
  // The keypad's codes name their keysyms, as accelerator_to_qt_keys reads
  // them.
  if (code & qt_keypad)
    return accelerator_text(flags, *keysym);
  // The press KGlobalAccel reads as the code, named as the capture names it:
  // what the key types with the modifiers, Shift among them where
  // KGlobalAccel dropped it. Of several presses, one typing the code's own
  // keysym (the dedicated Play key, beside the one with Pause on Shift),
  // then the lowest keycode (the main block's 9 before the keypad's
  // parenthesis).
  std::int32_t press_flags = flags;
  xkb_keysym_t typed = *keysym;
  const KeymapKey* best = nullptr;
  bool best_own = false;
  for (const std::int32_t candidate_flags : {flags, flags | qt_shift}) {
    if (candidate_flags != flags && (flags & qt_shift))
      break;
    const auto reads_as_code = [&](const KeymapKey& key) {
      return press_code(key, candidate_flags) == code &&
             typed_with(key, candidate_flags) != XKB_KEY_NoSymbol;
    };
    for (const bool own : {true, false}) {
      const KeymapKey* key = first_key(keymap, [&](const KeymapKey& key) {
        return reads_as_code(key) && (!own || typed_with(key, candidate_flags) == *keysym);
      });
      if (!key || (best && (best_own > own || (best_own == own && best->keycode <= key->keycode))))
        continue;
      best = key;
      best_own = own;
      press_flags = candidate_flags;
      typed = typed_with(*key, candidate_flags);
    }
  }
  // Where two keys type the keysym (two Play keys, one with Pause on
  // Shift), that name may stand for the other key's press: the code's own
  // key and modifiers then name it.
  std::optional<std::string> text = accelerator_text(press_flags, typed);
  if (text && accelerator_to_qt_keys(*text, keymap) == code)
    return text;
  return accelerator_text(flags, *keysym);
}

} // namespace vesk
