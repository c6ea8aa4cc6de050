// Secrets, the home directory and the user's and machine's names taken out
// of report texts.
#include "failures/redaction.hpp"

#include "platform-core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Found anywhere in a key's normalised form, where "_" reads "-": the forms
// without a separator are words of their own.
constexpr std::array<std::string_view, 16> secret_words = {
    "token",     "secret",  "password",   "passwd",      "auth",       "credential",
    "cookie",    "api-key", "apikey",     "private-key", "privatekey", "access-key",
    "accesskey", "bearer",  "passphrase", "pass-phrase"};

// The short form of "token" is matched at the end of a word, not anywhere:
// a word that ends in it names a token (refresh_tok, refreshTok, ACCESS_TOKS),
// while one that merely holds the letters (stokes, tokio) names none.
constexpr std::array<std::string_view, 2> token_endings = {"tok", "toks"};

constexpr std::string_view mask = "[redacted]";

bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_in_token(std::string_view word) {
  return std::any_of(token_endings.begin(), token_endings.end(),
                     [word](std::string_view ending) { return word.ends_with(ending); });
}

// Whether a word of `key` ends in the token family. Words end at every
// character other than an ASCII letter or digit, read twice: lower-cased
// whole (HFTOKEN, refresh_tok) and with each capital after the first
// starting a word (tokenFile, refreshTok); a word of either reading counts.
bool names_token(std::string_view key) {
  std::string whole;
  std::string camel;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    const bool ends_both = i == key.size() || !g_ascii_isalnum(key[i]);
    const bool ends_camel = ends_both || (i > 0 && is_ascii_upper(key[i]));
    if (ends_camel && ends_in_token(camel))
      return true;
    if (ends_both && ends_in_token(whole))
      return true;
    if (ends_camel)
      camel.clear();
    if (ends_both) {
      whole.clear();
      continue;
    }
    whole += ascii_lower(key[i]);
    camel += ascii_lower(key[i]);
  }
  return false;
}

// Texts that name how a credential follows them (an authorization header's
// schemes; drupd's own is "Macaroon", whose credential is a list of
// `name="value",` parameters).
bool is_credential_scheme(std::string_view word) {
  return equals_ignore_ascii_case(word, "bearer") || equals_ignore_ascii_case(word, "basic") ||
         equals_ignore_ascii_case(word, "macaroon");
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// The characters of a key written without quotes ("api_key", "hf-token",
// "auth.user").
bool is_key_character(char c) {
  return g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.';
}

// Where the word that begins at `pos` ends: at the next white space.
std::size_t word_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::size_t before = pos;
    if (is_white_space(next_code_point(text, pos)))
      return before;
  }
  return text.size();
}

// Just past the quote that closes the one at `open`, a backslash escaping
// the character after it; none when the line ends first. Only ASCII bytes
// are compared, so every position found is a character boundary.
std::optional<std::size_t> quote_end(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r')
      return std::nullopt;
    if (c == quote)
      return i + 1;
    if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r')
      ++i;
  }
  return std::nullopt;
}

// The end of a value that begins at `pos` and runs to the end of its word
// (`end`); a quote it opens and does not close in that word carries it on
// to the word holding the closing quote on the same line ("hunter 2x",
// root="a b",). A quote left open at the line's end carries nothing.
std::size_t value_end(std::string_view text, std::size_t pos, std::size_t end) {
  std::size_t i = pos;
  while (i < end) {
    if (is_quote(text[i])) {
      const std::optional<std::size_t> close = quote_end(text, i);
      if (!close)
        return end;
      i = *close;
      if (i > end)
        end = word_end(text, i);
      continue;
    }
    ++i;
  }
  return end;
}

// The first of `stops` (or an unescaped one, for a quote) in [pos, end), or
// `end`.
std::size_t find_stop(std::string_view text, std::size_t pos, std::size_t end,
                      std::string_view stops) {
  for (std::size_t i = pos; i < end; ++i) {
    if (stops.find(text[i]) != std::string_view::npos)
      return i;
    if (text[i] == '\\' && i + 1 < end)
      ++i;
  }
  return end;
}

// What a word asks of the one after it.
enum class HideNext {
  None,
  Word,       // a secret label ("password:") or option ("--password")
  Credential, // an authorization scheme: its credential, continued after a ","
};

// An option word that asks for a secret as its next argument: dashes, then
// key characters only ("--password", "-auth-token").
bool is_secret_option(std::string_view word) {
  if (!word.starts_with('-'))
    return false;
  const std::size_t name = word.find_first_not_of('-');
  if (name == std::string_view::npos)
    return false;
  return std::all_of(word.begin(), word.end(), is_key_character) && key_names_secret(word);
}

// The quoted text that opens at `open` in the word [start, end) when it is
// a list's element naming an option that asks for a secret ("--password" in
// ["login","--password","hunter2"]): just past its closing quote. An element
// begins the word or follows "[", "(" or ","; the option holds no quote or
// backslash, so its closing quote is the next one.
std::optional<std::size_t> quoted_secret_option(std::string_view text, std::size_t start,
                                                std::size_t open, std::size_t end) {
  if (open > start && std::string_view("[(,").find(text[open - 1]) == std::string_view::npos)
    return std::nullopt;
  const std::size_t close = text.substr(0, end).find(text[open], open + 1);
  if (close == std::string_view::npos || !is_secret_option(text.substr(open + 1, close - open - 1)))
    return std::nullopt;
  return close + 1;
}

// Writes the word that begins at `start` with the value of every secret
// pair inside it hidden: `key=value` after the first pair of the word
// (language=en,hf-token=q7q7), `key:value` without a space
// (password:hunter2), a quoted key's JSON member ({"password":"hunter2"}),
// and the quoted element after a quoted secret option in a list
// (["login","--password","hunter2"]). A key is the key characters before
// the separator, or a quoted text; a key in a path ("/opt/auth:/x") is none.
// A quoted value keeps its quotes and may run over white space on its line;
// an unquoted one ends where the word ends, or at the quote around the
// pair, or for a JSON member at ",", "}" or "]". A secret key whose value is
// an authorization scheme that ends the word (authorization:Macaroon) keeps
// the scheme and sets `hide_next` for the credential after it. Gives where
// the word ends.
std::size_t write_scanned_word(std::string_view text, std::size_t start, std::string& out,
                               HideNext& hide_next) {
  std::size_t end = word_end(text, start);
  std::size_t copied = start;
  std::size_t i = start;
  while (i < end) {
    if (is_quote(text[i])) {
      // A list's secret option, and its value as the next element.
      const std::optional<std::size_t> option = quoted_secret_option(text, start, i, end);
      const std::size_t value = option ? *option + 1 : end;
      if (option && value < end && text[*option] == ',' && is_quote(text[value])) {
        if (const std::optional<std::size_t> close = quote_end(text, value)) {
          out.append(text.substr(copied, value + 1 - copied));
          out.append(mask);
          out.push_back(text[value]);
          copied = i = *close;
          if (*close > end)
            end = word_end(text, *close);
          continue;
        }
      }
    }
    const char separator = text[i];
    if ((separator != '=' && separator != ':') || i == start) {
      ++i;
      continue;
    }
    std::string_view key;
    bool quoted_key = false;
    char enclosing = 0;
    if (is_quote(text[i - 1])) {
      const std::size_t open =
          i >= start + 2 ? text.rfind(text[i - 1], i - 2) : std::string_view::npos;
      if (open != std::string_view::npos && open >= start) {
        key = text.substr(open + 1, i - 2 - open);
        quoted_key = true;
      }
    } else {
      std::size_t k = i;
      while (k > start && is_key_character(text[k - 1]))
        --k;
      const char before = k > start ? text[k - 1] : '\0';
      if (before != '/') {
        key = text.substr(k, i - k);
        if (is_quote(before))
          enclosing = before;
      }
    }
    const std::size_t value = i + 1;
    // "Token::parse" is a scope, and a label's value after white space is
    // the next word's business.
    const bool has_value = value < end && text[value] != ':';
    if (key.empty() || (separator == ':' && !has_value) || !key_names_secret(key)) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, value - copied));
    std::size_t after = end;
    if (value < end && is_quote(text[value])) {
      if (const std::optional<std::size_t> close = quote_end(text, value)) {
        out.push_back(text[value]);
        out.append(mask);
        out.push_back(text[value]);
        after = *close;
        if (after > end)
          end = word_end(text, after);
      } else {
        out.append(mask);
      }
    } else if (!quoted_key && !enclosing && is_credential_scheme(text.substr(value, end - value))) {
      // The scheme is no secret; the credential is the next word.
      out.append(text.substr(value, end - value));
      hide_next = HideNext::Credential;
    } else {
      if (quoted_key)
        after = find_stop(text, value, end, ",}]");
      else if (enclosing)
        after = find_stop(text, value, end, std::string_view(&enclosing, 1));
      out.append(mask);
    }
    copied = after;
    i = after;
  }
  out.append(text.substr(copied, end - copied));
  return end;
}

// Whether the word ends in a quoted secret option, alone or as a list's
// last element so far, a "," after it ("--password", or ["login","--password",).
bool ends_in_quoted_secret_option(std::string_view word) {
  if (word.ends_with(','))
    word.remove_suffix(1);
  if (word.size() < 2 || !is_quote(word.back()))
    return false;
  const std::size_t open = word.rfind(word.back(), word.size() - 2);
  return open != std::string_view::npos &&
         is_secret_option(word.substr(open + 1, word.size() - open - 2));
}

// A "key:" label or an option word naming a secret, bare or quoted as in a
// list: the next word is its value.
bool asks_for_secret(std::string_view word) {
  return (word.size() > 1 && word.back() == ':' &&
          key_names_secret(word.substr(0, word.size() - 1))) ||
         is_secret_option(word) || ends_in_quoted_secret_option(word);
}

// What the word that begins at `start` asks of the next one when it is
// itself hidden whole: the same as when it is shown.
HideNext asked_by_word(std::string_view text, std::size_t start) {
  std::string ignored;
  HideNext asked = HideNext::None;
  const std::size_t end = write_scanned_word(text, start, ignored, asked);
  if (asked == HideNext::None && asks_for_secret(text.substr(start, end - start)))
    asked = HideNext::Word;
  return asked;
}

// Writes the word that begins at `start` (not white space) as the first
// pass shows it, and says what it asks of the next word. Gives where the
// word, or the quoted value that began in it, ends.
std::size_t write_masked_word(std::string_view text, std::size_t start, std::string& out,
                              HideNext& hide_next) {
  const std::size_t end = word_end(text, start);
  const std::string_view word = text.substr(start, end - start);
  if (is_credential_scheme(word)) {
    out.append(word);
    hide_next = HideNext::Credential;
    return end;
  }
  if (hide_next != HideNext::None) {
    const std::size_t hidden = value_end(text, start, end);
    out.append(mask);
    const bool continued = hide_next == HideNext::Credential && text[hidden - 1] == ',';
    // A hidden word that asks for a secret itself still hides the next.
    hide_next = continued ? HideNext::Credential : asked_by_word(text, start);
    return hidden;
  }
  if (const std::size_t eq = word.find('=');
      eq != std::string_view::npos && key_names_secret(word.substr(0, eq))) {
    out.append(word.substr(0, eq + 1));
    // authorization=Bearer: the scheme stays, the credential after it goes.
    if (is_credential_scheme(word.substr(eq + 1))) {
      out.append(word.substr(eq + 1));
      hide_next = HideNext::Credential;
      return end;
    }
    out.append(mask);
    return value_end(text, start + eq + 1, end);
  }
  const std::size_t written = write_scanned_word(text, start, out, hide_next);
  if (hide_next == HideNext::None && asks_for_secret(text.substr(start, written - start)))
    hide_next = HideNext::Word;
  return written;
}

// First pass: words end at white space, which is kept as it stands. A secret
// key keeps its spelling and loses its whole value; a "key:" word or an
// option naming a secret, and an authorization scheme, hide the next word,
// whatever white space lies between; a secret pair inside a word loses its
// value (write_scanned_word). `hide_next` carries what the text's last word
// asks of what follows it (the next argument of a command).
std::string mask_secret_values(std::string_view text, HideNext& hide_next) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    if (is_white_space(next_code_point(text, pos))) {
      out.append(text.substr(before, pos - before));
      continue;
    }
    pos = write_masked_word(text, before, out, hide_next);
  }
  return out;
}

std::string mask_secret_values(std::string_view text) {
  HideNext hide_next = HideNext::None;
  return mask_secret_values(text, hide_next);
}

bool is_scheme_character(char c) {
  return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
}

// The user information of a URL ("scheme://user:password@host") as
// "[redacted]"; the authority ends at "/", "?", "#" or white space.
std::string hide_url_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t found = text.find("://");
  while (found != std::string_view::npos) {
    const std::size_t authority = found + 3;
    if (found > 0 && is_scheme_character(text[found - 1])) {
      std::size_t end = authority;
      std::optional<std::size_t> at;
      while (end < text.size()) {
        const char c = text[end];
        if (c == '/' || c == '?' || c == '#')
          break;
        std::size_t next = end;
        if (is_white_space(next_code_point(text, next)))
          break;
        if (c == '@')
          at = end;
        end = next;
      }
      if (at) {
        out.append(text.substr(copied, authority - copied));
        out.append(mask);
        copied = *at;
      }
    }
    found = text.find("://", authority);
  }
  out.append(text.substr(copied));
  return out;
}

bool is_word_character(char32_t c) {
  return g_unichar_isalpha(c) || g_unichar_isdigit(c) ||
         g_unichar_type(c) == G_UNICODE_LETTER_NUMBER ||
         g_unichar_type(c) == G_UNICODE_OTHER_NUMBER;
}

// Characters that make a name part of a longer one ("me.old", "me-2").
bool is_name_character(char32_t c) {
  return is_word_character(c) || c == '-' || c == '.' || c == '_';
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

constexpr std::string_view file_scheme = "file://";

bool follows_file_scheme(std::string_view text, std::size_t pos) {
  return pos >= file_scheme.size() &&
         equals_ignore_ascii_case(text.substr(pos - file_scheme.size(), file_scheme.size()),
                                  file_scheme);
}

int hex_value(char c) {
  return g_ascii_xdigit_value(c);
}

// The byte of the escape "%XX" at `pos`, or none when none stands there.
std::optional<unsigned char> escaped_byte(std::string_view text, std::size_t pos) {
  if (pos + 2 >= text.size() || text[pos] != '%')
    return std::nullopt;
  const int high = hex_value(text[pos + 1]);
  const int low = hex_value(text[pos + 2]);
  if (high < 0 || low < 0)
    return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// The character at `pos`, advancing it: one written as it is, or one whose
// UTF-8 bytes are all percent escapes, as a URI writes it ("%2E" for ".").
// A "%" that starts no whole escaped character is itself. Never reads past
// the text.
char32_t next_uri_code_point(std::string_view text, std::size_t& pos) {
  if (const std::optional<unsigned char> lead = escaped_byte(text, pos)) {
    const std::size_t length = *lead < 0x80             ? 1
                               : (*lead & 0xE0) == 0xC0 ? 2
                               : (*lead & 0xF0) == 0xE0 ? 3
                               : (*lead & 0xF8) == 0xF0 ? 4
                                                        : 0;
    std::string bytes;
    std::size_t at = pos;
    for (std::size_t k = 0; k < length; ++k, at += 3) {
      const std::optional<unsigned char> byte = escaped_byte(text, at);
      if (!byte)
        break;
      bytes.push_back(static_cast<char>(*byte));
    }
    if (length > 0 && bytes.size() == length && !check_utf8(bytes)) {
      std::size_t first = 0;
      const char32_t c = next_code_point(bytes, first);
      pos = at;
      return c;
    }
  }
  return next_code_point(text, pos);
}

bool same_letter(char32_t a, char32_t b) {
  return a == b || g_unichar_tolower(a) == g_unichar_tolower(b);
}

// Where the home directory written at `pos` ends, in any letter case
// (/HOME/ALICE.SMITH) and with any character percent-escaped
// (file:///home/alice%2Esmith); none when it does not stand there.
std::optional<std::size_t> home_at(std::string_view text, std::size_t pos, std::string_view home) {
  std::size_t h = 0;
  while (h < home.size()) {
    if (pos >= text.size())
      return std::nullopt;
    if (!same_letter(next_uri_code_point(text, pos), next_code_point(home, h)))
      return std::nullopt;
  }
  return pos;
}

// Second pass: the home directory as "~" where it stands as a path of its
// own, or right after "file://" (the URI of a file under it). Occurrences
// do not overlap: the search goes on after one that stays.
std::string replace_home(std::string_view text, std::string_view home) {
  if (home.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<std::size_t> end = home_at(text, pos, home);
    if (!end) {
      next_code_point(text, pos);
      continue;
    }
    const std::size_t found = pos;
    const std::size_t after = *end;
    const auto prev = code_point_before(text, found);
    std::optional<char32_t> next;
    if (after < text.size()) {
      std::size_t at = after;
      next = next_uri_code_point(text, at);
    }
    const bool glued_after = next && is_name_character(*next);
    const bool in_file_uri =
        found >= copied + file_scheme.size() && follows_file_scheme(text, found);
    const bool glued_before = prev && (is_name_character(*prev) || *prev == '/');
    if (!glued_after && in_file_uri) {
      out.append(text.substr(copied, found - file_scheme.size() - copied));
      out.push_back('~');
    } else if (!glued_after && !glued_before) {
      out.append(text.substr(copied, found - copied));
      out.push_back('~');
    } else {
      out.append(text.substr(copied, after - copied));
    }
    copied = after;
    pos = after;
  }
  out.append(text.substr(copied));
  return out;
}

struct NameRule {
  std::string name;
  std::string_view replacement;
  // Host names compare without case; login names exactly.
  bool any_case = false;
  // A host name without a domain of its own: any domain name it is the
  // first label of names this machine too (build-host.example.org,
  // build-host.local), and is hidden whole.
  bool heads_domain = false;
};

// A name shorter than three characters would hide ordinary words, and
// "localhost" names no machine.
bool worth_hiding(std::string_view name) {
  return count_code_points(name) >= 3 &&
         !equals_ignore_ascii_case(name.substr(0, name.find('.')), "localhost");
}

// The login name, the host name and, for a dotted host name, its first
// label (what prompts and logs write), the longest first.
std::vector<NameRule> name_rules(const ReportIdentity& identity) {
  std::vector<NameRule> rules;
  auto add = [&rules](NameRule rule) {
    if (worth_hiding(rule.name))
      rules.push_back(std::move(rule));
  };
  add({identity.user, "[user]"});
  const std::size_t dot = identity.host.find('.');
  add({identity.host, "[host]", true, dot == std::string::npos});
  // The first label of a dotted host name followed by another domain
  // (lab-pc.other for lab-pc.example.org) names another machine.
  if (dot != std::string::npos)
    add({identity.host.substr(0, dot), "[host]", true, false});
  std::stable_sort(rules.begin(), rules.end(), [](const NameRule& a, const NameRule& b) {
    return a.name.size() > b.name.size();
  });
  return rules;
}

bool is_label_character(char c) {
  return g_ascii_isalnum(c) || c == '-';
}

// The end of the domain name whose first label ends at `end`: past every
// further "." and label (".example.org"); `end` itself when none follows.
std::size_t domain_name_end(std::string_view text, std::size_t end) {
  while (end + 1 < text.size() && text[end] == '.' && g_ascii_isalnum(text[end + 1])) {
    ++end;
    while (end < text.size() && is_label_character(text[end]))
      ++end;
  }
  return end;
}

// Where the whole word `rule` names at `pos` ends, or none when the text
// there is not that name or only part of a longer one.
std::optional<std::size_t> name_at(std::string_view text, std::size_t pos, const NameRule& rule) {
  const std::string_view found = text.substr(pos, rule.name.size());
  if (rule.any_case ? !equals_ignore_ascii_case(found, rule.name) : found != rule.name)
    return std::nullopt;
  const std::size_t end = pos + rule.name.size();
  if (const auto next = code_point_at(text, end); !next || !is_name_character(*next))
    return end;
  if (!rule.heads_domain)
    return std::nullopt;
  const std::size_t domain_end = domain_name_end(text, end);
  if (domain_end == end)
    return std::nullopt;
  // A full stop after the domain name ends a sentence, not the name.
  std::size_t after = domain_end;
  if (after < text.size() && text[after] == '.')
    ++after;
  if (const auto next = code_point_at(text, after); next && is_name_character(*next))
    return std::nullopt;
  return domain_end;
}

// Third pass: the login and host names where they stand as whole words, in
// one scan so that no replacement is searched again.
std::string replace_names(std::string_view text, const ReportIdentity& identity) {
  const std::vector<NameRule> rules = name_rules(identity);
  if (rules.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const NameRule* hit = nullptr;
    std::size_t hit_end = pos;
    const auto prev = code_point_before(text, pos);
    if (!prev || !is_name_character(*prev)) {
      for (const NameRule& rule : rules) {
        if (const std::optional<std::size_t> end = name_at(text, pos, rule)) {
          hit = &rule;
          hit_end = *end;
          break;
        }
      }
    }
    if (hit) {
      out.append(hit->replacement);
      pos = hit_end;
      continue;
    }
    const std::size_t start = pos;
    next_code_point(text, pos);
    out.append(text.substr(start, pos - start));
  }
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

struct Names {
  std::string user;
  std::string host;
};

std::mutex names_mutex;
std::shared_ptr<const Names> replaced_names; // guarded by names_mutex

std::shared_ptr<const Names> current_names() {
  {
    const std::lock_guard lock(names_mutex);
    if (replaced_names)
      return replaced_names;
  }
  // GLib reads both once per process.
  static const std::shared_ptr<const Names> process_names = std::make_shared<const Names>(
      Names{utf8_lossy(g_get_user_name()), utf8_lossy(g_get_host_name())});
  return process_names;
}

// The passes after the first, on its result. The home directory goes before
// the names, so that it reads "~" even where it holds the login name.
std::string redact_masked_text(std::string_view masked, const ReportIdentity& identity) {
  return replace_names(replace_home(hide_url_userinfo(masked), identity.home), identity);
}

} // namespace

bool key_names_secret(std::string_view key) {
  while (!key.empty() && key.front() == '-')
    key.remove_prefix(1);
  std::string normal(key);
  for (char& c : normal) {
    if (is_ascii_upper(c))
      c = ascii_lower(c);
    else if (c == '_')
      c = '-';
  }
  for (std::string_view word : secret_words)
    if (normal.find(word) != std::string::npos)
      return true;
  return names_token(key);
}

std::string redact_report_text_for(std::string_view text, const ReportIdentity& identity) {
  return redact_masked_text(mask_secret_values(text), identity);
}

std::vector<std::string> redact_report_arguments_for(const std::vector<std::string>& arguments,
                                                     const ReportIdentity& identity) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  HideNext hide_next = HideNext::None;
  for (const std::string& argument : arguments) {
    if (hide_next != HideNext::None && !is_credential_scheme(argument)) {
      // An argument is one value, white space and all.
      const bool continued = hide_next == HideNext::Credential && argument.ends_with(',');
      HideNext asked = HideNext::None;
      if (!continued)
        mask_secret_values(argument, asked);
      hide_next = continued ? HideNext::Credential : asked;
      out.emplace_back(mask);
      continue;
    }
    hide_next = HideNext::None;
    out.push_back(redact_masked_text(mask_secret_values(argument, hide_next), identity));
  }
  return out;
}

ReportIdentity report_identity() {
  const std::shared_ptr<const Names> names = current_names();
  return {home_text(), names->user, names->host};
}

void replace_report_names(std::string user, std::string host) {
  auto names = std::make_shared<const Names>(Names{std::move(user), std::move(host)});
  const std::lock_guard lock(names_mutex);
  replaced_names = std::move(names);
}

std::string redact_report_text(std::string_view text) {
  return redact_report_text_for(text, report_identity());
}

std::vector<std::string> redact_report_arguments(const std::vector<std::string>& arguments) {
  return redact_report_arguments_for(arguments, report_identity());
}

} // namespace vesk
