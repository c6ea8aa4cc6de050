// Command errors: every case's text, the time-out forms, the summary line
// of a failed run, the mapping of start-up failures and the request's debug form.
#include "commands/command_runner.hpp"
#include "command_printing.hpp"
#include "platform-core/text.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Each row builds an error through its factory function and pins what message() gives. A non-zero
// exit carries an optional status: -1 is printed as a number, while nullopt turns the wording into
// "killed by a signal". Text after the colon appears when a stream has something to show, so two
// empty streams end the message at the status.
TEST(CommandError, EachCaseHasItsFixedText) {
  const struct {
    CommandError error;
    std::string text;
  } cases[] = {
      {CommandError::not_found("drup"), "command not found: drup"},
      {CommandError::spawn("/usr/bin/drup", SpawnErrorKind::PermissionDenied, "no access"),
       "could not spawn /usr/bin/drup: no access"},
      {CommandError::timed_out(30s), "command timed out after 30 s"},
      {CommandError::cancelled(), "command was cancelled"},
      {CommandError::non_zero(2, "", ""), "command exited with status 2"},
      {CommandError::non_zero(-1, "", "boom\n"), "command exited with status -1: boom"},
      {CommandError::non_zero(std::nullopt, "", ""), "command was killed by a signal"},
      {CommandError::non_zero(std::nullopt, "last words\n", ""),
       "command was killed by a signal: last words"},
      {CommandError::invalid_utf8(OutputStream::Stdout,
                                  "invalid utf-8 sequence of 1 bytes from index 5"),
       "stdout was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 5"},
      {CommandError::invalid_utf8(OutputStream::Stderr,
                                  "incomplete utf-8 byte sequence from index 0"),
       "stderr was not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
      {CommandError::fake_exhausted(), "fake command runner has no scripted outcome"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.message(), c.text);
  }
}

// A whole number of seconds is written without a decimal, but the smallest remainder brings one: 2
// s + 1 ns reads "2.0 s". Zero and negative limits don't take the millisecond form although they
// lie below a second; both read "0 s".
TEST(CommandError, TimeOutsAreWrittenInSecondsOrMilliseconds) {
  const struct {
    // Nanoseconds hold each literal in the table without loss, so 30s and 999'999ns can share one
    // column.
    std::chrono::nanoseconds timeout;
    const char* text;
  } cases[] = {
      {30s, "30 s"},         {1500ms, "1.5 s"},         {250ms, "250 ms"},
      {0s, "0 s"},           {1260ms, "1.3 s"},         // one decimal, rounded
      {2s + 1ns, "2.0 s"},   {999'999'999ns, "999 ms"}, // under a second: milliseconds rounded down
      {1'500'000ns, "1 ms"}, {999'999ns, "0 ms"},       {-5s, "0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(duration_text(c.timeout), c.text);
    // The same limit goes through the error as well, so its message can't drift from what
    // duration_text gives.
    EXPECT_EQ(CommandError::timed_out(c.timeout).message(),
              std::string("command timed out after ") + c.text);
  }
}

// Stderr is searched first, from its end, and stdout counts when stderr has no line with visible
// text. The chosen line is then trimmed, repaired where it is not UTF-8, and cut at 300 characters
// with "…" after the cut.
TEST(CommandError, TheSummaryIsTheLastNonBlankLineOfStderrElseStdout) {
  const std::string long_line(400, 'x');
  // 400 two-byte characters: the cut counts characters, not bytes.
  std::string long_accents;
  for (int i = 0; i < 400; ++i)
    long_accents += "é";
  // The expected 300 characters take 600 bytes; a cut at 300 bytes would keep just 150 of them.
  std::string cut_accents;
  for (int i = 0; i < 300; ++i)
    cut_accents += "é";
  const struct {
    const char* name;
    std::string stdout;
    std::string stderr;
    // Nullopt means that neither stream has a non-blank line, which differs from an empty summary:
    // the message then has no colon.
    std::optional<std::string> summary;
  } cases[] = {
      {"blank and trailing lines are skipped", "", "first\n\nthird   \n\n\n", "third"},
      {"stderr wins over stdout", "out line\n", "err line", "err line"},
      {"blank stderr falls back to stdout", "one\ntwo\n", " \t\n\n", "two"},
      {"carriage returns end lines", "", "a\r\nlast\r\n", "last"},
      {"leading white space is trimmed", "", "\u3000\u00a0 spaced out \n", "spaced out"},
      {"both blank", " \n", "\n\r\n", std::nullopt},
      {"both empty", "", "", std::nullopt},
      {"a line of exactly 300 characters stays whole", "", std::string(300, 'y') + "\n",
       std::string(300, 'y')},
      {"a longer line is cut at 300 characters", "", "short\n" + long_line,
       std::string(300, 'x') + "…"},
      {"the cut never splits a character", long_accents, "", cut_accents + "…"},
      {"bytes that are not UTF-8 are shown replaced", "", "bad \xff byte\n", "bad \ufffd byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_summary_line(c.stdout, c.stderr), c.summary);
    // The same streams pass through a failed run, which ties message() to the summary: "third"
    // must give "command exited with status 1: third".
    const std::string message = CommandError::non_zero(1, c.stdout, c.stderr).message();
    EXPECT_EQ(message, "command exited with status 1" + (c.summary ? ": " + *c.summary : ""));
  }
}

TEST(CommandError, StartUpFailuresMapToNotFoundOrASpawnKind) {
  // A domain registered for this test, so that one row can pair a foreign domain with a code
  // number known from G_IO_ERROR. GLib keeps the pointer it is given, which a string literal
  // allows.
  const GQuark other = g_quark_from_static_string("vesk-test-other-error");
  const struct {
    GQuark domain;
    int code;
    std::optional<SpawnErrorKind> kind; // none: NotFound
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, std::nullopt},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, std::nullopt},
      {G_IO_ERROR, G_IO_ERROR_EXISTS, SpawnErrorKind::AlreadyExists},
      {G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, SpawnErrorKind::InvalidInput},
      {G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, SpawnErrorKind::InvalidInput},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_INVAL, SpawnErrorKind::InvalidInput},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, SpawnErrorKind::PermissionDenied},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_ACCES, SpawnErrorKind::PermissionDenied},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_PERM, SpawnErrorKind::PermissionDenied},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, SpawnErrorKind::TimedOut},
      {G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, SpawnErrorKind::WouldBlock},
      {G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE, SpawnErrorKind::AddressInUse},
      {G_IO_ERROR, G_IO_ERROR_INVALID_DATA, SpawnErrorKind::InvalidData},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, SpawnErrorKind::ConnectionRefused},
      {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, SpawnErrorKind::BrokenPipe},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, SpawnErrorKind::NotConnected},
      {G_IO_ERROR, G_IO_ERROR_FAILED, SpawnErrorKind::Other},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_NOEXEC, SpawnErrorKind::Other},
      // A code that means "not found" in another domain is no "not found".
      {other, G_IO_ERROR_NOT_FOUND, SpawnErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(g_quark_to_string(c.domain)) + " " + std::to_string(c.code));
    // The GLib error is made by hand, so rare failures need no real program. Domain and code
    // together choose the result; the text is just carried along.
    const CommandError error =
        CommandError::from_start_failure("tool", GlibError{c.domain, c.code, "the reason"});
    // Without a kind the whole error is compared, and the row must end here: the checks below read
    // *c.kind, which needs a value.
    if (!c.kind) {
      EXPECT_EQ(error, CommandError::not_found("tool"));
      continue;
    }
    EXPECT_EQ(error.kind(), CommandError::Kind::Spawn);
    EXPECT_EQ(error.spawn_kind(), *c.kind);
    EXPECT_EQ(error.message(), "could not spawn tool: the reason");
  }
}

TEST(CommandRequest, DebugFormNamesEveryFieldInOrder) {
  // Both names in the environment and both removed names are given against the alphabet, so the
  // sorted output below shows that insertion order has no effect. Arguments must keep their order,
  // and the one with quotes tests the escaping.
  CommandRequest request{"systemctl",
                         {"--user", "restart", "vesk \"d\""},
                         {{"LANG", "C"}, {"A", "1"}},
                         {"SHELL", "BASH_ENV"},
                         1500ms};
  // The time-out has its own form here, "1.5s" without a space, unlike the "1.5 s" of the error
  // messages.
  EXPECT_EQ(debug_repr(request),
            "CommandRequest { executable: \"systemctl\", arguments: [\"--user\", \"restart\", "
            "\"vesk \\\"d\\\"\"], environment: {\"A\": \"1\", \"LANG\": \"C\"}, removed: "
            "{\"BASH_ENV\", \"SHELL\"}, timeout: Some(1.5s) }");
  // With just a program name the other fields keep their defaults, and each is still printed:
  // empty brackets or braces, and None for the missing time-out.
  EXPECT_EQ(debug_repr(CommandRequest{"true"}),
            "CommandRequest { executable: \"true\", arguments: [], environment: {}, removed: {}, "
            "timeout: None }");
}

} // namespace
} // namespace vesk
