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

// The last word of an environment variable's name that holds a secret
// (MYSQL_PWD, GITHUB_PAT, DEEPL_KEY, SMTP_PASS): in lower case these words
// end ordinary keys too (sort_key, file_pat, first_pass), so only the
// capitals of a variable's name count.
constexpr std::array<std::string_view, 5> variable_endings = {"KEY", "PAT", "PWD", "PASS", "PW"};

// The last word of a URL's query parameter that holds a secret, besides the
// secret words: "?key=" and "&sig=" carry credentials (X-Amz-Signature).
constexpr std::array<std::string_view, 6> query_endings = {"key",  "sig", "signature",
                                                           "pass", "pwd", "pat"};

// The authorization schemes whose name an "Authorization:" header shows
// before its credential; any other first word is hidden with the rest.
constexpr std::array<std::string_view, 18> header_schemes = {
    "basic", "bearer",           "digest",      "dpop",          "gnap",
    "hoba",  "macaroon",         "mutual",      "negotiate",     "ntlm",
    "oauth", "privatetoken",     "scram-sha-1", "scram-sha-256", "token",
    "vapid", "aws4-hmac-sha256", "kerberos"};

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

// The words of `key`, lower-cased: they end at every character other than
// an ASCII letter or digit, and with `camel` also before each capital after
// the first (refreshTok gives refresh, tok).
std::vector<std::string> key_words(std::string_view key, bool camel) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    const bool ends = i == key.size() || !g_ascii_isalnum(key[i]) ||
                      (camel && i > 0 && is_ascii_upper(key[i]) && !word.empty());
    if (ends && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    if (i < key.size() && g_ascii_isalnum(key[i]))
      word += ascii_lower(key[i]);
  }
  return words;
}

// Whether a word of `key` ends in the token family, in either reading: the
// whole key lower-cased (HFTOKEN, refresh_tok) and with each capital after
// the first starting a word (tokenFile, refreshTok).
bool names_token(std::string_view key) {
  for (const bool camel : {false, true})
    for (const std::string& word : key_words(key, camel))
      if (ends_in_token(word))
        return true;
  return false;
}

// Whether the last of two or more words of `key`, in either reading, is one
// of `endings` (MYSQL_PWD, dbPwd; PWD and OLDPWD name a directory).
template <std::size_t N>
bool last_word_is(std::string_view key, const std::array<std::string_view, N>& endings,
                  std::size_t at_least) {
  for (const bool camel : {false, true}) {
    const std::vector<std::string> words = key_words(key, camel);
    if (words.size() >= at_least &&
        std::find(endings.begin(), endings.end(), words.back()) != endings.end())
      return true;
  }
  return false;
}

// An environment variable's name of two words or more whose last word holds
// a secret (GITHUB_PAT, OPENAI_KEY), or a header name in capitalised words
// whose last word is "Key" (X-Functions-Key, Ocp-Apim-Subscription-Key).
bool names_secret_variable_or_header(std::string_view key) {
  const bool variable = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return is_ascii_upper(c) || g_ascii_isdigit(c) || c == '_';
  });
  if (variable) {
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= key.size();) {
      const std::size_t end = std::min(key.find('_', start), key.size());
      if (end > start)
        words.push_back(key.substr(start, end - start));
      start = end + 1;
    }
    return words.size() >= 2 && std::find(variable_endings.begin(), variable_endings.end(),
                                          words.back()) != variable_endings.end();
  }
  std::size_t count = 0;
  std::string_view last;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t end = std::min(key.find('-', start), key.size());
    const std::string_view word = key.substr(start, end - start);
    if (word.empty() || !is_ascii_upper(word.front()) ||
        !std::all_of(word.begin(), word.end(), [](char c) { return g_ascii_isalnum(c); }))
      return false;
    ++count;
    last = word;
    start = end + 1;
  }
  return count >= 2 && last == "Key";
}

// A query parameter's name: the secret keys, and those whose last word is
// one of the query's own (key, sig, X-Amz-Signature).
bool query_key_names_secret(std::string_view key) {
  return key_names_secret(key) || last_word_is(key, query_endings, 1);
}

// Texts that name how a credential follows them anywhere in a text (an
// authorization header's common schemes; drupd's own is "Macaroon", whose
// credential is a list of `name="value",` parameters). Other scheme names
// are ordinary words ("the token expired") unless a header stands before.
bool is_credential_scheme(std::string_view word) {
  return equals_ignore_ascii_case(word, "bearer") || equals_ignore_ascii_case(word, "basic") ||
         equals_ignore_ascii_case(word, "macaroon");
}

// An authorization scheme's name where an "Authorization:" header stands
// before it.
bool is_header_scheme(std::string_view word) {
  return std::any_of(header_schemes.begin(), header_schemes.end(), [word](std::string_view scheme) {
    return equals_ignore_ascii_case(word, scheme);
  });
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// The characters of a key written without quotes ("api_key", "hf-token",
// "auth.user").
bool is_key_character(char c) {
  return g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.';
}

bool is_line_break(char c) {
  return c == '\n' || c == '\r';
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
    if (is_line_break(c))
      return std::nullopt;
    if (c == quote)
      return i + 1;
    if (c == '\\' && i + 1 < text.size() && !is_line_break(text[i + 1]))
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

char closing_bracket(char open) {
  return open == '(' ? ')' : open == '[' ? ']' : '}';
}

bool is_opening_bracket(char c) {
  return c == '(' || c == '[' || c == '{';
}

bool is_closing_bracket(char c) {
  return c == ')' || c == ']' || c == '}';
}

// The brackets and quotes opened before a place on its line and still open
// there, read on the text as it stands, left to right: a hidden value that
// meets the mark closing the innermost of them ends there, since that mark
// belongs to the text around the value ("(token=abc)"). A quote opens after
// white space or one of "([{,=:" (an apostrophe inside a word opens
// nothing), brackets count outside quotes, and a backslash escapes the
// character after it. Positions are asked in increasing order, so a text is
// read once; an earlier one reads its line again.
class OpenMarks {
public:
  explicit OpenMarks(std::string_view text) : text_(text) {}

  // The character that closes the innermost mark open at `pos`, or 0.
  char closer_at(std::size_t pos) {
    if (pos < at_) {
      at_ = pos;
      while (at_ > 0 && !is_line_break(text_[at_ - 1]))
        --at_;
      open_.clear();
    }
    for (; at_ < pos; ++at_) {
      const char c = text_[at_];
      const bool in_quote = !open_.empty() && is_quote(open_.back());
      if (is_line_break(c)) {
        open_.clear();
      } else if (c == '\\') {
        if (at_ + 1 < pos)
          ++at_;
      } else if (is_quote(c)) {
        if (in_quote && open_.back() == c)
          open_.pop_back();
        else if (!in_quote && opens_quote(at_))
          open_.push_back(c);
      } else if (!in_quote && is_opening_bracket(c)) {
        open_.push_back(c);
      } else if (!in_quote && is_closing_bracket(c) && !open_.empty() &&
                 closing_bracket(open_.back()) == c) {
        open_.pop_back();
      }
    }
    if (open_.empty())
      return 0;
    return is_quote(open_.back()) ? open_.back() : closing_bracket(open_.back());
  }

private:
  bool opens_quote(std::size_t i) const {
    if (i == 0)
      return true;
    const char before = text_[i - 1];
    return before == ' ' || before == '\t' ||
           std::string_view("([{,=:").find(before) != std::string_view::npos;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<char> open_;
};

// Where an unquoted value that begins at `pos` in the word ending at `end`
// ends: at the end of the word (a quote inside it carrying it on, as
// value_end says), at the first of `stops` (a JSON member's ",", a query's
// "&"), or before the mark that closes the innermost bracket or quote open
// before it on its line (`marks`; none: no such rule). A bracket the value
// opens itself is part of it (token=a(b)c). Escaped characters stop
// nothing.
std::size_t unquoted_value_end(std::string_view text, std::size_t pos, std::size_t end,
                               OpenMarks* marks, std::string_view stops) {
  const std::size_t last = value_end(text, pos, end);
  const char closer = marks ? marks->closer_at(pos) : 0;
  int depth = 0;
  for (std::size_t i = pos; i < last; ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (stops.find(c) != std::string_view::npos)
      return i;
    if (closer == 0)
      continue;
    if (c == closer && depth == 0)
      return i;
    if (is_closing_bracket(closer)) {
      if (is_opening_bracket(c) && closing_bracket(c) == closer)
        ++depth;
      else if (c == closer)
        --depth;
    }
  }
  return last;
}

// What a word asks of what follows it.
enum class HideNext {
  None,
  Word,         // a secret label ("password:") or option ("--password")
  JsonValue,    // a quoted secret key's colon: the value, which ends at ",", "}" or "]"
  Credential,   // an authorization scheme: its credential, continued after a ","
  HeaderValue,  // an authorization header: its scheme word, then the credential
  LineRest,     // the rest of a header's line, or of the quoted text it stands in
  JsonColon,    // a quoted secret key before white space: a ":", then its value
  UserPassword, // "-u", "--user": the password of the "user:password" after it
};

struct Pending {
  HideNext next = HideNext::None;
  // HeaderValue and LineRest: the quote the header stands in (-H "...");
  // its close ends the credential.
  char quote = 0;
};

// Writes the value that begins at `pos` in the word ending at `end` as
// "[redacted]" and gives where the value ends. A quoted value keeps its
// quotes and what follows its closing quote, unless a word character glued
// to it carries the value on (token="a b"c); an unquoted one ends as
// unquoted_value_end says.
std::size_t write_hidden_value(std::string_view text, std::size_t pos, std::size_t end,
                               std::string& out, OpenMarks* marks, std::string_view stops) {
  if (pos < end && is_quote(text[pos])) {
    const std::optional<std::size_t> close = quote_end(text, pos);
    if (close && (*close >= text.size() || !is_key_character(text[*close]))) {
      out.push_back(text[pos]);
      out.append(mask);
      out.push_back(text[pos]);
      return *close;
    }
    out.append(mask);
    return value_end(text, pos, end);
  }
  out.append(mask);
  return unquoted_value_end(text, pos, end, marks, stops);
}

// Where an authorization header's credential that begins at `pos` ends: at
// its line's end, escaped ("\n" inside a JSON string) or not, or at the
// quote that closes the one the header stands in (`quote`, 0: none). A
// parameter's own quoted value (response="q8") is skipped whole, so that
// neither its quote nor an escape inside it ends the credential.
std::size_t credential_end(std::string_view text, std::size_t pos, char quote) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (is_line_break(c))
      return i;
    if (is_quote(c) && i > pos && text[i - 1] == '=') {
      if (const std::optional<std::size_t> close = quote_end(text, i)) {
        i = *close - 1;
        continue;
      }
    }
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'n' || text[i + 1] == 'r')
        return i;
      ++i;
      continue;
    }
    if (quote && c == quote)
      return i;
  }
  return text.size();
}

bool is_authorization_header(std::string_view name) {
  return equals_ignore_ascii_case(name, "authorization") ||
         equals_ignore_ascii_case(name, "proxy-authorization");
}

// Headers whose whole value is credentials, with no scheme before them.
bool is_cookie_header(std::string_view name) {
  return equals_ignore_ascii_case(name, "cookie") || equals_ignore_ascii_case(name, "set-cookie");
}

// A word that ends in a header's name and its colon ("Authorization:",
// `"Proxy-Authorization:` inside a quoted -H argument, `["-H","Cookie:`): what
// it asks of the rest of its line. A name is the key characters before the
// colon; the quote right before them is the one the header stands in.
std::optional<Pending> header_in_word(std::string_view word) {
  if (word.size() < 2 || word.back() != ':')
    return std::nullopt;
  std::size_t k = word.size() - 1;
  while (k > 0 && is_key_character(word[k - 1]))
    --k;
  const std::string_view name = word.substr(k, word.size() - 1 - k);
  const char quote = k > 0 && is_quote(word[k - 1]) ? word[k - 1] : 0;
  if (is_authorization_header(name))
    return Pending{HideNext::HeaderValue, quote};
  if (is_cookie_header(name))
    return Pending{HideNext::LineRest, quote};
  return std::nullopt;
}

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

// The options whose value is "user:password" (curl's, and its proxy's).
bool is_user_option(std::string_view word) {
  return word == "-u" || word == "-U" || word == "--user" || word == "--proxy-user";
}

// The user and password of a "user:password" value: where the password
// begins, or none when the value names a user alone ("bob") or is a user and
// group number ("1000:1000", as `docker -u` takes).
std::optional<std::size_t> password_of_user_value(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= value.size())
    return std::nullopt;
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return g_ascii_isdigit(c); });
  };
  const std::string_view password = value.substr(colon + 1);
  if (digits(value.substr(0, colon)) && digits(password))
    return std::nullopt;
  return colon + 1;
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
// (language=en,hf-token=q7q7), a URL's query parameter (?key=k9&x=1),
// `key:value` without a space (password:hunter2), a quoted key's JSON member
// ({"password":"hunter2"}), and the quoted element after a quoted secret
// option in a list (["login","--password","hunter2"]). A key is the key
// characters before the separator, or a quoted text; a key in a path
// ("/opt/auth:/x") is none. A value is written by write_hidden_value, ending
// for a JSON member also at ",", "}" or "]", and for a query parameter at
// "&" or "#". A secret key whose value is an authorization scheme that ends
// the word (authorization:Macaroon) keeps the scheme and sets `pending` for
// the credential after it; an authorization header's name in the word
// (Authorization:Digest) hides the rest of its line. Gives where the word
// ends.
std::size_t write_scanned_word(std::string_view text, std::size_t start, std::string& out,
                               Pending& pending, OpenMarks* marks) {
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
    bool query = false;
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
        query = separator == '=' && (before == '?' || before == '&');
      }
    }
    const std::size_t value = i + 1;
    // "Token::parse" is a scope, and a label's value after white space is
    // the next word's business.
    const bool has_value = value < end && text[value] != ':';
    const bool secret = query ? query_key_names_secret(key) : key_names_secret(key);
    if (key.empty() || (separator == ':' && !has_value) || !secret) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, value - copied));
    std::size_t after = end;
    const bool header = !quoted_key && separator == ':' && is_authorization_header(key);
    const std::string_view rest = text.substr(value, end - value);
    if (header && is_header_scheme(rest)) {
      // The scheme is no secret; the rest of the line is the credential.
      out.append(rest);
      pending = Pending{HideNext::LineRest, enclosing};
    } else if (!header && !quoted_key && !enclosing && is_credential_scheme(rest)) {
      // The scheme is no secret; the credential is the next word.
      out.append(rest);
      pending = Pending{HideNext::Credential};
    } else if (header) {
      out.append(mask);
      after = credential_end(text, value, enclosing);
      if (after > end)
        end = word_end(text, after);
    } else {
      const std::string_view stops = quoted_key  ? ",}]"
                                     : query     ? "&#"
                                     : enclosing ? std::string_view(&enclosing, 1)
                                                 : "";
      after = write_hidden_value(text, value, end, out, marks, stops);
      if (after > end)
        end = word_end(text, after);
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

// Whether the word ends in a quoted key naming a secret, as a JSON member's
// key stands before its colon ({"password", or ,"token"): the key begins the
// word or follows "{", "[" or ",".
bool ends_in_quoted_secret_key(std::string_view word) {
  if (word.size() < 2 || word.back() != '"')
    return false;
  const std::size_t open = word.rfind('"', word.size() - 2);
  if (open == std::string_view::npos ||
      (open > 0 && std::string_view("{[,").find(word[open - 1]) == std::string_view::npos))
    return false;
  return key_names_secret(word.substr(open + 1, word.size() - open - 2));
}

// What a "key:" label or an option word naming a secret, bare or quoted as
// in a list, asks of the next word: its value (a JSON member's, for a quoted
// key: {"token": 12345,). Nothing for any other word.
HideNext asked_by_label(std::string_view word) {
  if (word.size() > 1 && word.back() == ':' && key_names_secret(word.substr(0, word.size() - 1)))
    return ends_in_quoted_secret_key(word.substr(0, word.size() - 1)) ? HideNext::JsonValue
                                                                      : HideNext::Word;
  if (is_secret_option(word) || ends_in_quoted_secret_option(word))
    return HideNext::Word;
  return HideNext::None;
}

// Whether the next character after white space on the same line, from
// `pos`, is a colon (a pretty-printed JSON member: {"password" : "x"}).
bool colon_follows(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
    ++pos;
  return pos < text.size() && text[pos] == ':';
}

// Writes the user of a "user:password" value that begins at `start` in the
// word ending at `end`, and its password as "[redacted]"; gives where the
// value ends, or none when the value holds no password.
std::optional<std::size_t> write_user_value(std::string_view text, std::size_t start,
                                            std::size_t end, std::string& out, OpenMarks* marks) {
  const std::optional<std::size_t> password =
      password_of_user_value(text.substr(start, end - start));
  if (!password)
    return std::nullopt;
  out.append(text.substr(start, *password));
  out.append(mask);
  return unquoted_value_end(text, start + *password, end, marks, "");
}

// What a word written by write_scanned_word, [start, end), asks of the next
// when its pairs asked nothing: a label's or an option's value, or a JSON
// member's colon and value after white space.
Pending asked_after_scan(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view scanned = text.substr(start, end - start);
  if (const HideNext label = asked_by_label(scanned); label != HideNext::None)
    return Pending{label};
  if (ends_in_quoted_secret_key(scanned) && colon_follows(text, end))
    return Pending{HideNext::JsonColon};
  return {};
}

// What the word that begins at `start` asks of the next one, the same
// whether it is shown or hidden whole (the value of a label before it).
Pending asked_by_word(std::string_view text, std::size_t start) {
  const std::size_t end = word_end(text, start);
  const std::string_view word = text.substr(start, end - start);
  if (is_credential_scheme(word))
    return Pending{HideNext::Credential};
  if (const std::optional<Pending> header = header_in_word(word))
    return *header;
  if (is_user_option(word))
    return Pending{HideNext::UserPassword};
  std::string ignored;
  Pending asked;
  const std::size_t written = write_scanned_word(text, start, ignored, asked, nullptr);
  return asked.next == HideNext::None ? asked_after_scan(text, start, written) : asked;
}

// Writes the word that begins at `start` (not white space) as the first
// pass shows it, and says in `pending` what it asks of the next word. Gives
// where the word, or the value or credential that began in it, ends.
std::size_t write_masked_word(std::string_view text, std::size_t start, std::string& out,
                              Pending& pending, OpenMarks& marks) {
  const std::size_t end = word_end(text, start);
  const std::string_view word = text.substr(start, end - start);
  switch (pending.next) {
  case HideNext::LineRest: {
    const std::size_t stop = credential_end(text, start, pending.quote);
    pending = {};
    // The quote that closes the header comes first: nothing to hide.
    if (stop == start)
      break;
    out.append(mask);
    return stop;
  }
  case HideNext::HeaderValue: {
    // The scheme word stays, the quote that closes the header after it too.
    std::string_view scheme = word;
    const bool closed = pending.quote && scheme.size() > 1 && scheme.back() == pending.quote;
    if (closed)
      scheme.remove_suffix(1);
    if (is_header_scheme(scheme)) {
      out.append(word);
      pending = closed ? Pending{} : Pending{HideNext::LineRest, pending.quote};
      return end;
    }
    // No scheme: the whole value is the credential.
    const std::size_t stop = credential_end(text, start, pending.quote);
    pending = {};
    if (stop == start)
      break;
    out.append(mask);
    return stop;
  }
  case HideNext::JsonColon:
    pending = {};
    if (word.front() == ':') {
      out.push_back(':');
      if (word.size() == 1) {
        pending.next = HideNext::JsonValue;
        return start + 1;
      }
      return write_hidden_value(text, start + 1, end, out, &marks, ",}]");
    }
    break;
  case HideNext::UserPassword: {
    pending = {};
    // A word that names a secret or a header before its colon
    // ("authorization:Macaroon root=…" on the line after a "-u") is no
    // user's name: read as such, it would hide its scheme and show its
    // credential.
    const std::string_view user = word.substr(0, word.find(':'));
    if (key_names_secret(user) || is_authorization_header(user) || is_cookie_header(user))
      break;
    if (const std::optional<std::size_t> stop = write_user_value(text, start, end, out, &marks))
      return *stop;
    break;
  }
  case HideNext::Word:
  case HideNext::JsonValue:
  case HideNext::Credential: {
    if (is_credential_scheme(word))
      break;
    const bool credential = pending.next == HideNext::Credential;
    std::string value;
    const std::size_t hidden = write_hidden_value(text, start, end, value, &marks,
                                                  pending.next == HideNext::JsonValue ? ",}]" : "");
    // The word closes what stood around the label ("(password: )"): no
    // value stands here.
    if (hidden == start)
      break;
    out += value;
    const bool continued = credential && text[hidden - 1] == ',';
    // A hidden word that asks for a secret itself still hides the next.
    pending = continued ? Pending{HideNext::Credential} : asked_by_word(text, start);
    return hidden;
  }
  case HideNext::None:
    break;
  }
  pending = {};
  if (is_credential_scheme(word)) {
    out.append(word);
    pending.next = HideNext::Credential;
    return end;
  }
  if (const std::optional<Pending> header = header_in_word(word)) {
    Pending ignored;
    const std::size_t written = write_scanned_word(text, start, out, ignored, &marks);
    pending = *header;
    return written;
  }
  if (is_user_option(word)) {
    out.append(word);
    pending.next = HideNext::UserPassword;
    return end;
  }
  for (const std::string_view option : {"--user=", "--proxy-user="}) {
    if (!word.starts_with(option))
      continue;
    const std::size_t value = start + option.size();
    const std::size_t before = out.size();
    out.append(option);
    if (const std::optional<std::size_t> stop = write_user_value(text, value, end, out, &marks))
      return *stop;
    out.resize(before);
  }
  if (const std::size_t eq = word.find('=');
      eq != std::string_view::npos && word.substr(0, eq).find('?') == std::string_view::npos &&
      key_names_secret(word.substr(0, eq))) {
    out.append(word.substr(0, eq + 1));
    // authorization=Bearer: the scheme stays, the credential after it goes.
    if (is_credential_scheme(word.substr(eq + 1))) {
      out.append(word.substr(eq + 1));
      pending.next = HideNext::Credential;
      return end;
    }
    return write_hidden_value(text, start + eq + 1, end, out, &marks, "");
  }
  const std::size_t written = write_scanned_word(text, start, out, pending, &marks);
  if (pending.next == HideNext::None)
    pending = asked_after_scan(text, start, written);
  return written;
}

// Where the body of a private key ends when no END line follows: at the end
// of the quoted string it is escaped in ("...\nMIIE..." in JSON), or of the
// text.
std::size_t escaped_body_end(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '"' || is_line_break(text[i]))
      return i;
  }
  return text.size();
}

// The length of the line break at `pos`: a real one ("\r\n", "\n"), an
// escaped one ("\n" written with a backslash, as in a JSON string), or
// white space around them; 0 where none stands.
std::size_t break_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size())
    return 0;
  const char c = text[pos];
  if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
    return 1;
  if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == 'n' || text[pos + 1] == 'r'))
    return 2;
  return 0;
}

std::size_t break_before(std::string_view text, std::size_t start, std::size_t pos) {
  if (pos <= start)
    return 0;
  const char c = text[pos - 1];
  if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
    return 1;
  if (pos - start >= 2 && text[pos - 2] == '\\' && (c == 'n' || c == 'r'))
    return 2;
  return 0;
}

constexpr std::string_view pem_begin = "-----BEGIN ";
constexpr std::string_view pem_dashes = "-----";

// A private key's body, between its BEGIN and END lines, as "[redacted]":
// on lines of its own or escaped in a JSON string, the line breaks around
// it kept. Without an END line the body runs to the end of the string it is
// escaped in, or of the text. The BEGIN and END lines name the key's kind
// and stay; certificates and public keys are no secret.
std::string hide_private_key_bodies(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t begin = text.find(pem_begin);
  while (begin != std::string_view::npos) {
    const std::size_t label = begin + pem_begin.size();
    // A key's kind is a few words: a marker further on is another's.
    const std::size_t label_end = text.substr(0, label + 64).find(pem_dashes, label);
    if (label_end == std::string_view::npos) {
      begin = text.find(pem_begin, label);
      continue;
    }
    const std::string_view name = text.substr(label, label_end - label);
    if (name.find('\n') != std::string_view::npos ||
        name.find("PRIVATE KEY") == std::string_view::npos) {
      begin = text.find(pem_begin, label);
      continue;
    }
    const std::size_t body = label_end + pem_dashes.size();
    std::size_t stop = text.find("-----END ", body);
    const bool escaped = break_at(text, body) == 2;
    if (stop == std::string_view::npos)
      stop = escaped ? escaped_body_end(text, body) : text.size();
    std::size_t first = body;
    while (first < stop && break_at(text, first) > 0)
      first += break_at(text, first);
    std::size_t last = stop;
    while (last > first && break_before(text, first, last) > 0)
      last -= break_before(text, first, last);
    if (first < last) {
      out.append(text.substr(copied, first - copied));
      out.append(mask);
      copied = last;
    }
    begin = text.find(pem_begin, stop);
  }
  out.append(text.substr(copied));
  return out;
}

// First pass: a private key's body goes (hide_private_key_bodies); then
// words end at white space, which is kept as it stands. A secret key keeps
// its spelling and loses its value; a "key:" word or an option naming a
// secret, and an authorization scheme, hide the next word, whatever white
// space lies between; an authorization header hides its line's rest after
// its scheme; a secret pair inside a word loses its value
// (write_scanned_word). A hidden value ends where the text around it
// closes (OpenMarks). `pending` carries what the text's last word asks of
// what follows it (the next argument of a command).
std::string mask_secret_values(std::string_view original, Pending& pending) {
  const std::string keyless = hide_private_key_bodies(original);
  const std::string_view text = keyless;
  OpenMarks marks(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    if (is_white_space(next_code_point(text, pos))) {
      out.append(text.substr(before, pos - before));
      // A header's credential and a JSON member's colon stay on their line.
      if (is_line_break(text[before]) &&
          (pending.next == HideNext::LineRest || pending.next == HideNext::JsonColon))
        pending = {};
      continue;
    }
    pos = write_masked_word(text, before, out, pending, marks);
  }
  return out;
}

std::string mask_secret_values(std::string_view text) {
  Pending pending;
  return mask_secret_values(text, pending);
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
  constexpr std::array<std::string_view, 1> password_ending = {"pwd"};
  return names_token(key) || last_word_is(key, password_ending, 2) ||
         names_secret_variable_or_header(key);
}

std::string redact_report_text_for(std::string_view text, const ReportIdentity& identity) {
  return redact_masked_text(mask_secret_values(text), identity);
}

std::vector<std::string> redact_report_arguments_for(const std::vector<std::string>& arguments,
                                                     const ReportIdentity& identity) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  Pending pending;
  for (const std::string& argument : arguments) {
    const HideNext next = pending.next;
    // A header's scheme as an argument of its own stays; the credential is
    // the next arguments, continued after a ",".
    if (next == HideNext::HeaderValue && is_header_scheme(argument)) {
      out.push_back(redact_masked_text(argument, identity));
      pending = Pending{HideNext::Credential};
      continue;
    }
    const bool hides_whole = next == HideNext::Word || next == HideNext::JsonValue ||
                             next == HideNext::HeaderValue ||
                             (next == HideNext::Credential && !is_credential_scheme(argument));
    if (hides_whole) {
      // An argument is one value, white space and all.
      const bool continued = (next == HideNext::Credential || next == HideNext::HeaderValue) &&
                             argument.ends_with(',');
      Pending asked;
      if (!continued)
        mask_secret_values(argument, asked);
      pending = continued ? Pending{HideNext::Credential} : asked;
      out.emplace_back(mask);
      continue;
    }
    // The password of "-u" "user:password" and a JSON member's colon are
    // read in the argument itself; anything else begins afresh.
    if (next != HideNext::UserPassword && next != HideNext::JsonColon)
      pending = {};
    out.push_back(redact_masked_text(mask_secret_values(argument, pending), identity));
    // A header's credential that an argument left open goes on into the
    // next arguments.
    if (pending.next == HideNext::LineRest)
      pending = Pending{HideNext::Credential};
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
