// The window manager's key names read as the keys it grabs, on keymaps that
// xkbcommon compiles from the machine's keyboard data. The cases marked
// "shell" are what GNOME Shell 43 answered gsd-media-keys' grab of the
// second chord while the first was held.
#include "gnome_fixtures.hpp"
#include "platform/gnome/gnome_key_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::keymap_of_layout;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(GnomeKeyNames, NamesResolveToTheKeysTheWindowManagerGrabs) {
  const KeymapKeys us = keymap_of_layout("us");
  const KeymapKeys de = keymap_of_layout("de");
  const KeymapKeys us_ru = keymap_of_layout("us,ru");
  // Keycodes: the kernel's code plus 8.
  const struct {
    const char* name;
    const char* key;
    const KeymapKeys& keymap;
    std::vector<std::uint32_t> codes;
  } cases[] = {
      {"a letter", "j", us, {44}},
      {"its upper case, one level up", "J", us, {44}},
      {"the key above Tab", "Above_Tab", us, {49}},
      {"the key above Tab, German", "above_tab", de, {49}},
      {"a shifted symbol", "exclam", us, {10}},
      {"the keypad's 1 without NumLock", "KP_End", us, {87}},
      {"the keypad's 1 with NumLock", "KP_1", us, {87}},
      {"the lowest level only", "less", us, {94}},
      {"two keys at one level", "greater", us, {60, 94}},
      {"a layout switched to", "Cyrillic_io", us_ru, {49}},
      {"a vendor key on three keys", "XF86AudioPlay", us, {172, 208, 215}},
      {"its number", "0x1008ff14", us, {172, 208, 215}},
      {"a keysym no key types", "dead_acute", us, {}},
      {"no keysym", "NoSuchKey", us, {}},
      {"an unknown keymap", "j", KeymapKeys(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gnome_key_codes(c.key, c.keymap), c.codes);
  }
}

TEST(GnomeKeyNames, ChordsAreTheSameWhenTheWindowManagerGrabsOneKey) {
  const KeymapKeys us = keymap_of_layout("us");
  const KeymapKeys de = keymap_of_layout("de");
  const KeymapKeys intl = keymap_of_layout("us", "intl");
  const KeymapKeys us_de = keymap_of_layout("us,de");
  const KeymapKeys us_ru = keymap_of_layout("us,ru");
  const KeymapKeys unknown;
  const struct {
    const char* name;
    const char* stored;
    const char* captured;
    const KeymapKeys& keymap;
    bool same;
  } cases[] = {
      // The key above Tab.
      {"Above_Tab on a US keymap", "<Super>Above_Tab", "<Super>grave", us, true},
      {"its shifted symbol", "<Shift><Alt>Above_Tab", "<Shift><Alt>asciitilde", us, true},
      {"another modifier", "<Super>Above_Tab", "<Alt>grave", us, false},
      {"Above_Tab in any case", "<Super>above_tab", "<Super>grave", us, true},
      {"Above_Tab on a German keymap", "<Super>Above_Tab", "<Super>dead_circumflex", de, true},
      {"grave elsewhere on a German keymap", "<Super>Above_Tab", "<Super>grave", de, false},
      {"Above_Tab on an unknown keymap", "<Super>Above_Tab", "<Super>grave", unknown, false},
      {"Above_Tab on both sides", "<Super>Above_Tab", "<Mod4>Above_Tab", unknown, true},
      // Any shift level of one key; the modifiers are compared as written.
      {"shell: the digit and its shifted symbol", "<Super><Shift>1", "<Shift><Super>exclam", us,
       true},
      {"shell: a shifted symbol without Shift", "<Super>2", "<Super>at", us, true},
      {"shell: Shift still counts", "<Super>4", "<Super><Shift>4", us, false},
      {"a German shifted symbol", "<Super><Shift>7", "<Shift><Super>slash", de, true},
      {"a letter's upper case", "<Shift><Super>J", "<Shift><Super>j", us, true},
      // The keypad.
      {"shell: the keypad's 1 and End", "<Super>KP_1", "<Super>KP_End", us, true},
      {"shell: the keypad's plus and the other", "<Super>KP_Add", "<Super>plus", us, false},
      {"the keypad's Enter and Return", "<Super>KP_Enter", "<Super>Return", us, false},
      // Dead keys.
      {"shell: a dead key and its third level", "<Control><Super>apostrophe",
       "<Control><Super>dead_acute", intl, true},
      {"a dead key the keymap lacks", "<Super>apostrophe", "<Super>dead_acute", us, false},
      {"two dead keys of one key", "<Super>dead_acute", "<Super>dead_grave", de, true},
      // A name some key types at a lower level belongs to that key alone.
      {"shell: less is not the comma's key", "<Control><Shift>comma", "<Control><Shift>less", us,
       false},
      {"shell: greater is both keys", "<Super>period", "<Super>greater", us, true},
      {"shell: the key beside the left Shift", "<Shift><Super>brokenbar", "<Shift><Super>less", us,
       true},
      {"shell: bar is the backslash's key", "<Control><Alt>backslash", "<Control><Alt>bar", us,
       true},
      {"shell: and not the other", "<Super>less", "<Super>bar", us, false},
      // Layouts: the first one that types the name decides.
      {"shell: the first layout's letters", "<Super>y", "<Super>z", us_de, false},
      {"shell: a letter only the second layout has", "<Control><Super>semicolon",
       "<Control><Super>odiaeresis", us_de, true},
      {"a layout switched to", "<Super>grave", "<Super>Cyrillic_io", us_ru, true},
      // Modifiers stand for their real ones.
      {"shell: Hyper is Super", "<Super>k", "<Hyper>k", us, true},
      {"shell: Meta is Alt", "<Alt>m", "<Meta>m", us, true},
      {"Hyper on an unknown keymap", "<Super>k", "<Hyper>k", unknown, false},
      {"Control is not Super", "<Super>k", "<Control>k", us, false},
      // Names xkbcommon has and GTK 4.8 lacks, and GTK's number for them.
      {"a name GTK lacks", "XF86RFKill", "XF86RFKill", us, true},
      {"GTK's number for it", "XF86RFKill", "0x1008ffb5", us, true},
      {"another vendor key", "XF86RFKill", "XF86Keyboard", us, false},
      {"two names of one keysym", "<Super>Prior", "<Super>Page_Up", us, true},
      {"two names of one keysym, an unknown keymap", "<Super>Prior", "<Super>Page_Up", unknown,
       true},
      {"a name in another case", "<Super>page_up", "<Super>Page_Up", us, true},
      {"a letter in another case", "<Super>J", "<Super>j", unknown, true},
      {"no keysym, the same text", "<Super>NoSuchKey", "<Super>nosuchkey", us, true},
      {"no keysym, another text", "<Super>NoSuchKey", "<Super>j", us, false},
      {"no chord", "<Super>", "<Super>grave", us, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_gnome_chord(c.stored, c.captured, c.keymap), c.same);
    EXPECT_EQ(same_gnome_chord(c.captured, c.stored, c.keymap), c.same);
  }
}

TEST(GnomeKeyNames, KeymapsSayWhatShiftTypesAndWhatTheModifiersStandFor) {
  const KeymapKeys us = keymap_of_layout("us");
  auto key = [&](std::uint32_t keycode) {
    for (const KeymapKey& entry : us.keys)
      if (entry.keycode == keycode)
        return entry;
    return KeymapKey{};
  };
  EXPECT_THAT(key(10).levels, ElementsAre(XKB_KEY_1, XKB_KEY_exclam));
  EXPECT_EQ(key(10).shifted, XKB_KEY_exclam);
  // Shift leaves the keypad's 1 at End; NumLock makes it 1.
  EXPECT_THAT(key(87).levels, ElementsAre(XKB_KEY_KP_End, XKB_KEY_KP_1));
  EXPECT_EQ(key(87).shifted, XKB_KEY_NoSymbol);
  // A key of one level has no level of Shift's own.
  EXPECT_EQ(key(135).levels, std::vector<std::uint32_t>{XKB_KEY_Menu});
  EXPECT_EQ(key(135).shifted, XKB_KEY_NoSymbol);
  // Shift selects a level of F1's own that types F1 again: nothing new.
  EXPECT_EQ(key(67).levels.front(), XKB_KEY_F1);
  EXPECT_EQ(key(67).shifted, XKB_KEY_NoSymbol);
  EXPECT_EQ(us.above_tab, 49u);
  // Shift, Control, Mod1 and Mod4 of the X11 mask.
  EXPECT_EQ(us.modifiers, (std::map<std::string, std::uint32_t>{{"alt", 0x08},
                                                                {"control", 0x04},
                                                                {"hyper", 0x40},
                                                                {"meta", 0x08},
                                                                {"shift", 0x01},
                                                                {"super", 0x40}}));
  EXPECT_THAT(keymap_keys(nullptr).keys, IsEmpty());
}

} // namespace
} // namespace vesk
