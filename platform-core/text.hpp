// Text helpers shared by both programs: UTF-8 checks, white space, quoting,
// placeholders, decimal numbers.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The first bad sequence of a byte string that is not UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0; // bytes before the bad sequence
  // Length of the bad sequence (1 to 3), or none when the text ends inside
  // an otherwise well-formed sequence.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}".
  std::string message() const;
};

// Checks `bytes`; returns the first error or nothing when it is valid UTF-8.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, putting one U+FFFD in place of every maximal
// invalid sequence (and of an incomplete one at the end).
std::string utf8_lossy(std::string_view bytes);

// `bytes` as valid UTF-8 for a message that quotes outside input: a sequence
// that the end of `bytes` cuts short is dropped, so the text ends on the last
// whole character; any other invalid sequence becomes one U+FFFD. Pure.
std::string utf8_cut(std::string_view bytes);

// Unicode White_Space (GLib's g_unichar_isspace misses U+000B and U+0085).
bool is_white_space(char32_t c);

// Strips White_Space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The words of `text`: its maximal runs of characters that are not
// White_Space, as views into it, in order. A bad UTF-8 sequence is no white
// space, so it stays inside its word.
std::vector<std::string_view> split_white_space(std::string_view text);

// Equality with only the ASCII letters A to Z folded to lower case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Writes `text` between double quotes with a backslash before `"` and `\`,
// tab, carriage return, line feed and NUL as \t, \r, \n and \0, and other
// non-printable characters and combining marks as \u{hex}. Invalid UTF-8 is
// decoded lossily first.
std::string quote_literal(std::string_view text);

// `text` with every `placeholder` replaced by `value`, the inserted value
// not searched again. A translation that lost the placeholder keeps its own
// text. Pure.
std::string replace_placeholder(std::string text, std::string_view placeholder,
                                std::string_view value);

// A duration as time-out messages write it: "30 s" for whole seconds, "1.5 s"
// (one decimal) from one second up, otherwise whole milliseconds ("250 ms").
// A negative duration counts as zero.
std::string duration_text(std::chrono::nanoseconds duration);

// Decodes one scalar value at `pos`, advancing it; a bad or cut sequence
// gives U+FFFD and is skipped as one maximal invalid sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends `c` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// The first `n` scalar values of valid UTF-8 text (never cut inside one).
std::string_view take_code_points(std::string_view text, std::size_t n);

// The whole of `text` as a decimal number of type T: an optional "+" (or, for
// a signed T, "-"), then one or more ASCII digits and nothing else, so no
// white space, second sign or "0x"; leading zeros are allowed. None when the
// text is anything else or its value does not fit in T. Pure.
template <std::integral T> std::optional<T> parse_decimal(std::string_view text);

extern template std::optional<std::int32_t> parse_decimal(std::string_view);
extern template std::optional<std::int64_t> parse_decimal(std::string_view);
extern template std::optional<std::uint16_t> parse_decimal(std::string_view);
extern template std::optional<std::uint32_t> parse_decimal(std::string_view);
extern template std::optional<std::uint64_t> parse_decimal(std::string_view);

} // namespace vesk
