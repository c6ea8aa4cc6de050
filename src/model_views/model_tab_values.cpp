// The Model tab's widget names and entry values.
#include "model_views/model_tab_values.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vesk {
namespace {

// Reads an entry row's text as the narrowest type it fits and derives widget names from setting
// keys. parse_entry_value trims the text, tries it as an integer, then as a floating-point
// literal, and falls back to the text itself. The small helpers test ASCII characters on views, so
// neither the locale nor a copy is involved until the final float conversion. No state is kept
// between calls.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view without_sign(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    text.remove_prefix(1);
  return text;
}

// Counts the run of digits from `at`; 0 means no digit stands there or the text has ended.
std::size_t digits_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end]))
    ++end;
  return end - at;
}

// `word` must be in lower case, since only the characters of `text` are lowered.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(),
                    [](char a, char b) { return g_ascii_tolower(a) == b; });
}

bool is_float_literal(std::string_view text) {
  const std::string_view body = without_sign(text);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
      equals_ignoring_case(body, "nan"))
    return true;
  std::size_t at = 0;
  const std::size_t whole = digits_at(body, at);
  at += whole;
  std::size_t fraction = 0;
  if (at < body.size() && body[at] == '.') {
    ++at;
    fraction = digits_at(body, at);
    at += fraction;
  }
  // One side of the point is enough: "5." and ".5" pass, "." and "e5" do not.
  if (whole == 0 && fraction == 0)
    return false;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    if (at < body.size() && (body[at] == '+' || body[at] == '-'))
      ++at;
    const std::size_t exponent = digits_at(body, at);
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (exponent == 0)
      return false;
    at += exponent;
  }
  // Leftover characters refuse the whole text: "1.5x" stops at 3 of 4.
  return at == body.size();
}

} // namespace

std::string build_setting_widget_name(std::string_view key) {
  std::string name = "vesk-setting-";
  name.append(key);
  // 13 is the length of "vesk-setting-", so only the key's part is searched.
  std::replace(name.begin() + 13, name.end(), '.', '-');
  return name;
}

ConfigValue parse_entry_value(bool numeric, std::string_view text) {
  if (!numeric)
    return std::string(text);
  const std::string_view number = trimmed(text);
  const std::string_view digits = without_sign(number);
  if (!digits.empty() && digits_at(digits, 0) == digits.size()) {
    // from_chars takes a "-" but no "+".
    const std::string_view parsed = number.front() == '+' ? digits : number;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // A number beyond 64 bits, such as 9223372036854775808, fails here and goes on to become a
    // float below.
    if (error == std::errc() && end == parsed.data() + parsed.size())
      return value;
  }
  if (is_float_literal(number)) {
    // GLib's reader ignores the locale: a "." is the decimal point anywhere.
    const std::string copy(number);
    // The copy supplies the terminating null that a view lacks.
    return g_ascii_strtod(copy.c_str(), nullptr);
  }
  return std::string(text);
}

} // namespace vesk
