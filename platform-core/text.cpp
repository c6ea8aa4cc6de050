// UTF-8 validation, lossy decoding, white space, quoted literals and
// decimal numbers.
#include "platform-core/text.hpp"

#include <glib.h>

#include <charconv>

#include <fmt/format.h>

namespace vesk {
namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF. Backward trimming and code point
// counting lean on this test to find character starts without decoding.
bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Width of a sequence from its first byte; 0 for a byte that cannot start one.
int sequence_width(unsigned char b) {
  if (b < 0x80)
    return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (b >= 0xC2 && b <= 0xDF)
    return 2;
  if (b >= 0xE0 && b <= 0xEF)
    return 3;
  // Bytes from 0xF5 up would encode values beyond U+10FFFF, so they fall through to 0 like a stray
  // continuation byte.
  if (b >= 0xF0 && b <= 0xF4)
    return 4;
  return 0;
}

// The valid range of the second byte, which the first byte narrows.
bool second_byte_ok(unsigned char first, unsigned char second) {
  switch (first) {
  // A second byte below 0xA0 would spell a value under U+0800, which has a shorter form.
  case 0xE0:
    return second >= 0xA0 && second <= 0xBF;
  // From 0xA0 up the result would be a surrogate, U+D800 to U+DFFF.
  case 0xED:
    return second >= 0x80 && second <= 0x9F;
  // Below 0x90 the value would be under U+10000, an overlong form again.
  case 0xF0:
    return second >= 0x90 && second <= 0xBF;
  // Above 0x8F the value would pass U+10FFFF.
  case 0xF4:
    return second >= 0x80 && second <= 0x8F;
  default:
    return is_continuation(second);
  }
}

// Checks one sequence at `i`: its length when valid, otherwise the error.
struct Step {
  // Stays 0 when `error` is set, so a caller must look at `error` before advancing by it or its
  // loop would stand still.
  std::size_t length = 0;
  std::optional<Utf8Error> error;
};

// Needs `i < s.size()`, since the first byte is read unchecked; the later ones are checked against
// the end.
Step step_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char first = byte(i);
  const int width = sequence_width(first);
  if (width == 1)
    return {1, std::nullopt};
  if (width == 0)
    return {0, Utf8Error{i, 1}};
  for (int k = 1; k < width; ++k) {
    // Every byte so far fitted and the text ran out, which the missing length records; E2 82 at
    // the end of the text lands here.
    if (i + k >= s.size())
      return {0, Utf8Error{i, std::nullopt}};
    const unsigned char b = byte(i + k);
    const bool ok = k == 1 ? second_byte_ok(first, b) : is_continuation(b);
    // `k` counts the bytes that did fit, so the offending byte is not part of the bad sequence and
    // is examined again as a possible start. In E2 82 41 the length is 2 and the "A" survives.
    if (!ok)
      return {0, Utf8Error{i, static_cast<std::size_t>(k)}};
  }
  return {static_cast<std::size_t>(width), std::nullopt};
}

bool is_printable(char32_t c) {
  // The plain space is itself a space separator, so it must be let through before the switch
  // rejects that category.
  if (c == U' ')
    return true;
  switch (g_unichar_type(c)) {
  case G_UNICODE_CONTROL:
  case G_UNICODE_FORMAT:
  case G_UNICODE_SURROGATE:
  case G_UNICODE_PRIVATE_USE:
  case G_UNICODE_UNASSIGNED:
  case G_UNICODE_LINE_SEPARATOR:
  case G_UNICODE_PARAGRAPH_SEPARATOR:
  case G_UNICODE_SPACE_SEPARATOR:
    return false;
  default:
    return true;
  }
}

bool is_combining_mark(char32_t c) {
  switch (g_unichar_type(c)) {
  case G_UNICODE_NON_SPACING_MARK:
  case G_UNICODE_SPACING_MARK:
  case G_UNICODE_ENCLOSING_MARK:
    return true;
  default:
    return false;
  }
}

} // namespace

std::string Utf8Error::message() const {
  if (error_len)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    Step step = step_at(bytes, i);
    if (step.error)
      return step.error;
    i += step.length;
  }
  return std::nullopt;
}

namespace {

// Copies valid sequences and writes U+FFFD for each invalid one; a sequence
// cut short by the end of the bytes is replaced too, or dropped when
// `drop_cut_tail`.
std::string replace_invalid(std::string_view bytes, bool drop_cut_tail) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Step step = step_at(bytes, i);
    if (!step.error) {
      out.append(bytes.substr(i, step.length));
      i += step.length;
      continue;
    }
    // No length means the sequence reached the end of the bytes, so stopping here loses nothing
    // but the cut tail.
    if (!step.error->error_len && drop_cut_tail)
      break;
    out.append("\xEF\xBF\xBD");
    // A cut tail has no length of its own; skipping to the end makes it one replacement and ends
    // the loop.
    i += step.error->error_len ? *step.error->error_len : bytes.size() - i;
  }
  return out;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
  return replace_invalid(bytes, false);
}

std::string utf8_cut(std::string_view bytes) {
  return replace_invalid(bytes, true);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs `pos < text.size()`; the loops that call it test this first.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Step step = step_at(text, pos);
  if (step.error) {
    // Text from outside may be cut or broken: one replacement character for
    // the bad sequence, never a read past its end.
    pos += step.error->error_len ? *step.error->error_len : text.size() - pos;
    return U'\uFFFD';
  }
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // The mask keeps the payload bits of the lead byte: for E2 82 AC it is 0x0F, giving 2, and the
  // loop then makes 0x82 and 0x20AC. A single byte goes unmasked, because the shifted mask would
  // cut bit 6 from ASCII letters.
  char32_t c = step.length == 1 ? b0 : b0 & (0x7F >> step.length);
  for (std::size_t k = 1; k < step.length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  pos += step.length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // GLib asks for room for six bytes and writes no terminating NUL, hence the explicit length in
  // the append.
  char buffer[6];
  const int n = g_unichar_to_utf8(c, buffer);
  out.append(buffer, n);
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so `pos` still points at the first character to keep when the loop
    // breaks.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next)))
      break;
    pos = next;
  }
  return text.substr(pos);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // `npos` means no word is open. For " ab c" a word opens at 1, is stored at the space at 3, and
  // another opens at 4.
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      if (start != std::string_view::npos)
        words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos)
    words.push_back(text.substr(start));
  return words;
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Walks back to the lead byte of the last character, which relies on the text being valid
    // UTF-8.
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
      --start;
    std::size_t probe = start;
    if (!is_white_space(next_code_point(text, probe)))
      break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so different sizes settle the answer, and the loop may
  // index both views by one counter.
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i]))
      return false;
  }
  return true;
}

std::string quote_literal(std::string_view raw) {
  const std::string lossy = check_utf8(raw) ? utf8_lossy(raw) : std::string();
  // An empty `lossy` stands for valid input: decoding invalid input leaves at least one U+FFFD.
  // `text` may view `lossy`, which therefore has to live until the end of the function.
  const std::string_view text = lossy.empty() ? raw : std::string_view(lossy);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
    case U'\0':
      out += "\\0";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'"':
      out += "\\\"";
      break;
    case U'\\':
      out += "\\\\";
      break;
    default:
      if (is_combining_mark(c) || !is_printable(c))
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      else
        append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string replace_placeholder(std::string text, std::string_view placeholder,
                                std::string_view value) {
  // An empty placeholder matches at every position, so the loop below would never end.
  if (placeholder.empty())
    return text;
  // The search resumes behind the inserted value, so a value that contains the placeholder cannot
  // be expanded again and again.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

std::string duration_text(std::chrono::nanoseconds duration) {
  const std::int64_t total = duration.count() < 0 ? 0 : duration.count();
  const std::int64_t seconds = total / 1'000'000'000;
  const std::int64_t nanos = total % 1'000'000'000;
  if (nanos == 0)
    return fmt::format("{} s", seconds);
  // The decimal is rounded, so 1.999 s reads "2.0 s".
  if (seconds != 0)
    return fmt::format("{:.1f} s", static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9);
  // Milliseconds are truncated: anything under one millisecond reads "0 ms".
  return fmt::format("{} ms", nanos / 1'000'000);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  // Each character of valid text has exactly one byte that is not a continuation byte.
  for (unsigned char b : text)
    n += !is_continuation(b);
  return n;
}

std::string_view take_code_points(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Stops early when the text has fewer than `n` characters, which gives back the whole text.
  for (std::size_t k = 0; k < n && pos < text.size(); ++k)
    next_code_point(text, pos);
  return text.substr(0, pos);
}

template <std::integral T> std::optional<T> parse_decimal(std::string_view text) {
  // from_chars takes no "+" and takes "-" for signed types only, so the
  // plus sign is ours to strip, and a minus may not follow it.
  const bool plus = text.starts_with('+');
  if (plus)
    text.remove_prefix(1);
  // A lone "+" is empty by now, and this test must precede `front()`. Without the second one,
  // "+-5" would parse as -5 for signed types.
  if (text.empty() || (plus && text.front() == '-'))
    return std::nullopt;
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value, 10);
  // The status catches a missing digit or overflow, such as 70000 for 16 bits; the end check
  // catches leftovers, as in "12a".
  if (status != std::errc() || stop != end)
    return std::nullopt;
  return value;
}

// The template body is visible only here, so a further number type needs an instantiation in this
// list and should get its `extern` line in the header.
template std::optional<std::int32_t> parse_decimal(std::string_view);
template std::optional<std::int64_t> parse_decimal(std::string_view);
template std::optional<std::uint16_t> parse_decimal(std::string_view);
template std::optional<std::uint32_t> parse_decimal(std::string_view);
template std::optional<std::uint64_t> parse_decimal(std::string_view);

} // namespace vesk
