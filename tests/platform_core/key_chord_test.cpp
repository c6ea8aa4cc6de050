// Key chords: what parses, which texts are the same chord, normalisation and
// the messages of the shortcut error.
#include "platform-core/key_chord.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Mods = std::vector<std::string>;

TEST(KeyChord, ParsesModifierAliasesIntoSortedCanonicalNames) {
  const struct {
    std::string_view text;
    // Aliases are mapped, repeats dropped and the names sorted: "<ctl><CTRL><control><primary>x"
    // has the single modifier "control", and <Mod4> becomes "super".
    Mods modifiers;
    // The key keeps its case and any blank after the last modifier. There is no plus syntax, so
    // "Control+j" is one key name without modifiers.
    std::string key;
  } cases[] = {
      {"<Super>j", {"super"}, "j"},
      {"<MOD4>J", {"super"}, "J"},
      {"<Shift><Primary><Control>a", {"control", "shift"}, "a"},
      {"<ctl><CTRL><control><primary>x", {"control"}, "x"},
      {"<Mod1><alt><Meta><Hyper><Shift><Super>F1",
       {"alt", "hyper", "meta", "shift", "super"},
       "F1"},
      {"  <Control><Alt>d\t", {"alt", "control"}, "d"},
      {"<Control> j", {"control"}, " j"},
      {"j", {}, "j"},
      {"F12", {}, "F12"},
      {"Control+j", {}, "Control+j"},
      {"XF86Calculator", {}, "XF86Calculator"},
      {"<Super>é", {"super"}, "é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::optional<KeyChord> chord = parse_key_chord(c.text);
    ASSERT_TRUE(chord.has_value());
    EXPECT_EQ(chord->modifiers, c.modifiers);
    EXPECT_EQ(chord->key, c.key);
    // Normalised text must parse back to the same chord. Dereferencing relies on the assertion
    // above, since text that parses also normalises.
    EXPECT_EQ(expect_key_chord(*normalize_key_chord(c.text)), *chord);
  }
}

TEST(KeyChord, TextsThatAreNoChordFailNormalisationWithTheUntrimmedInput) {
  // Besides blank text and missing keys, these cover modifier names that are not accepted, stray
  // angle brackets and a byte that is not valid UTF-8.
  const std::string_view cases[] = {
      "",           " \t\u3000",   "<Super>", " <Super> ", "<Super",       "<Release>j",
      "<Mod2>j",    "<Mod5>j",     "<>j",     "j>",        "<Control>a<b", "<Control> <Alt>j",
      "<Control>>", "<Super>\xff",
  };
  for (std::string_view text : cases) {
    // PrintToString escapes the text, so that blanks and invalid bytes stay readable in the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(parse_key_chord(text).has_value());
    const auto normalized = normalize_key_chord(text);
    ASSERT_FALSE(normalized.has_value());
    EXPECT_EQ(normalized.error(), ActivationError::not_a_chord(std::string(text)));
    // Text that is no chord does not even equal itself, so two broken entries never count as the
    // same shortcut.
    EXPECT_FALSE(same_key_chord(text, text));
  }
}

TEST(KeyChord, NormalisingTrimsOnlyTheEnds) {
  // The modifiers keep their spelling and order; canonical names exist only in the parsed chord.
  EXPECT_EQ(normalize_key_chord(" <primary><MOD4>J\t"), "<primary><MOD4>J");
  EXPECT_EQ(normalize_key_chord("\u00a0<Control> j\u2029"), "<Control> j");
  EXPECT_EQ(format_key_chord("<primary><MOD4>J"), "<primary><MOD4>J");
}

TEST(KeyChord, SameChordIgnoresAliasesOrderRepeatsAndAsciiCase) {
  const struct {
    std::string_view a, b;
    // Case is folded for ASCII only: "F12" equals "f12", but "é" differs from "É". <Meta> is a
    // modifier of its own and no alias of <Super>.
    bool same;
  } cases[] = {
      {"<Super>j", "<super>j", true},
      {"<Super>j", "<Super>J", true},
      {"<Super>j", "<Mod4>j", true},
      {"<Super>j", " <SUPER>J ", true},
      {"<Meta>j", "<Super>j", false},
      {"<Control><Shift>a", "<Shift><Primary>A", true},
      {"<Control><Shift>a", "<Ctrl><Control><Shift>a", true},
      {"<Control><Shift>a", "<Control>a", false},
      {"<Alt>F4", "<Mod1>f4", true},
      {"<Super>é", "<Super>É", false},
      {"<Super>j", "<Super>jj", false},
      {"<Control> j", "<Control>j", false},
      {"F12", "f12", true},
      {"<Super>j", "<Super>", false},
      {"<Super>", "<Super>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(same_key_chord(c.a, c.b), c.same);
    // The comparison has to give the same answer with its arguments swapped.
    EXPECT_EQ(same_key_chord(c.b, c.a), c.same);
  }
}

TEST(ActivationError, MessagesQuoteOnlyTheTextThatIsNoChord) {
  const struct {
    // The text with a NUL is built with an explicit length of 4, because a plain C string would
    // end at the NUL. Only not_a_chord quotes and escapes its text; the other kinds insert theirs
    // unchanged, quotation marks included.
    ActivationError error;
    std::string_view message;
  } cases[] = {
      {ActivationError::not_a_chord("<Super>"), R"("<Super>" is not a key chord)"},
      {ActivationError::not_a_chord(" say \"hi\"\t"), R"(" say \"hi\"\t" is not a key chord)"},
      {ActivationError::not_a_chord("a\\b\n\r"), R"("a\\b\n\r" is not a key chord)"},
      {ActivationError::not_a_chord(std::string("x\0y\x7f", 4)),
       R"("x\0y\u{7f}" is not a key chord)"},
      {ActivationError::unreachable("no session bus"),
       "the desktop's shortcuts cannot be reached: no session bus"},
      {ActivationError::reserved("\"Lock screen\""),
       "the desktop keeps \"Lock screen\" for itself"},
      {ActivationError::refused("read-only key"), "the desktop refused the change: read-only key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    EXPECT_EQ(format_activation_error(c.error), c.message);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

} // namespace
} // namespace vesk
