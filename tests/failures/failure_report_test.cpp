// The failure details text: every kind of failed step, redaction, and the
// small text transforms of reports.
#include "failures/failure_report.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

struct DetailsCase {
  const char* name;
  std::optional<FailedOperation> step;
  std::string message;
  std::string expected;
};

TEST(FailureDetails, EveryKindOfStepHasItsLabelledLines) {
  const DetailsCase cases[] = {
      {"command with its standard error",
       FailedCommand{"drup", {"install", "vesk"}, 1, "error: no space left\n"},
       "command exited with status 1",
       "Executable: drup\nArguments: install vesk\nExit status: 1\n"
       "Standard error:\nerror: no space left\n\nMessage: command exited with status 1"},
      {"command that never ran", FailedCommand{"pkexec", {}, std::nullopt, ""},
       "command was cancelled",
       "Executable: pkexec\nArguments: -\nExit status: -\nMessage: command was cancelled"},
      {"negative exit status", FailedCommand{"modelctl", {"set"}, -1, ""}, "failed",
       "Executable: modelctl\nArguments: set\nExit status: -1\nMessage: failed"},
      {"standard error equal to the message after trimming",
       FailedCommand{"systemctl", {"--user", "restart", "vesk.service"}, 5, "  Unit not found.\n"},
       "Unit not found.",
       "Executable: systemctl\nArguments: --user restart vesk.service\nExit status: 5\n"
       "Message: Unit not found."},
      {"standard error of white space only", FailedCommand{"drup", {"run"}, 2, " \n\t\u00a0"},
       "failed", "Executable: drup\nArguments: run\nExit status: 2\nMessage: failed"},
      {"standard error kept untrimmed", FailedCommand{"drup", {"connect"}, 1, "  one\ntwo  "},
       "one",
       "Executable: drup\nArguments: connect\nExit status: 1\n"
       "Standard error:\n  one\ntwo  \nMessage: one"},
      {"request with HTTP status", FailedRequest{"POST /v2/interfaces", 404}, "not found",
       "Request: POST /v2/interfaces\nHTTP status: 404\nMessage: not found"},
      {"request without HTTP status", FailedRequest{"GET /v2/changes", std::nullopt}, "timed out",
       "Request: GET /v2/changes\nMessage: timed out"},
      {"D-Bus call", FailedDBusCall{"org.gnome.Shell.Extensions.EnableExtension"}, "access denied",
       "D-Bus call: org.gnome.Shell.Extensions.EnableExtension\nMessage: access denied"},
      {"setting", FailedSetting{"vocabulary"}, "the key is not writable",
       "Setting: vocabulary\nMessage: the key is not writable"},
      {"message only", std::nullopt, "something broke", "Message: something broke"},
      {"multi-line message on its own line", std::nullopt, "first line\nsecond line",
       "Message:\nfirst line\nsecond line"},
      {"multi-line message after a step", FailedSetting{"language"}, "a\nb\n",
       "Setting: language\nMessage:\na\nb\n"},
      {"empty message", std::nullopt, "", "Message: "},
  };
  for (const DetailsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_failure_details(c.step, c.message), c.expected);
  }
}

// Every line goes through the report redaction: a request's query, a D-Bus
// call's arguments and a setting's name can hold a secret or a path too.
TEST(FailureDetails, RedactsEveryLineOfTheStepAndTheMessage) {
  // The harness gives every test program its own HOME.
  const std::string home = g_get_home_dir();
  const DetailsCase cases[] = {
      {"command",
       FailedCommand{home + "/bin/tool",
                     {"--token=abc", home + "/notes", "plain"},
                     3,
                     "password=hunter2 rejected"},
       "see " + home + "/log secret=1",
       "Executable: ~/bin/tool\nArguments: --token=[redacted] ~/notes plain\nExit status: 3\n"
       "Standard error:\npassword=[redacted] rejected\nMessage: see ~/log secret=[redacted]"},
      {"request", FailedRequest{"GET /v2/x?token=abc " + home, 401}, "cookie=1",
       "Request: GET /v2/x?token=[redacted] ~\nHTTP status: 401\nMessage: cookie=[redacted]"},
      {"D-Bus call", FailedDBusCall{"a.B(\"" + home + "/x\", \"--password\", \"hunter2\")"}, "x",
       "D-Bus call: a.B(\"~/x\", \"--password\", \"[redacted]\")\nMessage: x"},
      {"setting", FailedSetting{"api-key=1 " + home}, home,
       "Setting: api-key=[redacted] ~\nMessage: ~"},
  };
  for (const DetailsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_failure_details(c.step, c.message), c.expected);
  }
}

TEST(FailureDetails, StandardErrorIsComparedWithTheMessageBeforeRedaction) {
  // Both texts equal, so the section is left out even though redaction
  // would change them.
  const FailedCommand command{"drup", {}, 1, "token=abc\n"};
  EXPECT_EQ(format_failure_details(command, "token=abc"),
            "Executable: drup\nArguments: -\nExit status: 1\nMessage: token=[redacted]");
}

TEST(ReportText, IndentsContinuationLines) {
  struct Case {
    const char* input;
    const char* indented;
  };
  const Case cases[] = {
      {"a\nb", "a\n    b"},
      {"no breaks", "no breaks"},
      {"x\n\ny\n", "x\n    \n    y\n    "},
      {"vesk-\nparakeet", "vesk-\n    parakeet"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(indent_continuation_lines(c.input), c.indented);
  }
}

} // namespace
} // namespace vesk
