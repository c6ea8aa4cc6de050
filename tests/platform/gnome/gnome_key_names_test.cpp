// The window manager's key names read as keysyms, on keymaps that xkbcommon
// compiles from the machine's keyboard data.
#include "gnome_fixtures.hpp"
#include "platform/gnome/gnome_key_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::above_tab_of_layout;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

TEST(GnomeKeyNames, TheKeyAboveTabIsWhatEachKeymapPutsThere) {
  const struct {
    const char* layout;
    std::vector<std::uint32_t> has;
    std::uint32_t lacks;
  } cases[] = {
      {"us", {XKB_KEY_grave, XKB_KEY_asciitilde}, XKB_KEY_dead_circumflex},
      {"de", {XKB_KEY_dead_circumflex, XKB_KEY_degree}, XKB_KEY_grave},
      // Every layout of the keymap: the user may switch to either.
      {"us,ru", {XKB_KEY_grave, XKB_KEY_Cyrillic_io}, XKB_KEY_Cyrillic_IO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const AboveTabKeysyms keysyms = above_tab_of_layout(c.layout);
    EXPECT_THAT(keysyms, IsSupersetOf(c.has));
    EXPECT_THAT(keysyms, Not(Contains(c.lacks)));
  }
}

TEST(GnomeKeyNames, ChordsAreTheSameWhenTheWindowManagerReadsOneKey) {
  const AboveTabKeysyms us = above_tab_of_layout("us");
  const AboveTabKeysyms de = above_tab_of_layout("de");
  const AboveTabKeysyms unknown;
  const struct {
    const char* name;
    const char* stored;
    const char* captured;
    const AboveTabKeysyms& keymap;
    bool same;
  } cases[] = {
      {"Above_Tab on a US keymap", "<Super>Above_Tab", "<Super>grave", us, true},
      {"its shifted symbol", "<Shift><Alt>Above_Tab", "<Shift><Alt>asciitilde", us, true},
      {"another modifier", "<Super>Above_Tab", "<Alt>grave", us, false},
      {"Above_Tab in any case", "<Super>above_tab", "<Super>grave", us, true},
      {"Above_Tab on a German keymap", "<Super>Above_Tab", "<Super>dead_circumflex", de, true},
      {"grave elsewhere on a German keymap", "<Super>Above_Tab", "<Super>grave", de, false},
      {"Above_Tab on an unknown keymap", "<Super>Above_Tab", "<Super>grave", unknown, false},
      {"Above_Tab on both sides", "<Super>Above_Tab", "<Mod4>Above_Tab", unknown, true},
      // Names xkbcommon has and GTK 4.8 lacks, and GTK's number for them.
      {"a name GTK lacks", "XF86RFKill", "XF86RFKill", us, true},
      {"GTK's number for it", "XF86RFKill", "0x1008ffb5", us, true},
      {"another vendor key", "XF86RFKill", "XF86Keyboard", us, false},
      {"two names of one keysym", "<Super>Prior", "<Super>Page_Up", us, true},
      {"a name in another case", "<Super>page_up", "<Super>Page_Up", us, true},
      {"a letter in another case", "<Super>J", "<Super>j", us, true},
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

} // namespace
} // namespace vesk
