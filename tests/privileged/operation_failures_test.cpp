// How drupd, command and plan-result failures become the error a failure
// report shows: the case, the step and the message.
#include "failures/operation_failures.hpp"
#include "privileged_support.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::failure_text;

// Checks how failures from drupd, from commands and from plan results are converted into errors,
// by comparing rendered text instead of single fields. Most tests build a table of Case rows whose
// errors are converted while the table is built, then pass it to expect_cases, which renders each
// one through failure_text. The text is the message, a line feed and the step in debug notation,
// such as Command(...) or Request(...), or None for an error without a step. The last two tests
// also call the smaller helpers, whose results are a plain string or an OperationFailure.
struct Case {
  const char* name;
  ApplyError error;
  std::string expected; // the error's text, a line feed, its step
};

// The check is an EXPECT, so a row that differs is recorded and the rows after it still run. The
// trace adds the row's name to the failure, since the line number is the same for every row.
void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_text(c.error), c.expected);
  }
}

// A status appears in the step only where drupd answered: Some(400) for the rejection and
// Some(403) for the denial. Time-outs, transport and protocol errors and the size limit give None,
// though they still name the request. Cancellation drops the request too, so its whole step is
// None. Durations print in seconds with a fraction only when needed: 30s gives "30 s" and 1500ms
// gives "1.5 s".
TEST(OperationFailures, DrupdFailuresKeepTheRequestAndOnlyDrupdsAnswersKeepTheirStatus) {
  const std::string request = "POST /v2/drups/vesk (install, latest/edge)";
  // Left open after the request, so that a row completes it with a status and the closing bracket,
  // as in step + "Some(400))". The raw string needs the delimiter x because the request itself
  // contains a bracket followed by a quote, which would end a plain raw string early.
  const std::string step = R"x(Request("POST /v2/drups/vesk (install, latest/edge)", )x";
  expect_cases({
      {"cancelled", apply_error_from_drupd(request, DrupdError::cancelled()),
       "privileged configuration was cancelled\nNone"},
      {"request time-out",
       apply_error_from_drupd(request, DrupdError::timed_out(DrupdPhase::Request, 30s)),
       "privileged configuration failed: drupd request timed out after 30 s\n" + step + "None)"},
      {"polling time-out",
       apply_error_from_drupd(request, DrupdError::timed_out(DrupdPhase::ChangePolling, 1500ms)),
       "privileged configuration failed: drupd change polling timed out after 1.5 s\n" + step +
           "None)"},
      {"transport",
       apply_error_from_drupd(request, DrupdError::transport("Connection refused (os error 111)")),
       "privileged configuration failed: drupd transport error: Connection refused (os error "
       "111)\n" +
           step + "None)"},
      {"protocol", apply_error_from_drupd(request, DrupdError::protocol("bad envelope")),
       "privileged configuration failed: drupd protocol error: bad envelope\n" + step + "None)"},
      // Not the error's own "drupd response exceeded size limit".
      {"size limit", apply_error_from_drupd(request, DrupdError::size_limit()),
       "privileged configuration failed: drupd response exceeded the client size limit\n" + step +
           "None)"},
      {"rejected",
       apply_error_from_drupd(request, DrupdError::rejected(400, "bad-request", "no such drup")),
       "privileged configuration failed: no such drup\n" + step + "Some(400))"},
      {"authorization denied",
       apply_error_from_drupd(request,
                              DrupdError::authorization_denied(403, "login-required", "denied")),
       "authorization denied: denied\n" + step + "Some(403))"},
  });
}

// The message is trimmed for display, while the step keeps standard error byte for byte: "  Unit
// not found.\n" is shown as "Unit not found." but stays whole in the step. Errors that carry no
// exit status, such as a time-out or a failed spawn, give None and an empty string there.
TEST(OperationFailures, CommandFailuresKeepTheRunsStatusAndUntrimmedStandardError) {
  const std::vector<std::string> args{"--user", "restart", "drup.vesk.vesk.service"};
  // Ends just before the exit status, so each systemctl row adds only the status, the quoted
  // standard error and the closing bracket.
  const std::string step =
      R"(Command("systemctl", ["--user", "restart", "drup.vesk.vesk.service"], )";
  // Holds the program and its arguments fixed, so that the systemctl rows differ only in the error
  // and can share the step prefix above.
  const auto systemctl = [&](const CommandError& error) {
    return apply_error_from_command("systemctl", args, error);
  };
  // The same errors under another program name. Status 126 from systemctl is an ordinary failure,
  // but from pkexec it is a denied authorization, as is 127, while pkexec's status 1 stays an
  // ordinary failure. These rows spell out their whole step because the prefix names systemctl.
  const auto pkexec = [&](const CommandError& error) {
    return apply_error_from_command("pkexec", {"/usr/bin/vesk-config"}, error);
  };
  // The message is taken from standard error, then from standard output, then from a fixed text.
  // Status 1 with "ignored\n" on standard output still shows the standard-error line. Status 3 has
  // only " inactive \n" on standard output and shows "inactive", yet its step ends in an empty
  // string, because the step records standard error alone.
  expect_cases({
      {"not found", systemctl(CommandError::not_found("systemctl")),
       "privileged configuration failed: command not found: systemctl\n" + step + "None, \"\")"},
      {"spawn",
       systemctl(
           CommandError::spawn("systemctl", SpawnErrorKind::PermissionDenied, "Permission denied")),
       "privileged configuration failed: Permission denied\n" + step + "None, \"\")"},
      {"time-out", systemctl(CommandError::timed_out(250ms)),
       "privileged configuration failed: timed out after 250 ms\n" + step + "None, \"\")"},
      {"cancelled", systemctl(CommandError::cancelled()),
       "privileged configuration was cancelled\nNone"},
      {"status 1, silent", systemctl(CommandError::non_zero(1, "", "")),
       "privileged configuration failed: privileged command failed\n" + step + "Some(1), \"\")"},
      {"status 1, one line on standard error",
       systemctl(CommandError::non_zero(1, "ignored\n", "  Unit not found.\n")),
       "privileged configuration failed: Unit not found.\n" + step +
           "Some(1), \"  Unit not found.\\n\")"},
      {"status 3, only standard output", systemctl(CommandError::non_zero(3, " inactive \n", "")),
       "privileged configuration failed: inactive\n" + step + "Some(3), \"\")"},
      {"a signal", systemctl(CommandError::non_zero(std::nullopt, "", "")),
       "privileged configuration failed: privileged command failed\n" + step + "None, \"\")"},
      {"status 126 of another program", systemctl(CommandError::non_zero(126, "", "")),
       "privileged configuration failed: privileged command failed\n" + step + "Some(126), \"\")"},
      {"pkexec 126, silent", pkexec(CommandError::non_zero(126, "", "")),
       "authorization denied: authorization denied\n"
       R"(Command("pkexec", ["/usr/bin/vesk-config"], Some(126), ""))"},
      {"pkexec 127 with a reason", pkexec(CommandError::non_zero(127, "", "Not authorized.\n")),
       "authorization denied: Not authorized.\n"
       R"(Command("pkexec", ["/usr/bin/vesk-config"], Some(127), "Not authorized.\n"))"},
      {"pkexec 1", pkexec(CommandError::non_zero(1, "", "")),
       "privileged configuration failed: privileged command failed\n"
       R"(Command("pkexec", ["/usr/bin/vesk-config"], Some(1), ""))"},
      {"invalid UTF-8",
       systemctl(CommandError::invalid_utf8(OutputStream::Stdout,
                                            "invalid utf-8 sequence of 1 bytes from index 5")),
       "privileged configuration failed: invalid utf-8 sequence of 1 bytes from index 5\n" + step +
           "None, \"\")"},
      {"fake exhausted", systemctl(CommandError::fake_exhausted()),
       "privileged configuration failed: fake command runner has no scripted outcome\n" + step +
           "None, \"\")"},
  });
}

// Only the model's own answer to a set is a rejection of the value: drup's
// and drupd's refusals (drup's "error: " lines) and a signal are failures.
TEST(OperationFailures, OnlyTheModelsAnswerToASetIsARejection) {
  // Every row is a result of drup, so only the arguments, the status and the two output streams
  // can decide between a rejection and a failure.
  const auto result = [](std::vector<std::string> args, std::optional<std::int32_t> status,
                         std::string out, std::string err) {
    return apply_error_from_plan_result(
        PlanResult{"drup", std::move(args), status, std::move(out), std::move(err)});
  };
  // A rejection needs "set" as the model's command, after "run" and the app: with "set" as the
  // first argument, drup's own command, the error is a failure. It also needs an exit status, and
  // output that is not a refusal line. "error: " counts at the start of a line on either stream,
  // so "a: no error: values above 9 are refused" is still the model's answer. In the last row
  // U+3000 and the tab trim to nothing, which brings in the fixed text, while the step shows them
  // escaped.
  expect_cases({
      {"set",
       result({"run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", "--no-restart"}, 2, "",
              "beam-size must be positive\n"),
       "the model rejected the requested values: beam-size must be positive\n"
       R"(Command("drup", ["run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", )"
       R"("--no-restart"], Some(2), "beam-size must be positive\n"))"},
      {"set that drupd refused",
       result({"run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", "--no-restart"}, 1, "",
              "error: configuration is locked by another change\n"),
       "privileged configuration failed: error: configuration is locked by another change\n"
       R"(Command("drup", ["run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", )"
       R"("--no-restart"], Some(1), "error: configuration is locked by another change\n"))"},
      {"set that drup could not run",
       result({"run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", "--no-restart"}, 1,
              "error: cannot find app \"vesk-whisper.modelctl\"\n", ""),
       "privileged configuration failed: error: cannot find app \"vesk-whisper.modelctl\"\n"
       R"(Command("drup", ["run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", )"
       R"("--no-restart"], Some(1), ""))"},
      {"set ended by a signal",
       result({"run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", "--no-restart"},
              std::nullopt, "", "a=1: saving\n"),
       "privileged configuration failed: a=1: saving\n"
       R"(Command("drup", ["run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", )"
       R"("--no-restart"], None, "a=1: saving\n"))"},
      {"set whose error word is the model's own text",
       result({"run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", "--no-restart"}, 2, "",
              "a: no error: values above 9 are refused\n"),
       "the model rejected the requested values: a: no error: values above 9 are refused\n"
       R"(Command("drup", ["run", "vesk-whisper.modelctl", "set", "a=1", "--assume-yes", )"
       R"("--no-restart"], Some(2), "a: no error: values above 9 are refused\n"))"},
      {"use-model",
       result({"run", "vesk-whisper", "use-model", "large", "--assume-yes", "--no-restart"}, 1,
              "no such model", ""),
       "privileged configuration failed: no such model\n"
       R"(Command("drup", ["run", "vesk-whisper", "use-model", "large", "--assume-yes", )"
       R"("--no-restart"], Some(1), ""))"},
      {"set as the first argument", result({"set", "system", "x"}, 1, "", ""),
       "privileged configuration failed: privileged command failed\n"
       R"(Command("drup", ["set", "system", "x"], Some(1), ""))"},
      {"ended by a signal", result({"restart", "vesk"}, std::nullopt, "", "\u3000\t"),
       "privileged configuration failed: privileged command failed\n"
       R"(Command("drup", ["restart", "vesk"], None, "\u{3000}\t"))"},
  });
}

TEST(OperationFailures, TheFailureTextPrefersStandardErrorAndTrimsUnicodeWhiteSpace) {
  // White space beyond ASCII has to count as blank. In the second row a no-break space on standard
  // output is as good as nothing, so the fixed text is used. In the third, U+2003 and U+0085 are
  // cut from the two ends. The fourth falls through to standard output, where the outer spaces go
  // but the line feed between the words stays.
  const struct {
    const char* err;
    const char* out;
    const char* text;
  } cases[] = {
      {"", "", "privileged command failed"},
      {" \n\t", "\u00a0\r\n", "privileged command failed"},
      {"\u2003error: disk full\u0085\n", "ignored", "error: disk full"},
      {"\n", "  first\nsecond  ", "first\nsecond"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(privileged_failure_text(c.err, c.out), c.text);
  }
}

// Covers inputs that the conversions above do not reach, such as an empty argument list, which has
// to print as [] and not vanish from the step.
TEST(OperationFailures, HelpersBuildTheirCaseAndStep) {
  expect_cases({
      {"new command failure", new_command_failure("pkexec", {}, std::nullopt, "", "no plan"),
       "privileged configuration failed: no plan\n"
       R"(Command("pkexec", [], None, ""))"},
      {"request failure", request_failure("GET /v2/changes/7", std::nullopt, "gone"),
       "privileged configuration failed: gone\n"
       R"(Request("GET /v2/changes/7", None))"},
  });
  // " \n" trims to nothing, so the fallback becomes the message, while the step still keeps the
  // two original characters. The helper returns an OperationFailure, not an ApplyError, so the
  // message and the step are compared separately.
  const OperationFailure blank =
      command_failure_from_output("pkexec", {"x"}, 127, " \n", "fallback");
  EXPECT_EQ(blank.message, "fallback");
  EXPECT_EQ(test::step_text(blank.operation), R"(Command("pkexec", ["x"], Some(127), " \n"))");
  // With text left after trimming, the fallback is ignored.
  EXPECT_EQ(command_failure_from_output("pkexec", {}, 127, "\tdenied\n", "fallback").message,
            "denied");
}

} // namespace
} // namespace vesk
