// Redaction of texts that are shown, copied or pasted into a public report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Who and where a public report must not name.
struct ReportIdentity {
  std::string home; // the home directory without trailing "/"; empty: none
  std::string user; // the login name; empty: none
  std::string host; // the host name; empty: none

  bool operator==(const ReportIdentity&) const = default;
};

// Hides secrets, the home directory, the login name and the host name of
// the process (ReportIdentity above) in `text`:
// - as "[redacted]", where the key names a secret (key_names_secret): the
//   value of a key=value word, quoted values with white space included
//   (password="hunter 2x"); the word after a "key:" word or an option word
//   ("--password hunter2"); a pair inside a word after its first
//   (language=en,hf-token=q7q7), a URL's query parameter (?key=k9), a
//   key:value without a space (password:hunter2) and a JSON member
//   ({"api_key":"k9k9"}, {"token" : 1}); the password of curl's
//   "-u user:password"; the credential after "Bearer", "Basic" or
//   "Macaroon", each `name="value",` parameter of it; an "Authorization:"
//   or "Proxy-Authorization:" header's credential, whatever its scheme, and
//   a "Cookie:" header's value, to the end of the line or of the quoted
//   text the header stands in (the scheme's name stays); a private key's
//   body up to its END line. A quoted value keeps its quotes, and a value
//   ends before the bracket or quote that closes one opened before it
//   ("(token=[redacted])");
// - the user information of a URL ("scheme://[redacted]@host");
// - the home directory as "~", a file URI of it included, in any letter
//   case and with percent escapes (file:///home/alice%2Esmith);
// - the login and host names as "[user]" and "[host]" where they stand as
//   whole words, the host name in any letter case; a host name without a
//   domain also where it is the first label of a domain name, which is
//   hidden whole (build-host.example.org, build-host.local:8080).
// Takes valid UTF-8; cannot fail. Any thread.
std::string redact_report_text(std::string_view text);

// The same for an explicit identity (no process state); pure.
std::string redact_report_text_for(std::string_view text, const ReportIdentity& identity);

// The arguments of a command, each as redact_report_text gives it, and
// whole as "[redacted]" where the argument before asks for a secret
// ("--password", "hunter 2"): an argument is one value, white space and
// all. Same threads as redact_report_text.
std::vector<std::string> redact_report_arguments(const std::vector<std::string>& arguments);
std::vector<std::string> redact_report_arguments_for(const std::vector<std::string>& arguments,
                                                     const ReportIdentity& identity);

// True when `key` (leading "-" removed, ASCII letters lower-cased, "_" read
// as "-") contains one of the secret words ("token", "secret", "password",
// "api-key", "bearer", "passphrase", ...), or when one of its words ends in
// "tok" or "toks" (refresh_tok, refreshTok; stokes and tokio name no
// secret), or its last of two words or more is "pwd" (MYSQL_PWD, dbPwd; not
// PWD). Words end at every character other than an ASCII letter or digit,
// and in a second reading also before each capital after the first. Also
// true for an environment variable's name whose last word is KEY, PAT, PWD,
// PASS or PW (GITHUB_PAT; sort_key in lower case is none), and for a header
// name of capitalised words ending in "-Key" (X-Functions-Key). Shared with
// the Model tab, which shows no such setting. Pure.
bool key_names_secret(std::string_view key);

// The identity redact_report_text hides: the home directory, read once per
// process (g_get_home_dir), and the login and host names (g_get_user_name,
// g_get_host_name) unless replaced below. Any thread.
ReportIdentity report_identity();

// Replaces the login and host name that redact_report_text hides, for the
// rest of the process or until the next call; test programs call it so that
// no result depends on the machine's names. Any thread; a redaction running
// meanwhile uses the names before or after, never a mix.
void replace_report_names(std::string user, std::string host);

} // namespace vesk
