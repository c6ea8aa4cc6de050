// Redaction of report texts: secret values and the home directory.
#include "failures/redaction.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(Redaction, MasksTheValuesOfSecretKeys) {
  const Case cases[] = {
      {"token=abc", "token=[redacted]"},
      {"--api-key=xyz next=1", "--api-key=[redacted] next=1"},
      {"Password=hunter2", "Password=[redacted]"},
      {"author=me OAUTH_CLIENT=1 TOKEN_FILE=/x",
       "author=[redacted] OAUTH_CLIENT=[redacted] TOKEN_FILE=[redacted]"},
      {"secret=", "secret=[redacted]"},
      {"a=token", "a=token"},
      {"=token", "=token"},
      {"token=a=b", "token=[redacted]"},
      {"password: hunter2", "password: hunter2"},
      {"Authorization: Bearer abc", "Authorization: Bearer abc"},
      {"cookie=1\tx  token=2\n", "cookie=[redacted]\tx  token=[redacted]\n"},
      {"token=1\u00a0passwd=2", "token=[redacted]\u00a0passwd=[redacted]"},
      {"token=1\u0085apikey=2\u000b", "token=[redacted]\u0085apikey=[redacted]\u000b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(redact_report_text_with_home(c.input, "/home/me"), c.expected);
  }
}

TEST(Redaction, WritesTheHomeDirectoryAsTilde) {
  const Case cases[] = {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(redact_report_text_with_home(c.input, "/home/me"), c.expected);
  }
}

TEST(Redaction, AnEmptyHomeLeavesPathsAlone) {
  EXPECT_EQ(redact_report_text_with_home("/etc/x /home/me", ""), "/etc/x /home/me");
}

TEST(Redaction, ReadsTheProcessHomeWithoutItsTrailingSlash) {
  // The harness gives the test a home of its own; it is read once.
  const std::string home = g_get_home_dir();
  EXPECT_EQ(redact_report_text("see " + home + "/x"), "see ~/x");
}

} // namespace
} // namespace vesk
