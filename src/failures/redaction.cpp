// Secret values and the home directory taken out of report texts.
#include "failures/redaction.hpp"

#include "platform-core/text.hpp"

#include <glib.h>

#include <array>
#include <optional>

namespace vesk {
namespace {

constexpr std::array<std::string_view, 9> secret_words = {
    "token", "secret", "password", "passwd", "auth", "credential", "cookie", "api-key", "apikey"};

bool names_secret(std::string_view key) {
  while (!key.empty() && key.front() == '-')
    key.remove_prefix(1);
  std::string normal(key);
  for (char& c : normal)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view word : secret_words)
    if (normal.find(word) != std::string::npos)
      return true;
  return false;
}

// First pass: pieces end after each white-space character; a secret key keeps
// its spelling and loses its whole value.
std::string mask_secret_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  std::size_t pos = 0;
  auto flush = [&](std::size_t word_end, std::size_t piece_end) {
    std::string_view word = text.substr(start, word_end - start);
    std::string_view tail = text.substr(word_end, piece_end - word_end);
    const std::size_t eq = word.find('=');
    if (eq != std::string_view::npos && names_secret(word.substr(0, eq))) {
      out.append(word.substr(0, eq));
      out.append("=[redacted]");
    } else {
      out.append(word);
    }
    out.append(tail);
    start = piece_end;
  };
  while (pos < text.size()) {
    const std::size_t before = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c))
      flush(before, pos);
  }
  if (start < text.size())
    flush(text.size(), text.size());
  return out;
}

bool is_word_character(char32_t c) {
  return g_unichar_isalpha(c) || g_unichar_isdigit(c) ||
         g_unichar_type(c) == G_UNICODE_LETTER_NUMBER ||
         g_unichar_type(c) == G_UNICODE_OTHER_NUMBER;
}

std::optional<char32_t> code_point_before(std::string_view text, std::size_t pos) {
  if (pos == 0)
    return std::nullopt;
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return next_code_point(text, start);
}

std::optional<char32_t> code_point_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size())
    return std::nullopt;
  return next_code_point(text, pos);
}

// Second pass: the home directory as "~" where it stands as a path of its own.
std::string replace_home(std::string_view text, std::string_view home) {
  if (home.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t found = text.find(home);
  while (found != std::string_view::npos) {
    out.append(text.substr(copied, found - copied));
    const std::size_t after = found + home.size();
    const auto prev = code_point_before(text, found);
    const auto next = code_point_at(text, after);
    const bool glued_before = prev && (is_word_character(*prev) || *prev == '-' || *prev == '.' ||
                                       *prev == '/' || *prev == '_');
    const bool glued_after =
        next && (is_word_character(*next) || *next == '-' || *next == '.' || *next == '_');
    if (glued_before || glued_after)
      out.append(home);
    else
      out.push_back('~');
    copied = after;
    found = text.find(home, after);
  }
  out.append(text.substr(copied));
  return out;
}

const std::string& home_text() {
  static const std::string home = [] {
    std::string h = utf8_lossy(g_get_home_dir());
    while (!h.empty() && h.back() == '/')
      h.pop_back();
    return h;
  }();
  return home;
}

} // namespace

std::string redact_report_text_with_home(std::string_view text, std::string_view home) {
  return replace_home(mask_secret_values(text), home);
}

std::string redact_report_text(std::string_view text) {
  return redact_report_text_with_home(text, home_text());
}

} // namespace vesk
