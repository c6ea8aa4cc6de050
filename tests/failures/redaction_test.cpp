// Redaction of report texts: secret values, credentials after a label or an
// authorization scheme, URL user information, the home directory and the
// login and host names.
#include "failures/redaction.hpp"
#include "test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

const ReportIdentity my_identity{"/home/me", "", ""};

void expect_cases(const ReportIdentity& identity, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(redact_report_text_for(c.input, identity), c.expected);
  }
}

TEST(Redaction, MasksTheValuesOfSecretKeys) {
  expect_cases(my_identity,
               {
                   {"token=abc", "token=[redacted]"},
                   {"--api-key=xyz next=1", "--api-key=[redacted] next=1"},
                   {"Password=hunter2", "Password=[redacted]"},
                   {"author=me OAUTH_CLIENT=1 TOKEN_FILE=/x",
                    "author=[redacted] OAUTH_CLIENT=[redacted] TOKEN_FILE=[redacted]"},
                   {"secret=", "secret=[redacted]"},
                   {"a=token", "a=token"},
                   {"=token", "=token"},
                   {"token=a=b", "token=[redacted]"},
                   {"cookie=1\tx  token=2\n", "cookie=[redacted]\tx  token=[redacted]\n"},
                   {"token=1\u00a0passwd=2", "token=[redacted]\u00a0passwd=[redacted]"},
                   {"token=1\u0085apikey=2\u000b", "token=[redacted]\u0085apikey=[redacted]\u000b"},
                   {"", ""},
                   // "_" reads as "-", and the key kinds of their own.
                   {"api_key=1 API_KEY=2", "api_key=[redacted] API_KEY=[redacted]"},
                   {"private_key=1 --access-key=2 privatekey=3 AccessKey=4",
                    "private_key=[redacted] --access-key=[redacted] privatekey=[redacted] "
                    "AccessKey=[redacted]"},
                   {"AWS_SECRET_ACCESS_KEY=x", "AWS_SECRET_ACCESS_KEY=[redacted]"},
                   // Bearer and passphrase keys, found anywhere in the key.
                   {"bearer=1 BEARER_AUTH=2 --ssh-bearer=3",
                    "bearer=[redacted] BEARER_AUTH=[redacted] --ssh-bearer=[redacted]"},
                   {"passphrase=1 GPG_PASSPHRASE=2 pass_phrase=3 keyPassphrase=4",
                    "passphrase=[redacted] GPG_PASSPHRASE=[redacted] pass_phrase=[redacted] "
                    "keyPassphrase=[redacted]"},
                   // The short form of "token" ends a word, in either reading of
                   // the key; "token" itself counts anywhere.
                   {"refresh_tok=1 tok=2 refreshTok=3 REFRESH_TOK=4 toks=5",
                    "refresh_tok=[redacted] tok=[redacted] refreshTok=[redacted] "
                    "REFRESH_TOK=[redacted] toks=[redacted]"},
                   {"HFTOKEN=1 idToken=2 tokenFile=3 api.tokens=4 tokenizer=5",
                    "HFTOKEN=[redacted] idToken=[redacted] tokenFile=[redacted] "
                    "api.tokens=[redacted] tokenizer=[redacted]"},
               });
}

TEST(Redaction, HidesTheWordAfterASecretLabelOrAnAuthorizationScheme) {
  expect_cases(my_identity,
               {
                   {"password: hunter2", "password: [redacted]"},
                   {"Password:\thunter2\nnext", "Password:\t[redacted]\nnext"},
                   {"password:  hunter2 stays", "password:  [redacted] stays"},
                   {"API_KEY: abc def", "API_KEY: [redacted] def"},
                   {"{\"password\": \"hunter2\"}", "{\"password\": \"[redacted]\"}"},
                   {"password: token=abc next", "password: [redacted] next"},
                   {"Authorization: Bearer abc", "Authorization: Bearer [redacted]"},
                   {"authorization: basic dXNlcjpwYXNz", "authorization: basic [redacted]"},
                   {"curl -H BEARER abc -v", "curl -H BEARER [redacted] -v"},
                   {"token:", "token:"},
                   {"cookie: ", "cookie: "},
               });
}

// Forms a failed command's output, drupd's answers and JSON texts write
// secrets in, besides the key=value word and the "key: value" label.
TEST(Redaction, HidesSecretsInTheirOtherCommonForms) {
  expect_cases(
      my_identity,
      {
          // Compact JSON members: the value goes, its quotes and the rest stay.
          {R"({"password":"hunter2"})", R"({"password":"[redacted]"})"},
          {R"({"api_key":"k9k9","x":1})", R"({"api_key":"[redacted]","x":1})"},
          {R"({"a":{"token":12345},"b":[1]})", R"({"a":{"token":[redacted]},"b":[1]})"},
          {R"({"secret":"a\"b","n":"ok"})", R"({"secret":"[redacted]","n":"ok"})"},
          {R"({"password":"hunter 2x","x":1})", R"({"password":"[redacted]","x":1})"},
          // A secret option and its value as two words.
          {"run --password hunter2 --verbose", "run --password [redacted] --verbose"},
          {"-auth-token	q7q7 next", "-auth-token	[redacted] next"},
          {"--password", "--password"},
          // A secret pair after the first in one word.
          {R"(["set","language=en","hf-token=q7q7"])",
           R"(["set","language=en","hf-token=[redacted]"])"},
          {"a=1,token=2", "a=1,token=[redacted]"},
          {"https://h/x?a=1&api_key=z9", "https://h/x?a=1&api_key=[redacted]"},
          // A quoted value with white space goes whole, up to its line's end.
          {R"(password="hunter 2x" next)", R"(password="[redacted]" next)"},
          {R"(password: 'hunter 2x' next)", "password: '[redacted]' next"},
          {"password=\"open\nline 2\"", "password=[redacted]\nline 2\""},
          // drupd's authorization header: the credential to its line's end.
          {R"(Authorization: Macaroon root="r00t", discharge="d1s")",
           "Authorization: Macaroon [redacted]"},
          {"authorization: macaroon root=\"a b\", discharge=\"c\" then\nnext",
           "authorization: macaroon [redacted]\nnext"},
          // Without a header the scheme's credential is its parameters.
          {R"(Macaroon root="a b", discharge="c" then)", "Macaroon [redacted] [redacted] then"},
          // key:value without a space.
          {"password:hunter2 authToken:a1b2", "password:[redacted] authToken:[redacted]"},
          {"(passwd:x1)", "(passwd:[redacted])"},
          // A secret option and its value as elements of a list, in one
          // word or in words of their own.
          {R"(["login","--password","hunter2"])", R"(["login","--password","[redacted]"])"},
          {R"(['--api-key','k 9k9','--user','bob'])",
           R"(['--api-key','[redacted]','--user','bob'])"},
          {R"(("--token","a\"b"))", R"(("--token","[redacted]"))"},
          {R"(["login", "--password", "hunter2"])", R"(["login", "--password", "[redacted]"])"},
          {"[\"login\",\"--password\",\n\"hunter2\"]",
           "[\"login\",\"--password\",\n\"[redacted]\"]"},
          // An authorization scheme after a secret key without a space:
          // the scheme stays, its credential goes.
          {R"(authorization:Macaroon root="a", discharge="b")",
           "authorization:Macaroon [redacted]"},
          {"Authorization:Macaroon root=\"a\",discharge=\"b\" next\nline",
           "Authorization:Macaroon [redacted]\nline"},
          {"Authorization:Bearer abc next", "Authorization:Bearer [redacted]"},
          {"authorization=Basic dXNlcjpwYXNz", "authorization=Basic [redacted]"},
          {"-H x-auth=bearer t0k", "-H x-auth=bearer [redacted]"},
          // A hidden word naming a scheme after a secret key still
          // hides the credential after it.
          {R"(password: authorization:Macaroon root="a")", "password: [redacted] [redacted]"},
      });
}

// An authorization header's credential, whatever its scheme, goes to the
// end of its line or of the quoted text the header stands in; the scheme
// word stays when it is one, and anything else after the header goes with
// the rest.
TEST(Redaction, HidesAnAuthorizationHeadersCredentialWhateverItsScheme) {
  expect_cases(
      my_identity,
      {
          {R"(Authorization: Digest username="u", response="q8q8d4d4")",
           "Authorization: Digest [redacted]"},
          {"authorization: token s3c", "authorization: token [redacted]"},
          {"Authorization: Negotiate YIIabc123", "Authorization: Negotiate [redacted]"},
          {"Authorization: AWS4-HMAC-SHA256 Credential=AKIA/20240101/us-east-1/s3/aws4_request, "
           "SignedHeaders=host;x-amz-date, Signature=fe5f80f77d5fa3beca038a248ff027",
           "Authorization: AWS4-HMAC-SHA256 [redacted]"},
          {"Authorization: s3cr3tvalue and more", "Authorization: [redacted]"},
          // In any letter case, and the proxy's header too.
          {"PROXY-AUTHORIZATION: NTLM TlRMTVNTUAAB", "PROXY-AUTHORIZATION: NTLM [redacted]"},
          {"proxy-authorization: Basic dXNlcjpwYXNz", "proxy-authorization: Basic [redacted]"},
          // A header line of its own: the next line stays.
          {"> Authorization: Bearer abc def\n> Accept: */*",
           "> Authorization: Bearer [redacted]\n> Accept: */*"},
          {"Authorization: Negotiate\nnext line", "Authorization: Negotiate\nnext line"},
          // Inside a quoted -H argument: to the quote that closes it, a
          // parameter's own quoted value skipped, escaped or not.
          {R"(curl -H "Authorization: Digest username=\"u\", response=\"q8\"" https://h/x)",
           R"(curl -H "Authorization: Digest [redacted]" https://h/x)"},
          {R"(curl -H "Authorization: Digest username="u", response="q8q8d4d4"" -v)",
           R"(curl -H "Authorization: Digest [redacted]" -v)"},
          {"curl -H 'Proxy-Authorization: Basic dXNlcjpwYXNz' https://h",
           "curl -H 'Proxy-Authorization: Basic [redacted]' https://h"},
          {R"(["-H","Authorization: token s3c","https://h"])",
           R"(["-H","Authorization: token [redacted]","https://h"])"},
          // Escaped in a JSON string: to its escaped line break.
          {R"({"h":"Authorization: Negotiate YII\r\nAccept: x"})",
           R"({"h":"Authorization: Negotiate [redacted]\r\nAccept: x"})"},
          // A header hidden as a label's value still hides its credential.
          {"password:\nAuthorization: Digest username=\"u\", response=\"q8\"",
           "password:\n[redacted] Digest [redacted]"},
          // Headers whose whole value is credentials.
          {"Cookie: a=1; session=xyz", "Cookie: [redacted]"},
          {"Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: [redacted]"},
          // Other headers naming a key or token keep their one-word rule.
          {"X-Api-Key: k9k9 next", "X-Api-Key: [redacted] next"},
          {"Ocp-Apim-Subscription-Key: k9k9 next", "Ocp-Apim-Subscription-Key: [redacted] next"},
          {"X-Auth-Token: t0k", "X-Auth-Token: [redacted]"},
      });
}

// A hidden value ends where the text around it closes: the bracket or
// quote opened before it, a JSON member's "," and a query's "&" are no part
// of it; one the value opens itself is.
TEST(Redaction, EndsAHiddenValueWhereTheTextAroundItCloses) {
  expect_cases(
      my_identity,
      {
          {"(token=abc)", "(token=[redacted])"},
          {"failed (passwd: x1), retrying", "failed (passwd: [redacted]), retrying"},
          {"[api_key=k9] ok", "[api_key=[redacted]] ok"},
          {"{token: 12345}", "{token: [redacted]}"},
          {R"("password: hunter2" x)", R"("password: [redacted]" x)"},
          {"'token=abc'", "'token=[redacted]'"},
          {R"({"token": 12345, "b": 2})", R"({"token": [redacted], "b": 2})"},
          {R"(a.B("--password", "hunter2"))", R"(a.B("--password", "[redacted]"))"},
          {"(see https://h/x?key=s3c)", "(see https://h/x?key=[redacted])"},
          {"https://h/x?a=1&token=abc&b=2#top", "https://h/x?a=1&token=[redacted]&b=2#top"},
          // The value's own brackets and quotes, and nothing
          // opened before it: the value runs on.
          {"token=a(b)c next", "token=[redacted] next"},
          {"(token=a(b)c)", "(token=[redacted])"},
          {"token=abc) next", "token=[redacted] next"},
          {R"(token="a b"c next)", "token=[redacted] next"},
          {"it's token=abc' next", "it's token=[redacted] next"},
          {"(password: ) x", "(password: ) x"},
      });
}

TEST(Redaction, HidesAPrivateKeysBodyToItsEndLine) {
  expect_cases(
      my_identity,
      {
          {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\nq8q8d4d4\n"
           "-----END RSA PRIVATE KEY-----\nnext",
           "-----BEGIN RSA PRIVATE KEY-----\n[redacted]\n-----END RSA PRIVATE KEY-----\nnext"},
          {"key:\r\n-----BEGIN PRIVATE KEY-----\r\nMIIEvQ\r\n-----END PRIVATE KEY-----\r\n",
           "key:\r\n-----BEGIN PRIVATE KEY-----\r\n[redacted]\r\n-----END PRIVATE KEY-----\r\n"},
          {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF\n=a1b2\n"
           "-----END PGP PRIVATE KEY BLOCK-----",
           "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n[redacted]\n"
           "-----END PGP PRIVATE KEY BLOCK-----"},
          // Escaped in a JSON string.
          {R"({"key":"-----BEGIN PRIVATE KEY-----\nMIIEvQ\nabc\n-----END PRIVATE KEY-----\n","x":1})",
           R"({"key":"-----BEGIN PRIVATE KEY-----\n[redacted]\n-----END PRIVATE KEY-----\n","x":1})"},
          // Cut short: to the end of its string, or of the text.
          {R"(["-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE", "x"])",
           R"(["-----BEGIN EC PRIVATE KEY-----\n[redacted]", "x"])"},
          {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nAAAA (cut)",
           "-----BEGIN OPENSSH PRIVATE KEY-----\n[redacted]"},
          // Certificates and public keys are no secret.
          {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
           "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
          {"-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----",
           "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----"},
      });
}

// JSON as pretty printers write it, environment variables naming a
// password, key or token, a URL's key, and a user's password after curl's
// options; and the ordinary words beside each that stay.
TEST(Redaction, HidesSpacedJsonMembersVariablesQueryKeysAndUserPasswords) {
  expect_cases(
      my_identity,
      {
          {R"({"password" : "s3c"})", R"({"password" : "[redacted]"})"},
          {R"({"password" :"s3c", "n": 1})", R"({"password" :"[redacted]", "n": 1})"},
          {R"({"api_key" : 12345, "n": 1})", R"({"api_key" : [redacted], "n": 1})"},
          {R"({"api_key" :12345, "n": 1})", R"({"api_key" :[redacted], "n": 1})"},
          {"{\n  \"token\" : \"a b\",\n  \"name\" : \"x\"\n}",
           "{\n  \"token\" : \"[redacted]\",\n  \"name\" : \"x\"\n}"},
          {"MYSQL_PWD=s3c GITHUB_PAT=ghp_x1 DEEPL_KEY=k1 SMTP_PASS=p2",
           "MYSQL_PWD=[redacted] GITHUB_PAT=[redacted] DEEPL_KEY=[redacted] SMTP_PASS=[redacted]"},
          {"PGPASSWORD=p1 OPENAI_API_KEY=o1 HF_TOKEN=h1 db_pwd=x dbPwd=y",
           "PGPASSWORD=[redacted] OPENAI_API_KEY=[redacted] HF_TOKEN=[redacted] "
           "db_pwd=[redacted] dbPwd=[redacted]"},
          {"?key=s3c", "?key=[redacted]"},
          {"https://h/v1?key=AIza&alt=json", "https://h/v1?key=[redacted]&alt=json"},
          {"https://b/o?X-Amz-Credential=AKIA&X-Amz-Signature=ab12&x=1&sig=c3",
           "https://b/o?X-Amz-Credential=[redacted]&X-Amz-Signature=[redacted]&x=1&sig=[redacted]"},
          {"curl -u bob:s3c https://h", "curl -u bob:[redacted] https://h"},
          {"curl --user bob:s3c -U p:q", "curl --user bob:[redacted] -U p:[redacted]"},
          {"curl --user=bob:s3c --proxy-user=p:q",
           "curl --user=bob:[redacted] --proxy-user=p:[redacted]"},
          // A header or a secret's label after "-u" is read as itself, not
          // as the user before a password.
          {"-u\nauthorization:Macaroon root=\"s3c\"", "-u\nauthorization:Macaroon [redacted]"},
          {"curl -u token:s3c -u\nCookie:sid=s3c",
           "curl -u token:[redacted] -u\nCookie:sid=[redacted]"},
          // What names no secret stays.
          {R"({"name" : "token"} "password" is required)",
           R"({"name" : "token"} "password" is required)"},
          {"PWD=/tmp OLDPWD=/srv sort_key=name toggle-key=<Super>j key=streaming-mode",
           "PWD=/tmp OLDPWD=/srv sort_key=name toggle-key=<Super>j key=streaming-mode"},
          {"path=/x pattern=a* FILE_PATH=/y KEY_FILE=/z first_pass=1",
           "path=/x pattern=a* FILE_PATH=/y KEY_FILE=/z first_pass=1"},
          {"https://h/x?monkey=1&hotkey=2&keys=3", "https://h/x?monkey=1&hotkey=2&keys=3"},
          {"docker run -u 1000:1000 x; sudo -u bob ls; curl --user bob; journalctl -u vesk",
           "docker run -u 1000:1000 x; sudo -u bob ls; curl --user bob; journalctl -u vesk"},
          {"the token expired; Digest mismatch; Negotiate failed; authorization denied: no",
           "the token expired; Digest mismatch; Negotiate failed; authorization denied: no"},
          {"Authorization failed: check the account", "Authorization failed: check the account"},
      });
}

// The in-word forms read a key only where one stands.
TEST(Redaction, LeavesPathsScopesAndWordsThatHoldNoSecretPair) {
  expect_cases(
      my_identity,
      {
          {"PATH=/opt/auth:/bin /var/log/auth.log:12", "PATH=/opt/auth:/bin /var/log/auth.log:12"},
          {"Token::parse failed", "Token::parse failed"},
          {"the tokenizer and 5 tokens", "the tokenizer and 5 tokens"},
          {R"({"name":"token","x":"password"})", R"({"name":"token","x":"password"})"},
          {"time 12:30:45 host:8080", "time 12:30:45 host:8080"},
          // An option that asks for no secret, or one inside a quoted text.
          {R"(["login","--user","bob"])", R"(["login","--user","bob"])"},
          {R"(["say x--password","bob"])", R"(["say x--password","bob"])"},
      });
}

TEST(Redaction, HidesTheArgumentAfterASecretOption) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
  } cases[] = {
      {{"--password", "hunter2", "--user", "bob"}, {"--password", "[redacted]", "--user", "bob"}},
      {{"--password", "hunter 2x", "next"}, {"--password", "[redacted]", "next"}},
      {{"-H", "Authorization:", "Bearer", "abc"}, {"-H", "Authorization:", "Bearer", "[redacted]"}},
      {{"Authorization: Macaroon", "root=\"a\",", "discharge=\"b\"", "x"},
       {"Authorization: Macaroon", "[redacted]", "[redacted]", "x"}},
      {{"-H", "authorization:Macaroon", "root=\"a\",", "discharge=\"b\"", "x"},
       {"-H", "authorization:Macaroon", "[redacted]", "[redacted]", "x"}},
      {{R"(["login","--password","hunter2"])", "x"},
       {R"(["login","--password","[redacted]"])", "x"}},
      {{"token=abc", "next"}, {"token=[redacted]", "next"}},
      {{"--tokenizer-path", "/home/me/t"}, {"--tokenizer-path", "[redacted]"}},
      {{"--model", "/home/me/m", "--password"}, {"--model", "~/m", "--password"}},
      // A header's credential in arguments of its own, whatever its scheme,
      // continued after a ","; a user's password after curl's option.
      {{"-H", "Authorization:", "Digest", "username=\"u\",", "response=\"x\"", "https://h"},
       {"-H", "Authorization:", "Digest", "[redacted]", "[redacted]", "https://h"}},
      {{"-H", "Authorization: Negotiate YIIabc", "https://h"},
       {"-H", "Authorization: Negotiate [redacted]", "https://h"}},
      {{"-H", "Authorization:", "s3cr3t", "https://h"},
       {"-H", "Authorization:", "[redacted]", "https://h"}},
      {{"-u", "bob:s3c", "https://h"}, {"-u", "bob:[redacted]", "https://h"}},
      {{"-u", "bob", "https://h"}, {"-u", "bob", "https://h"}},
      {{"--key-data", "-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----"},
       {"--key-data", "-----BEGIN PRIVATE KEY-----\n[redacted]\n-----END PRIVATE KEY-----"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(redact_report_arguments_for(c.arguments, my_identity), c.expected);
  }
}

TEST(Redaction, HidesTheUserInformationOfAUrl) {
  expect_cases(
      my_identity,
      {
          {"https://user:pass@example.org/x", "https://[redacted]@example.org/x"},
          {"git clone ssh://git@host:22/r.git", "git clone ssh://[redacted]@host:22/r.git"},
          {"https://a@b@host", "https://[redacted]@host"},
          {"'https://u:p@h'", "'https://[redacted]@h'"},
          {"a+b://u@h and x://v@i", "a+b://[redacted]@h and x://[redacted]@i"},
          {"://u@h", "://u@h"},
          {"https://host/path@x", "https://host/path@x"},
          {"https://host?to=a@b#c@d", "https://host?to=a@b#c@d"},
      });
}

// What must stay readable: words that only look like the secret forms.
TEST(Redaction, LeavesWhatNamesNoSecret) {
  expect_cases(
      my_identity,
      {
          {"hotkey=<Super>j keyboard=us", "hotkey=<Super>j keyboard=us"},
          {"error: cannot restart vesk-parakeet: unit is masked",
           "error: cannot restart vesk-parakeet: unit is masked"},
          {"Exit status: 1", "Exit status: 1"},
          {": x", ": x"},
          {"see https://example.org:8080/a?b=c", "see https://example.org:8080/a?b=c"},
          {"user@host.example", "user@host.example"},
          // Keys that hold the letters of "tok" inside a word: no token.
          {"stokes=3 tokio=1 stoke-tok2=1 Tokyo=2", "stokes=3 tokio=1 stoke-tok2=1 Tokyo=2"},
          {"bear=1 passport=2 phrase=3", "bear=1 passport=2 phrase=3"},
      });
}

TEST(Redaction, WritesTheHomeDirectoryAsTilde) {
  expect_cases(my_identity, {
                                {"/home/me/notes", "~/notes"},
                                {"cd /home/me", "cd ~"},
                                {"PATH=/usr/bin:/home/me/bin", "PATH=/usr/bin:~/bin"},
                                {"/home/me", "~"},
                                {"/home/me/", "~/"},
                                {"'/home/me'", "'~'"},
                                {"/home/me2/x /home/me.old /home/meta /srv/home/me x/home/me",
                                 "/home/me2/x /home/me.old /home/meta /srv/home/me x/home/me"},
                                {"/home/me/a and /home/me/b", "~/a and ~/b"},
                                {"cookie=/home/me/jar", "cookie=[redacted]"},
                                {"é/home/me", "é/home/me"},
                                // A file URI of it as well.
                                {"file:///home/me/x", "~/x"},
                                {"<FILE:///home/me>", "<~>"},
                                {"uri=file:///home/me/a b", "uri=~/a b"},
                                {"file:///home/meta/x file:///srv/home/me",
                                 "file:///home/meta/x file:///srv/home/me"},
                            });
  // Written in other letter cases or with percent escapes, as URIs and
  // tools that shout write it.
  expect_cases({"/home/alice.smith", "", ""},
               {
                   {"file:///home/alice%2Esmith/x", "~/x"},
                   {"/HOME/ALICE.SMITH", "~"},
                   {"at /Home/Alice.Smith/notes", "at ~/notes"},
                   {"%2Fhome%2Falice%2esmith%2Fx", "~%2Fx"},
                   {"file:///home/alice%2Esmith%2Dold /home/alice%2Esmithy",
                    "file:///home/alice%2Esmith%2Dold /home/alice%2Esmithy"},
                   {"/home/alice.smith%2", "~%2"},
               });
  expect_cases({"/home/jos\u00e9", "", ""}, {
                                                {"/home/JOS\u00c9/x", "~/x"},
                                                {"file:///home/jos%C3%A9/x", "~/x"},
                                                {"file:///home/jos%C3/x", "file:///home/jos%C3/x"},
                                            });
}

TEST(Redaction, AnEmptyHomeLeavesPathsAlone) {
  EXPECT_EQ(redact_report_text_for("/etc/x /home/me file:///home/me", {}),
            "/etc/x /home/me file:///home/me");
}

TEST(Redaction, HidesTheLoginAndHostNamesAsWholeWords) {
  const ReportIdentity alice{"/home/alice", "alice", "lab-pc.example.org"};
  expect_cases(alice, {
                          // The home directory's own rule goes first.
                          {"/home/alice/x", "~/x"},
                          {"/var/home/alice/x", "/var/home/[user]/x"},
                          {"alice@lab-pc:~$ ls", "[user]@[host]:~$ ls"},
                          {"USER=alice HOSTNAME=lab-pc.example.org", "USER=[user] HOSTNAME=[host]"},
                          {"ssh://alice@lab-pc/x", "ssh://[redacted]@[host]/x"},
                          {"(alice)\t'lab-pc'", "([user])\t'[host]'"},
                          // Part of a longer name or word: kept.
                          {"malice alice2 alice.old alice-x alice_x éalice",
                           "malice alice2 alice.old alice-x alice_x éalice"},
                          {"lab-pc.other lab-pc2 x.lab-pc", "lab-pc.other lab-pc2 x.lab-pc"},
                          // Host names compare without case; login names do not.
                          {"LAB-PC.EXAMPLE.ORG Lab-Pc ALICE", "[host] [host] ALICE"},
                      });
  // A host name without a domain: the first label of any domain name too,
  // which goes whole.
  const ReportIdentity bare{"/home/alice", "alice", "build-host"};
  expect_cases(bare, {
                         {"BUILD-HOST Build-Host", "[host] [host]"},
                         {"build-host.example.org", "[host]"},
                         {"see http://build-host.local:8080/x", "see http://[host]:8080/x"},
                         {"on Build-Host.Example.Org.", "on [host]."},
                         {"alice@BUILD-HOST.lan:~$", "[user]@[host]:~$"},
                         // Still only as a whole word, and not a later label.
                         {"build-host2.example.org x.build-host.example.org build-host-a.lan",
                          "build-host2.example.org x.build-host.example.org build-host-a.lan"},
                         {"build-host.example_org build-host._x build-host.",
                          "build-host.example_org build-host._x build-host."},
                     });
  // Too short to tell from a word, or no machine's name.
  expect_cases({"/home/me", "me", "localhost"}, {{"me@localhost as me", "me@localhost as me"}});
  expect_cases({"", "bob", "localhost.localdomain"},
               {{"bob@localhost.localdomain", "[user]@localhost.localdomain"}});
  // A host named like the replacement is not searched in it again.
  expect_cases({"", "user", "host"}, {{"user@host", "[user]@[host]"}});
}

// The process's own home (the harness gives the test one of its own, read
// once) and the names the test program set in place of the machine's.
TEST(Redaction, UsesTheProcessHomeAndTheNamesItWasGiven) {
  const std::string home = g_get_home_dir();
  EXPECT_EQ(report_identity(), (ReportIdentity{home, test::test_user_name, test::test_host_name}));
  EXPECT_EQ(redact_report_text("see " + home + "/x as vesk-tester on vesk-test-host"),
            "see ~/x as [user] on [host]");
  {
    test::ReportNames names("alice", "lab-pc");
    EXPECT_EQ(redact_report_text("alice@lab-pc vesk-tester"), "[user]@[host] vesk-tester");
  }
  EXPECT_EQ(redact_report_text("alice vesk-tester"), "alice [user]");
}

} // namespace
} // namespace vesk
