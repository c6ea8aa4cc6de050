// The log checks' verdicts: which messages fail a test, which expectations
// cover them, and what a test can read back.
#include "log_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The failures `act` reports, from every thread, kept from the running test.
std::vector<std::string> failures_of(const std::function<void()>& act) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    // Both calls run inside the interceptor: failures from the writer come first, then those for
    // unmatched expectations. Verifying here also drops the declarations, so none reaches the next
    // case or the end of the real test.
    act();
    verify_expected_logs();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i)
    messages.emplace_back(results.GetTestPartResult(i).message());
  return messages;
}

// The arguments of one expect_log call, in its order.
struct Declared {
  GLogLevelFlags level;
  const char* pattern;
  const char* domain; // nullptr: any
};

// One row of the table: what is declared, what is then logged and from which thread, and the
// failures that should follow.
struct Case {
  const char* name;
  std::optional<Declared> declared;
  std::optional<GLogLevelFlags> logged; // none: nothing is logged
  const char* domain;
  const char* text;
  bool other_thread;
  std::vector<const char*> failures; // a part of each failure, in order; none: it passes
};

// Runs each row through failures_of, so the failures it provokes are compared as text and do not
// fail this test. A declaration that misses its message costs two failures: "no desktop shortcut"
// does not fit "no desktop shortcuts: *", so the writer reports an unexpected warning and
// verification then reports the unmatched glob.
TEST(LogChecks, AWarningFailsTheTestUnlessTheTestDeclaresIt) {
  // The expected texts name the domain "vesk-config", so they hold only while G_LOG_DOMAIN has
  // that value in this program.
  const Case cases[] = {
      {"an undeclared warning",
       std::nullopt,
       G_LOG_LEVEL_WARNING,
       G_LOG_DOMAIN,
       "no desktop shortcuts: no bus",
       false,
       {"unexpected warning [vesk-config]: no desktop"}},
      {"a declared warning",
       Declared{G_LOG_LEVEL_WARNING, "no desktop shortcuts: *", G_LOG_DOMAIN},
       G_LOG_LEVEL_WARNING,
       G_LOG_DOMAIN,
       "no desktop shortcuts: no bus",
       false,
       {}},
      {"a declaration whose glob does not match",
       Declared{G_LOG_LEVEL_WARNING, "no desktop shortcuts: *", G_LOG_DOMAIN},
       G_LOG_LEVEL_WARNING,
       G_LOG_DOMAIN,
       "no desktop shortcut",
       false,
       {"unexpected warning", "matching \"no desktop shortcuts: *\", but none was logged"}},
      {"a declaration of another level",
       Declared{G_LOG_LEVEL_MESSAGE, "settings unavailable: *", G_LOG_DOMAIN},
       G_LOG_LEVEL_WARNING,
       G_LOG_DOMAIN,
       "settings unavailable: no schema",
       false,
       {"unexpected warning", "a message [vesk-config] matching \"settings unavailable: *\""}},
      {"a declaration of another domain",
       Declared{G_LOG_LEVEL_WARNING, "settings unavailable: *", G_LOG_DOMAIN},
       G_LOG_LEVEL_WARNING,
       "Gtk",
       "settings unavailable: no schema",
       false,
       {"unexpected warning [Gtk]", "a warning [vesk-config] matching"}},
      {"a declaration of any domain",
       Declared{G_LOG_LEVEL_WARNING, "Theme parsing *", nullptr},
       G_LOG_LEVEL_WARNING,
       "Gtk",
       "Theme parsing error",
       false,
       {}},
      {"a warning of another thread",
       std::nullopt,
       G_LOG_LEVEL_WARNING,
       G_LOG_DOMAIN,
       "no desktop shortcuts: late",
       true,
       {"unexpected warning"}},
      {"a declared warning of another thread",
       Declared{G_LOG_LEVEL_WARNING, "no desktop shortcuts: *", G_LOG_DOMAIN},
       G_LOG_LEVEL_WARNING,
       G_LOG_DOMAIN,
       "no desktop shortcuts: late",
       true,
       {}},
      {"a plain message",
       std::nullopt,
       G_LOG_LEVEL_MESSAGE,
       G_LOG_DOMAIN,
       "switch to a: b",
       false,
       {}},
      {"a debug line", std::nullopt, G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN, "command_failure", false, {}},
      {"a declaration nothing matched",
       Declared{G_LOG_LEVEL_WARNING, "settings unavailable: *", G_LOG_DOMAIN},
       std::nullopt,
       G_LOG_DOMAIN,
       "",
       false,
       {"matching \"settings unavailable: *\", but none was logged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> failures = failures_of([&] {
      if (c.declared)
        expect_log(c.declared->level, c.declared->pattern, c.declared->domain);
      // Leaves the declaration unmatched, which is the single failure its row expects.
      if (!c.logged)
        return;
      // The text goes through "%s", so a percent sign in a row would not be read as a format.
      auto log = [&] { g_log(c.domain, *c.logged, "%s", c.text); };
      // Joining before returning makes sure the message has been recorded when failures_of
      // verifies; otherwise a declared warning could still look unmatched.
      if (c.other_thread)
        std::thread(log).join();
      else
        log();
    });
    // The sizes are asserted first because the loop indexes both lists, and because rows with no
    // expected failures are checked by this line alone.
    ASSERT_EQ(failures.size(), c.failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i)
      EXPECT_THAT(failures[i], HasSubstr(c.failures[i]));
  }
}

// An expectation is not used up by its first match: both warnings count for the same one,
// including the one from another thread. The join fixes the order that the last check relies on.
TEST(LogChecks, AnExpectationCoversEveryMatchingMessageOfItsTest) {
  expect_log(G_LOG_LEVEL_WARNING, "no desktop shortcuts: *");
  g_warning("no desktop shortcuts: %s", "first thread");
  std::thread([] { g_warning("no desktop shortcuts: %s", "second thread"); }).join();
  EXPECT_THAT(
      logged_texts(G_LOG_LEVEL_WARNING),
      ElementsAre("no desktop shortcuts: first thread", "no desktop shortcuts: second thread"));
}

// None of these levels can fail a test, so nothing is declared. The three records differ in level
// and domain, which shows what each filter of logged_texts keeps.
TEST(LogChecks, TestsReadBackEveryLevelInOrder) {
  // The listener clears the records at each test's start, so messages of earlier tests do not show
  // up here.
  EXPECT_THAT(logged_messages(), IsEmpty()) << "a test starts with no records";
  g_debug("command_failure surface=%s executable=%s kind=%s", "status", "drup", "nonzero");
  g_message("switch to %s: %s", "parakeet", "done");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "%s", "elsewhere");
  // Debug lines are recorded although G_MESSAGES_DEBUG is unset.
  EXPECT_THAT(logged_texts(G_LOG_LEVEL_DEBUG),
              ElementsAre("command_failure surface=status executable=drup kind=nonzero"));
  EXPECT_THAT(logged_texts(G_LOG_LEVEL_MESSAGE), ElementsAre("switch to parakeet: done"));
  // With a null domain the "Gtk" line is included too; the default domain left it out above.
  EXPECT_THAT(
      logged_texts(G_LOG_LEVEL_DEBUG, nullptr),
      ElementsAre("command_failure surface=status executable=drup kind=nonzero", "elsewhere"));
  const std::vector<LogMessage> all = logged_messages();
  // Asserted because the lines below index the list: 0 is the debug line, 1 the message, 2 the
  // "Gtk" line.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].level, G_LOG_LEVEL_MESSAGE);
  EXPECT_EQ(all[2].domain, "Gtk");
}

} // namespace
} // namespace vesk::test
