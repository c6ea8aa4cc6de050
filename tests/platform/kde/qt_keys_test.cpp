// Accelerator texts and the Qt key codes KGlobalAccel stores, on keymaps
// that xkbcommon compiles from the machine's keyboard data. The codes are
// the ones kglobalaccel5 5.103 fired on when the press was made through
// the X server with that keymap (kde_key_press_test.cpp presses them
// again on a US keymap and others).
#include "platform/kde/qt_keys.hpp"

#include "../gnome/gnome_fixtures.hpp"
#include "platform-core/key_chord.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <map>

namespace vesk {
namespace {

constexpr std::int32_t control = 0x04000000;
constexpr std::int32_t alt = 0x08000000;
constexpr std::int32_t shift = 0x02000000;
constexpr std::int32_t super = 0x10000000;
constexpr std::int32_t keypad = 0x20000000;
constexpr std::int32_t function_key(int n) {
  return 0x0100002F + n;
}

// Each keymap the cases use, compiled once.
const KeymapKeys& keymap(const std::string& layout) {
  static std::map<std::string, KeymapKeys> keymaps;
  auto found = keymaps.find(layout);
  if (found == keymaps.end()) {
    const std::size_t open = layout.find('(');
    const std::string name = layout.substr(0, open);
    const std::string variant =
        open == std::string::npos ? "" : layout.substr(open + 1, layout.size() - open - 2);
    found = keymaps
                .emplace(layout, layout.empty() ? KeymapKeys()
                                                : test::keymap_of_layout(
                                                      name.c_str(),
                                                      variant.empty() ? nullptr : variant.c_str()))
                .first;
  }
  return found->second;
}

struct CodeCase {
  const char* layout; // "" is a keymap that is not known
  const char* accelerator;
  std::int32_t code;
};

TEST(QtKeys, AcceleratorsHaveTheCodesKGlobalAccelReadsTheirPressAs) {
  const CodeCase cases[] = {
      {"us", "<Super>j", super + 0x4A},
      {"us", "<Super>J", super + 0x4A},
      {"us", "<Control><Alt>Delete", control + alt + 0x01000007},
      {"us", "<Alt><Ctrl>Delete", control + alt + 0x01000007},
      {"us", "<Super>F12", super + function_key(12)},
      {"us", "<Control>F+03", control + function_key(3)},
      {"us", "<Primary>Return", control + 0x01000004},
      {"us", "<Alt>escape", alt + 0x01000000},
      {"us", "<Control>Page_Down", control + 0x01000017},
      {"us", "<Control>Next", control + 0x01000017},
      {"us", "<Control>Prior", control + 0x01000016},
      {"us", "XF86AudioPlay", 0x01000080},
      {"us", "AudioPlay", 0x01000080},
      {"us", "xf86audiorecord", 0x01000084},
      {"us", "<Super>Calculator", super + 0x010000CB},
      {"us", "<Super>space", super + 0x20},
      {"us", "<Control>1", control + 0x31},
      {"us", "  <Super>j ", super + 0x4A},
      // Shift is kept with letters, space and keys without a character.
      {"us", "<Shift><Super>j", shift + super + 0x4A},
      {"us", "<Shift><Shift>a", shift + 0x41},
      {"us", "<Shift><Super>space", shift + super + 0x20},
      {"us", "<Shift><Super>ISO_Left_Tab", shift + super + 0x01000001},
      {"us", "<Shift><Super>Return", shift + super + 0x01000004},
      {"us", "<Shift>f35", shift + function_key(35)},
      {"us", "<Shift><Super>F5", shift + super + function_key(5)},
      {"us", "<Shift>XF86AudioPlay", shift + 0x01000080},
      // It types the symbol and is left out, written either way.
      {"us", "<Shift><Super>exclam", super + 0x21},
      {"us", "<Super><Shift>1", super + 0x21},
      {"us", "<Super>exclam", super + 0x21},
      {"us", "<Shift><Super>underscore", super + 0x5F},
      {"us", "<Shift><Super>asciitilde", super + 0x7E},
      {"us", "<Shift><Control>question", control + 0x3F},
      // The key's own keysym whatever Alt selects: Alt with Print types
      // Sys_Req, which KGlobalAccel reads as Alt+Print.
      {"us", "<Alt>Sys_Req", alt + 0x01000009},
      {"us", "<Alt><Super>Sys_Req", alt + super + 0x01000009},
      {"us", "<Alt>Print", alt + 0x01000009},
      {"us", "<Super>Print", super + 0x01000009},
      // Symbols that a second key types too: the dollar's own key is beyond
      // the X server's keycodes, the keypad's parenthesis types it plainly,
      // the key beside the left Shift types "<" plainly.
      {"us", "<Shift><Super>dollar", super + 0x24},
      {"us", "<Shift><Super>parenleft", super + 0x28},
      {"us", "<Super>parenleft", super + 0x28},
      {"us", "<Super>less", super + 0x3C},
      {"us", "<Shift><Super>less", super + 0x3C},
      {"de", "<Shift><Super>exclam", super + 0x21},
      {"fr", "<Shift><Super>1", super + 0x31},
      {"fr", "<Super>ampersand", super + 0x26},
      {"cz", "<Shift><Super>1", super + 0x31},
      // A letter's code is its keysym's number, and its Shift stays where
      // the unshifted keysym's number is a Unicode letter.
      {"de", "<Super>udiaeresis", super + 0xFC},
      {"de", "<Shift><Super>udiaeresis", shift + super + 0xFC},
      {"de", "<Shift><Super>question", shift + super + 0xDF},
      {"ru", "<Super>Cyrillic_ya", super + 0x6D1},
      {"ru", "<Shift><Super>Cyrillic_ya", shift + super + 0x6D1},
      {"ru", "<Shift><Super>Cyrillic_te", super + 0x6F4},
      {"ru", "<Shift><Super>comma", super + 0x2C},
      {"cz", "<Super>scaron", super + 0x1B9},
      {"cz", "<Shift><Super>scaron", shift + super + 0x1B9},
      {"gr", "<Super>Greek_alpha", super + 0x7E1},
      {"gr", "<Shift><Super>Greek_alpha", shift + super + 0x7E1},
      {"il", "<Super>hebrew_shin", super + 0xCF9},
      {"il", "<Shift><Super>a", super + 0x41},
      // The keypad, with NumLock off (End) or on (1); Shift, which types
      // End on both, is kept but for symbols.
      {"us", "<Super>KP_End", keypad + super + 0x01000011},
      {"us", "<Super>KP_1", keypad + super + 0x31},
      {"us", "<Shift><Super>KP_End", keypad + shift + super + 0x01000011},
      {"us", "<Control><Alt>KP_Add", keypad + control + alt + 0x2B},
      {"us", "<Shift><Super>KP_Add", keypad + super + 0x2B},
      {"us", "<Super>KP_Enter", keypad + super + 0x01000005},
      {"us", "<Shift><Super>KP_Enter", keypad + shift + super + 0x01000005},
      {"us", "<Super>KP_Divide", keypad + super + 0x2F},
      {"us", "<Super>KP_Begin", keypad + super + 0x0100000B},
      {"us", "<Super>KP_Decimal", keypad + super + 0x2E},
      {"us", "<Super>KP_Page_Up", keypad + super + 0x01000016},
      {"us", "<Super>KP_Space", keypad + super + 0x20},
      {"us", "<Super>KP_Separator", keypad + super + 0x2C},
      {"us", "<Super>KP_Equal", super + 0x3D},
      // A keymap that does not know the key: Shift stays with letters and
      // keys without a character and goes with symbols.
      {"", "<Shift><Super>exclam", super + 0x21},
      {"", "<Shift><Super>j", shift + super + 0x4A},
      {"", "<Shift><Super>F5", shift + super + function_key(5)},
      {"", "<Super>udiaeresis", super + 0xFC},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.accelerator);
    EXPECT_EQ(accelerator_to_qt_keys(c.accelerator, keymap(c.layout)), c.code);
  }
}

TEST(QtKeys, TextsKGlobalAccelCannotFireOnGiveNone) {
  const struct {
    const char* layout;
    const char* accelerator;
  } cases[] = {
      {"us", "<Hyper>j"}, // no Qt flag for Hyper or Meta
      {"us", "<Meta>j"},
      {"us", "<Super><Meta>F1"},
      {"us", "<Super>F36"}, // Qt has 35 function keys
      {"us", "<Super>F0"},
      {"us", "<Super>Fx1"},
      {"us", "<Super>KP_F1"},       // the keypad's function keys fire nothing
      {"us", "<Shift><Super>Menu"}, // Shift gives Menu no level: no key at all
      {"us", "<Shift><Super>XF86Calculator"},
      {"us", "<Shift><Super>plusminus"}, // the keypad's, which has no Shift level
      {"us(intl)", "<Super>dead_acute"}, // dead keys fire nothing
      // A keysym only a modifier outside the chord reaches: KGlobalAccel
      // reads AltGr with Q as Q, Super with Print as Print.
      {"de", "<Super>at"},
      {"de", "<Shift><Super>at"},
      {"us(intl)", "<Control><Super>apostrophe"},
      {"us", "<Super>Sys_Req"},
      {"de", "<Shift><Super>degree"}, // nor with Shift, typed by one
      // The euro's own key is beyond the X server's keycodes; AltGr with E
      // types it there.
      {"de", "<Super>EuroSign"},
      {"ge", "<Super>Georgian_an"}, // nor keysyms of the Unicode block
      {"us", "<Super>U044F"},
      {"us", "<Super>XF86Tools"}, // a vendor key outside the table
      {"us", "<Super>ü"},         // a character, not a key name
      {"us", "Ctrl+Alt+Delete"},  // not accelerator syntax
      {"us", ""},                 // not key chords at all
      {"us", "   "},
      {"us", "<Super>"},
      {"us", "<Bogus>j"},
      {"us", "<Super>a<b"},
      {"us", "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.accelerator);
    EXPECT_EQ(accelerator_to_qt_keys(c.accelerator, keymap(c.layout)), std::nullopt);
  }
  EXPECT_EQ(accelerator_to_qt_keys(std::string_view("<Super>j\0k", 10), keymap("us")),
            std::nullopt);
}

TEST(QtKeys, CodesReadBackAsTheCaptureNamesThePressKGlobalAccelReads) {
  const struct {
    const char* layout;
    std::int32_t code;
    std::optional<std::string> accelerator;
  } cases[] = {
      {"us", super + 0x4A, "<Super>j"},
      {"us", control + alt + 0x01000007, "<Control><Alt>Delete"},
      {"us", super + function_key(12), "<Super>F12"},
      {"us", shift + function_key(35), "<Shift>F35"},
      {"us", control + alt + shift + super + 0x41, "<Control><Alt><Shift><Super>a"},
      {"us", 0x01000017, "Page_Down"},
      {"us", 0x01000080, "XF86AudioPlay"},
      {"us", 0x010000CB, "XF86Calculator"},
      {"us", super + 0x20, "<Super>space"},
      {"us", control + 0x31, "<Control>1"},
      // Shift comes back where the press needed it for the symbol.
      {"us", super + 0x21, "<Shift><Super>exclam"},
      {"us", super + 0x5F, "<Shift><Super>underscore"},
      // The main block's key names a code another key's press gives too.
      {"us", super + 0x24, "<Shift><Super>dollar"},
      {"us", super + 0x28, "<Shift><Super>parenleft"},
      {"us", super + 0x3C, "<Shift><Super>less"},
      {"fr", super + 0x31, "<Shift><Super>1"},
      {"de", shift + super + 0xDF, "<Shift><Super>question"},
      {"ru", super + 0x6F4, "<Shift><Super>Cyrillic_te"},
      {"il", super + 0x41, "<Shift><Super>a"},
      {"us", shift + super + 0x01000001, "<Shift><Super>ISO_Left_Tab"},
      {"us", shift + super + 0x20, "<Shift><Super>space"},
      // Alt with Print types Sys_Req; the keymap's second Print key, which
      // Alt leaves as it is, names the code.
      {"us", alt + 0x01000009, "<Alt>Print"},
      {"us", super + 0x01000009, "<Super>Print"},
      {"de", super + 0xFC, "<Super>udiaeresis"},
      {"ru", super + 0x6D1, "<Super>Cyrillic_ya"},
      {"ru", shift + super + 0x6D1, "<Shift><Super>Cyrillic_ya"},
      // The keypad.
      {"us", keypad + super + 0x01000011, "<Super>KP_End"},
      {"us", keypad + super + 0x31, "<Super>KP_1"},
      {"us", keypad + shift + super + 0x01000011, "<Shift><Super>KP_End"},
      {"us", keypad + control + alt + 0x2B, "<Control><Alt>KP_Add"},
      {"us", keypad + super + 0x01000005, "<Super>KP_Enter"},
      {"us", keypad + super + 0x4A, std::nullopt},
      // A keymap that does not know the key names it as stored.
      {"", super + 0x21, "<Super>exclam"},
      {"", shift + super + 0x4A, "<Shift><Super>j"},
      // Codes earlier versions stored still read as their character.
      {"de", super + 0xDC, "<Super>udiaeresis"},
      {"us", shift + super + 0x21, "<Shift><Super>exclam"},
      {"us", super + 0x42F, "<Super>U044F"},
      {"us", -1, std::nullopt},
      {"us", INT32_MIN, std::nullopt},
      {"us", 0x40000000 + 0x4A, std::nullopt},
      {"us", super, std::nullopt},              // no key
      {"us", super + 0x01000005, std::nullopt}, // Enter, a key only the keypad has
      {"us", super + function_key(0), std::nullopt},
      {"us", super + function_key(36), std::nullopt},
      {"us", super + 0x09, std::nullopt},   // a control character
      {"us", super + 0xD800, std::nullopt}, // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.code));
    EXPECT_EQ(qt_keys_to_accelerator(c.code, keymap(c.layout)), c.accelerator);
  }
}

// One key per entry of `levels`, typing its first keysym without Shift and
// its second with it; keycodes from 10 on.
KeymapKeys keymap_of_levels(const std::vector<std::vector<std::uint32_t>>& levels) {
  KeymapKeys keys;
  std::uint32_t keycode = 10;
  for (const std::vector<std::uint32_t>& key_levels : levels) {
    KeymapKey key;
    key.keycode = keycode++;
    key.levels = key_levels;
    key.shifted = key_levels.size() > 1 ? key_levels[1] : XKB_KEY_NoSymbol;
    for (std::size_t held = 0; held < typed_combinations; ++held)
      key.typed.push_back((held & typed_shift) && key_levels.size() > 1 ? key_levels[1]
                                                                        : key_levels[0]);
    keys.keys.push_back(std::move(key));
  }
  return keys;
}

// The only press of a code may type a keysym whose name another key takes
// first: Shift with a Play key that has Pause on Shift, beside a Pause key.
// The code's own key and modifiers then name it, so the row shows a chord
// that stores the same code again rather than Shift with Pause.
TEST(QtKeys, ACodeWhosePressNamesAnotherKeyReadsBackAsItsOwnKey) {
  const KeymapKeys keys =
      keymap_of_levels({{XKB_KEY_XF86AudioPause}, {XKB_KEY_XF86AudioPlay, XKB_KEY_XF86AudioPause}});
  const std::int32_t shift_play = shift + 0x01000080;
  EXPECT_EQ(accelerator_to_qt_keys("<Shift>XF86AudioPause", keys), shift + 0x01000085);
  EXPECT_EQ(qt_keys_to_accelerator(shift_play, keys), "<Shift>XF86AudioPlay");
  EXPECT_EQ(accelerator_to_qt_keys("<Shift>XF86AudioPlay", keys), shift_play);
}

// Two captures of one press: the same modifiers and keysym, whichever of its
// names (Prior or Page_Up) each uses.
bool same_capture(const std::string& a, const std::string& b) {
  const std::optional<KeyChord> first = parse_key_chord(a);
  const std::optional<KeyChord> second = parse_key_chord(b);
  return first && second && first->modifiers == second->modifiers &&
         xkb_keysym_from_name(first->key.c_str(), XKB_KEYSYM_NO_FLAGS) ==
             xkb_keysym_from_name(second->key.c_str(), XKB_KEYSYM_NO_FLAGS);
}

// Every press of every key of each keymap with Super, and with Control or
// Alt besides, each with and without Shift, named as GTK's capture names it: its code reads
// back as the same chord, so the row shows what was captured, unless another
// press of the keymap reads as the same code (the keypad's plus with and
// without Shift), whose name then gives that code again.
TEST(QtKeys, EveryPressOfAKeymapReadsBackAsItsCapture) {
  const struct {
    std::size_t typed;
    const char* modifiers;
  } held[] = {
      {typed_super, "<Super>"},
      {typed_shift | typed_super, "<Shift><Super>"},
      {typed_control | typed_super, "<Control><Super>"},
      {typed_shift | typed_control | typed_super, "<Shift><Control><Super>"},
      {typed_alt | typed_super, "<Alt><Super>"},
      {typed_shift | typed_alt | typed_super, "<Shift><Alt><Super>"},
  };
  for (const char* layout : {"us", "de", "fr", "ru", "cz", "gr", "il", "us(intl)"}) {
    SCOPED_TRACE(layout);
    const KeymapKeys& keys = keymap(layout);
    std::map<std::int32_t, std::vector<std::string>> presses;
    for (const KeymapKey& key : keys.keys) {
      // Keys beyond the X server's keycodes (a dollar key) cannot be
      // pressed where KGlobalAccel reads presses.
      if (key.layout != 0 || key.typed.size() != typed_combinations || key.keycode > 255)
        continue;
      for (const auto& modifiers : held) {
        const std::uint32_t keysym = key.typed[modifiers.typed];
        char name[64];
        if (keysym == XKB_KEY_NoSymbol ||
            xkb_keysym_get_name(xkb_keysym_to_lower(keysym), name, sizeof name) <= 0)
          continue;
        const std::string capture = std::string(modifiers.modifiers) + name;
        if (const std::optional<std::int32_t> code = accelerator_to_qt_keys(capture, keys))
          presses[*code].push_back(capture);
      }
    }
    EXPECT_GT(presses.size(), 80u);
    for (const auto& [code, captures] : presses) {
      SCOPED_TRACE(captures.front());
      const std::optional<std::string> read = qt_keys_to_accelerator(code, keys);
      ASSERT_TRUE(read);
      EXPECT_EQ(accelerator_to_qt_keys(*read, keys), code);
      if (captures.size() == 1)
        EXPECT_TRUE(same_capture(*read, captures.front())) << *read;
    }
  }
}

} // namespace
} // namespace vesk
