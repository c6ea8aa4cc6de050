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
// schemes).
bool is_credential_scheme(std::string_view word) {
  return equals_ignore_ascii_case(word, "bearer") || equals_ignore_ascii_case(word, "basic");
}

// First pass: pieces end after each white-space character. A secret key
// keeps its spelling and loses its whole value; a "key:" word naming a
// secret, and an authorization scheme, hide the next word, whatever white
// space lies between.
std::string mask_secret_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  std::size_t pos = 0;
  bool hide_next = false;
  auto flush = [&](std::size_t word_end, std::size_t piece_end) {
    std::string_view word = text.substr(start, word_end - start);
    std::string_view tail = text.substr(word_end, piece_end - word_end);
    const std::size_t eq = word.find('=');
    if (word.empty()) {
      // A run of white space: the word to hide is still to come.
    } else if (is_credential_scheme(word)) {
      out.append(word);
      hide_next = true;
    } else if (hide_next) {
      out.append(mask);
      hide_next = false;
    } else if (eq != std::string_view::npos) {
      out.append(word.substr(0, eq));
      if (key_names_secret(word.substr(0, eq))) {
        out.push_back('=');
        out.append(mask);
      } else {
        out.append(word.substr(eq));
      }
    } else {
      out.append(word);
      hide_next = word.size() > 1 && word.back() == ':' &&
                  key_names_secret(word.substr(0, word.size() - 1));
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

// Second pass: the home directory as "~" where it stands as a path of its
// own, or right after "file://" (the URI of a file under it).
std::string replace_home(std::string_view text, std::string_view home) {
  if (home.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t found = text.find(home);
  while (found != std::string_view::npos) {
    const std::size_t after = found + home.size();
    const auto prev = code_point_before(text, found);
    const auto next = code_point_at(text, after);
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
    found = text.find(home, after);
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
  // The home directory goes first, so that it reads "~" even where it holds
  // the login name.
  return replace_names(replace_home(hide_url_userinfo(mask_secret_values(text)), identity.home),
                       identity);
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

} // namespace vesk
