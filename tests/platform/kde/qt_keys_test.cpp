// Accelerator texts and the Qt key codes KGlobalAccel stores.
#include "platform/kde/qt_keys.hpp"

#include <gtest/gtest.h>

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

TEST(QtKeys, AcceleratorsHaveTheirQtKeyCodes) {
  const struct {
    const char* accelerator;
    std::int32_t code;
  } cases[] = {
      {"<Super>j", super + 0x4A},
      {"<Super>J", super + 0x4A},
      {"<Control><Alt>Delete", control + alt + 0x01000007},
      {"<Alt><Ctrl>Delete", control + alt + 0x01000007},
      {"<Super>F12", super + function_key(12)},
      {"<Shift>f35", shift + function_key(35)},
      {"<Control>F+03", control + function_key(3)},
      {"<Primary>Return", control + 0x01000004},
      {"<Alt>escape", alt + 0x01000000},
      {"<Control>Page_Down", control + 0x01000017},
      {"<Control>Next", control + 0x01000017},
      {"<Control>Prior", control + 0x01000016},
      {"<Super>ISO_Left_Tab", super + 0x01000002},
      {"XF86AudioPlay", 0x01000080},
      {"AudioPlay", 0x01000080},
      {"xf86audiorecord", 0x01000084},
      {"XF86Calculator", 0x010000CB},
      {"<Super>Calculator", super + 0x010000CB},
      {"<Super>space", super + 0x20},
      {"<Super>F", super + 0x46}, // the letter
      {"<Control>1", control + 0x31},
      {"<Shift><Shift>a", shift + 0x41},
      {"  <Super>j ", super + 0x4A},
      {"<Super>udiaeresis", super + 0xDC},
      {"<Super>Cyrillic_YA", super + 0x42F},
      {"<Super>U044F", super + 0x42F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(accelerator_to_qt_keys(c.accelerator), c.code);
  }
}

TEST(QtKeys, TextsWithoutAQtKeyCodeGiveNone) {
  const char* const cases[] = {
      "<Hyper>j", // no Qt flag for Hyper or Meta
      "<Meta>j",
      "<Super><Meta>F1",
      "<Super>F36", // Qt has 35 function keys
      "<Super>F0",
      "<Super>Fx1",
      "<Super>ssharp",   // upper-cases to two letters
      "<Super>KP_1",     // keypad keys live in the special block
      "<Super>ü",        // a character, not a key name
      "Ctrl+Alt+Delete", // not accelerator syntax
      "",                // not key chords at all
      "   ",
      "<Super>",
      "<Bogus>j",
      "<Super>a<b",
      "\xff",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(accelerator_to_qt_keys(text), std::nullopt);
  }
  EXPECT_EQ(accelerator_to_qt_keys(std::string_view("<Super>j\0k", 10)), std::nullopt);
}

TEST(QtKeys, CodesReadBackAsNormalisedAccelerators) {
  const struct {
    std::int32_t code;
    std::optional<std::string> accelerator;
  } cases[] = {
      {super + 0x4A, "<Super>j"},
      {control + alt + 0x01000007, "<Control><Alt>Delete"},
      {super + function_key(12), "<Super>F12"},
      {shift + function_key(35), "<Shift>F35"},
      {control + alt + shift + super + 0x41, "<Control><Alt><Shift><Super>a"},
      {0x01000017, "Page_Down"},
      {0x01000080, "XF86AudioPlay"},
      {0x010000CB, "XF86Calculator"},
      {super + 0x20, "<Super>space"},
      {control + 0x31, "<Control>1"},
      {super + 0xDC, "<Super>udiaeresis"},
      {keypad + super + 0x4A, std::nullopt},
      {-1, std::nullopt},
      {INT32_MIN, std::nullopt},
      {0x40000000 + 0x4A, std::nullopt},
      {super, std::nullopt},              // no key
      {super + 0x01000005, std::nullopt}, // a Qt key outside the table
      {super + function_key(0), std::nullopt},
      {super + function_key(36), std::nullopt},
      {super + 0x09, std::nullopt},   // a control character
      {super + 0xD800, std::nullopt}, // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(qt_keys_to_accelerator(c.code), c.accelerator);
  }
}

TEST(QtKeys, CharactersBeyondLatin1SurviveTheRoundTrip) {
  for (std::int32_t code : {super + 0x42F, control + 0x3A9, alt + 0x05D0}) {
    SCOPED_TRACE(code);
    const std::optional<std::string> accelerator = qt_keys_to_accelerator(code);
    ASSERT_TRUE(accelerator);
    EXPECT_EQ(accelerator_to_qt_keys(*accelerator), code);
  }
}

} // namespace
} // namespace vesk
