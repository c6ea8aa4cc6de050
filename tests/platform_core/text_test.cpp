// UTF-8 checks, lossy decoding, white space, quoted literals, decimal
// numbers and the debug renderings.
#include "platform-core/debug_format.hpp"
#include "platform-core/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk {
namespace {

using namespace std::string_literals;

// The index counts the valid bytes before the bad sequence, and the length counts the bytes that
// still formed a possible start. In E2 82 28 the first two fit and 28 does not, giving 2 bytes
// from index 0; in E2 28 A1 only the lead byte fits, giving 1. "Incomplete" is kept for text that
// ends while the sequence could still have been finished.
TEST(Utf8, ReportsTheFirstBadSequenceAsTheDecoderDoes) {
  const struct {
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"plain ascii", std::nullopt},
      {"h\u00e9llo \u2026 \U0001f600", std::nullopt},
      {"hello\xff", "invalid utf-8 sequence of 1 bytes from index 5"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // a surrogate
      {"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // above U+10FFFF
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::optional<Utf8Error> error = check_utf8(c.bytes);
    EXPECT_EQ(error ? std::optional(error->message()) : std::nullopt, c.error);
  }
}

// One U+FFFD stands for the longest run that could have begun a character, not for each byte. F0
// 9F 98 before "(" becomes one mark, while C0 AF becomes two, because C0 can never start a
// character and AF is then a stray continuation byte.
TEST(Utf8, LossyDecodingReplacesEachMaximalBadSequenceOnce) {
  // The literal holding FF is split before "b" because a hex escape takes in every hex digit that
  // follows it.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ok", "ok"},
      {"a\xff"
       "b",
       "a\ufffdb"},
      {"\xe2\x82\x28", "\ufffd("},
      {"\xf0\x9f\x98\x28", "\ufffd("},
      {"\xc0\xaf", "\ufffd\ufffd"},
      {"end\xf0\x9f\x98", "end\ufffd"},
      {"\xff\xfe", "\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  }
}

// Differs from `utf8_lossy` only at the end of the text: an unfinished character there is dropped,
// not marked. In FF E6 the FF still becomes U+FFFD, while the E6 could have been continued and
// disappears.
TEST(Utf8, CuttingDropsACharacterTheEndCutShortAndReplacesOtherBadBytes) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"}, // 日本 stays whole
      {"\xe6\x97\xa5\xe6", "\xe6\x97\xa5"},                     // 日 and the first byte of 本
      {"\xe6\x97\xa5\xe6\x9c", "\xe6\x97\xa5"},
      {"end\xf0\x9f\x98", "end"},
      {"\xe6", ""},
      {"a\xff"
       "b",
       "a\ufffdb"},
      {"\xe6'x", "\ufffd'x"}, // cut short by a quote, not by the end
      {"\xff\xe6", "\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_cut(c.bytes), c.text);
  }
}

TEST(WhiteSpace, IsTheUnicodeWhiteSpaceSet) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Near misses: U+200B, U+180E and U+FEFF are invisible or once counted as spaces, yet lack the
  // White_Space property.
  for (char32_t c : {0x00, 0x1C, 0x200B, 0x180E, 0xFEFF, 0x41})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // U+0085 and U+3000 take two and three bytes in UTF-8, so trimming has to work on whole
  // characters and not on single bytes.
  EXPECT_EQ(trim_white_space("\u0085\v x y\u3000\n"), "x y");
  EXPECT_EQ(trim_white_space_start("  x "), "x ");
  EXPECT_EQ(trim_white_space_end("  x \u00a0"), "  x");
  EXPECT_EQ(trim_white_space(" \t "), "");
  // Broken text is never read past its end.
  EXPECT_EQ(trim_white_space(" \xcc"), "\xcc");
  // E2 80 is how the encoding of U+2000 to U+200A and U+2028 begins. Without its third byte it is
  // no white space and stays, while the real space after it goes.
  EXPECT_EQ(trim_white_space("\xe2\x80 "), "\xe2\x80");
  EXPECT_EQ(trim_white_space_end("\xcc"), "\xcc");
}

// Runs of separators give no empty words, so empty or all-blank text yields an empty list. Only
// white space separates: the colon in the flags line is a word of its own merely because blanks
// surround it.
TEST(WhiteSpace, SplitsWordsAtRunsOfWhiteSpaceOnly) {
  struct Case {
    const char* text;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"one", {"one"}},
      {"  flags\t: fpu  vme\n", {"flags", ":", "fpu", "vme"}},
      // Separators beyond ASCII; U+200B is no White_Space and joins.
      {"a\u00a0b\u3000c\u0085d", {"a", "b", "c", "d"}},
      {"a\u200bb", {"a\u200bb"}},
      // A bad sequence is no separator, and a cut one at the end is kept.
      {"x\xff y \xe2\x80", {"x\xff", "y", "\xe2\x80"}},
  };
  for (const Case& c : cases) {
    // Quoting makes control characters and broken bytes readable in a failure message.
    SCOPED_TRACE(quote_literal(c.text));
    const std::vector<std::string_view> words = split_white_space(c.text);
    EXPECT_EQ(words, c.words);
    // Views into the text, not copies.
    for (std::string_view word : words)
      EXPECT_TRUE(word.data() >= c.text &&
                  word.data() + word.size() <= c.text + std::strlen(c.text));
  }
}

TEST(QuotedLiteral, EscapesQuotesControlsAndMarks) {
  // The row with `\0` needs the `s` suffix: as a plain C string it would end at the NUL.
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plasma", R"("plasma")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\tb\r\nc\0d"s, R"("a\tb\r\nc\0d")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"e\u0301", R"("e\u{301}")"},
      {"no\u00a0break", R"("no\u{a0}break")"},
      {"zero\u200bwidth", R"("zero\u{200b}width")"},
      {"caf\u00e9 \u2026", "\"caf\u00e9 \u2026\""},
      {"bad\xff", "\"bad\ufffd\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quote_literal(c.text), c.quoted);
  }
}

// The scan goes on after the inserted value, so a value that contains the placeholder is not
// expanded again: "{model}" filled with "{model}{model}" gives just those two. An empty
// placeholder leaves the text unchanged.
TEST(Placeholder, ReplacesEveryOccurrenceButNeverTheInsertedValue) {
  const struct {
    std::string text, placeholder, value, filled;
  } cases[] = {
      {"Install {model}", "{model}", "Whisper", "Install Whisper"},
      {"{n} of {n}", "{n}", "3", "3 of 3"},
      {"Install {model}", "{model}", "{model}{model}", "Install {model}{model}"},
      {"a translation without it", "{model}", "Whisper", "a translation without it"},
      {"{model}", "{model}", "", ""},
      {"kept", "", "x", "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.value);
    EXPECT_EQ(replace_placeholder(c.text, c.placeholder, c.value), c.filled);
  }
}

TEST(CodePoints, CountAndCutWithoutSplittingACharacter) {
  // Three code points in seven bytes: one, two and four. Asking for more than there are, as in the
  // last check, returns the whole text.
  EXPECT_EQ(count_code_points("h\u00e9\U0001f600"), 3u);
  EXPECT_EQ(take_code_points("h\u00e9\U0001f600x", 3), "h\u00e9\U0001f600");
  EXPECT_EQ(take_code_points("ab", 5), "ab");
}

struct Sample {
  std::string name;
  std::optional<std::string> label;
  std::vector<std::string> words;
};

using vesk::debug_repr;

// Declaring this overload would hide the ones in `vesk` from calls in this inner namespace, and
// argument-dependent lookup cannot find them for an int or a bool. The using-declaration above
// keeps them visible.
std::string debug_repr(const Sample& s) {
  return DebugStruct("Sample")
      .field("name", s.name)
      .field("label", s.label)
      .field("words", s.words)
      .finish();
}

// The whole text must be one number, so blanks, separators, exponents and a trailing NUL refuse
// it. The limit is on the value and not on the length, which is why a long run of leading zeros
// still gives 1. The unsigned forms take "+" but refuse any "-", even "-0".
TEST(Decimal, TakesAnOptionalSignAndDigitsOnlyWithinTheType) {
  // One row, the answers of the unsigned 16-bit, unsigned 64-bit and signed
  // 32-bit forms; none means refused.
  using U16 = std::optional<std::uint16_t>;
  using U64 = std::optional<std::uint64_t>;
  using I32 = std::optional<std::int32_t>;
  constexpr auto no = std::nullopt;
  // The limits are tried on both sides: 65535 fits 16 bits and 65536 does not. -2147483648 is
  // valid although its magnitude is one above the largest positive value, so parsing the digits as
  // a positive 32-bit number and negating it afterwards would fail.
  const struct {
    std::string text;
    U16 u16;
    U64 u64;
    I32 i32;
  } cases[] = {
      {"0", 0, 0, 0},
      {"200", 200, 200, 200},
      {"+42", 42, 42, 42},
      {"007", 7, 7, 7},
      {"+000000000000000000000000000001", 1, 1, 1},
      {"65535", 65535, 65535, 65535},
      {"65536", no, 65536, 65536},
      {"2147483647", no, 2147483647, 2147483647},
      {"2147483648", no, 2147483648, no},
      {"-2147483648", no, no, INT32_MIN},
      {"-2147483649", no, no, no},
      {"-0", no, no, 0},
      {"18446744073709551615", no, UINT64_MAX, no},
      {"18446744073709551616", no, no, no},
      {"99999999999999999999999999", no, no, no},
      {"", no, no, no},
      {"+", no, no, no},
      {"-", no, no, no},
      {"++1", no, no, no},
      {"+-1", no, no, no},
      {"-+1", no, no, no},
      {"--1", no, no, no},
      {" 1", no, no, no},
      {"1 ", no, no, no},
      {"\t1", no, no, no},
      {"1\n", no, no, no},
      {"1_000", no, no, no},
      {"1.5", no, no, no},
      {"1e3", no, no, no},
      {"0x1f", no, no, no},
      {"1f", no, no, no},
      {"\u0661", no, no, no}, // ARABIC-INDIC DIGIT ONE
      {"\uff11", no, no, no}, // FULLWIDTH DIGIT ONE
      {"1\0"s, no, no, no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote_literal(c.text));
    EXPECT_EQ(parse_decimal<std::uint16_t>(c.text), c.u16);
    EXPECT_EQ(parse_decimal<std::uint64_t>(c.text), c.u64);
    EXPECT_EQ(parse_decimal<std::int32_t>(c.text), c.i32);
  }
}

TEST(DebugFormat, RendersValuesLikeTheDebugForms) {
  using namespace std::chrono_literals;
  EXPECT_EQ(debug_repr(std::optional<std::string>("x")), R"(Some("x"))");
  EXPECT_EQ(debug_repr(std::optional<int>()), "None");
  EXPECT_EQ(debug_repr(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(debug_repr(std::vector<int>{}), "[]");
  EXPECT_EQ(debug_repr(std::map<std::string, std::string>{{"LANG", "C"}}), R"({"LANG": "C"})");
  EXPECT_EQ(debug_repr(std::set<std::string>{"SHELL"}), R"({"SHELL"})");
  // Fields go through their own `debug_repr`, so the quote inside the name comes out escaped and
  // the empty optional prints as None.
  EXPECT_EQ(debug_repr(Sample{"n\"", std::nullopt, {"w"}}),
            R"(Sample { name: "n\"", label: None, words: ["w"] })");
  // Without fields the name stands alone, with no braces.
  EXPECT_EQ(DebugStruct("Unit").finish(), "Unit");
  EXPECT_EQ(DebugTuple("Choice").field(std::string("batch")).finish(), R"(Choice("batch"))");
  // A `DebugRaw` prints its text without the quotes a string would get.
  EXPECT_EQ(debug_repr(DebugRaw{"Stdout"}), "Stdout");
  EXPECT_EQ(debug_repr(true), "true");
  EXPECT_EQ(debug_repr(-5), "-5");
  EXPECT_EQ(debug_duration(30s), "30s");
  // The largest unit with a non-zero whole part is used and trailing zeros of the fraction are
  // dropped: 1500 ms is 1.5s and 1001 ms is 1.001s, but 250 ms stays in milliseconds.
  EXPECT_EQ(debug_duration(1500ms), "1.5s");
  EXPECT_EQ(debug_duration(250ms), "250ms");
  EXPECT_EQ(debug_duration(1001ms), "1.001s");
  EXPECT_EQ(debug_duration(std::chrono::microseconds(1500)), "1.5ms");
  EXPECT_EQ(debug_duration(std::chrono::nanoseconds(0)), "0ns");
}

} // namespace
} // namespace vesk
