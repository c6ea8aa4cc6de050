// The test programs' one GLib log writer: it records every message a test
// logs and fails the test on a warning or critical the test did not declare,
// so that code that warns and carries on cannot pass.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

// One logged message. `level` is a single level bit (G_LOG_LEVEL_WARNING...).
struct LogMessage {
  GLogLevelFlags level;
  std::string domain; // empty when the message has none
  std::string message;
};

// Installs the process's log writer (GLib allows one) and the GoogleTest
// listener that scopes expectations and records to each test. Each test main
// calls it once, after InitGoogleTest and before anything logs. A warning or
// critical outside any test fails the next test, or the program after the last.
void install_log_checks();

// What a test main returns: `tests_result` (RUN_ALL_TESTS), or 1 when a
// warning came after the last test.
int finish_log_checks(int tests_result);

// Declares that the running test expects messages of `level` in `domain`
// (nullptr: any domain) whose text matches `pattern`, a glob in which "*"
// stands for any text and "?" for one character. Matching messages are
// recorded but neither printed nor counted as failures; an expectation that
// nothing matched fails the test at its end. The declaration ends with the
// test. (Under G_DEBUG=fatal-criticals a critical still stops the program.)
void expect_log(GLogLevelFlags level, std::string_view pattern, const char* domain = G_LOG_DOMAIN);

// The same for messages the running test may or may not cause (a peer's
// calls that the test does not time): matching ones are recorded, and none
// is no failure.
void allow_log(GLogLevelFlags level, std::string_view pattern, const char* domain = G_LOG_DOMAIN);

// Fails the running test for each expectation nothing has matched yet, and
// drops every expectation; the end of each test does the same.
void verify_expected_logs();

// Every message logged since the running test started, at every level
// (debug messages too, whatever G_MESSAGES_DEBUG says), from every thread,
// in the order they were logged.
std::vector<LogMessage> logged_messages();

// The texts of the messages of `level` in `domain` (nullptr: any), in order.
std::vector<std::string> logged_texts(GLogLevelFlags level, const char* domain = G_LOG_DOMAIN);

} // namespace vesk::test
