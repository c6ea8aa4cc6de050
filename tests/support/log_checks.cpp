// The recording log writer and the listener that gives each test its own
// expectations and records.
#include "log_checks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>

namespace vesk::test {

namespace {

// Used as a mask: a message fails a test, or counts as a stray, when its level shares a bit with
// this.
constexpr GLogLevelFlags failing_levels =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);

// expect_log and allow_log fill this by position, so the order of the fields matters. `matched`
// counts the messages credited to the expectation.
struct Expectation {
  GLogLevelFlags level;
  std::optional<std::string> domain;
  std::string pattern;
  int matched = 0;
  bool optional = false; // allow_log: may match nothing
};

// Shared by the writer (any thread) and the listener (the main thread).
struct LogState {
  // Guards every field below. It is not recursive, so nothing may log or call another locking
  // function here while holding it.
  std::mutex mutex;
  bool in_test = false;
  std::vector<LogMessage> messages;
  std::vector<Expectation> expectations;
  std::vector<LogMessage> strays; // warnings logged while no test ran
};

LogState& state() {
  static LogState* shared = new LogState(); // left for threads still logging at exit
  return *shared;
}

// Tests the most severe level first, so a mask of several bits gets the name of its gravest:
// warning and critical together read "critical".
const char* level_name(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR)
    return "error";
  if (level & G_LOG_LEVEL_CRITICAL)
    return "critical";
  if (level & G_LOG_LEVEL_WARNING)
    return "warning";
  if (level & G_LOG_LEVEL_MESSAGE)
    return "message";
  if (level & G_LOG_LEVEL_INFO)
    return "info";
  return "debug";
}

std::string describe(const LogMessage& message) {
  return std::string(level_name(message.level)) + " [" +
         (message.domain.empty() ? "no domain" : message.domain) + "]: " + message.message;
}

// GLib marks a NUL-terminated value with a negative length; otherwise the length counts the bytes
// and no terminator can be relied on. A null value gives an empty text.
std::string field_text(const GLogField& field) {
  if (!field.value)
    return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string(text)
                          : std::string(text, static_cast<size_t>(field.length));
}

// The level is compared as a mask, so one expectation may cover several levels. The glob has to
// match the whole message, not a part of it.
bool matches(const Expectation& expectation, const LogMessage& message) {
  return (expectation.level & message.level) != 0 &&
         (!expectation.domain || *expectation.domain == message.domain) &&
         g_pattern_match_simple(expectation.pattern.c_str(), message.message.c_str());
}

// Records the message and settles its verdict under the lock, then reports and prints after
// releasing it, since a message logged on this thread with the lock held would come back here and
// deadlock.
GLogWriterOutput write_log(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                           gpointer) {
  // The mask strips GLib's fatal and recursion flags, leaving the level alone.
  LogMessage message{static_cast<GLogLevelFlags>(flags & G_LOG_LEVEL_MASK), {}, {}};
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN")
      message.domain = field_text(fields[i]);
    else if (key == "MESSAGE")
      message.message = field_text(fields[i]);
  }
  bool expected = false;
  bool in_test = false;
  {
    LogState& shared = state();
    std::lock_guard lock(shared.mutex);
    in_test = shared.in_test;
    if (in_test) {
      shared.messages.push_back(message);
      // The first matching expectation takes the message. With "a*" declared before "ab*", the
      // text "abc" counts for "a*" only, and "ab*" still fails as unmatched, so declare the
      // narrower glob first.
      for (Expectation& expectation : shared.expectations)
        if (matches(expectation, message)) {
          ++expectation.matched;
          expected = true;
          break;
        }
    } else if (message.level & failing_levels) {
      shared.strays.push_back(message);
    }
  }
  if (expected)
    return G_LOG_WRITER_HANDLED;
  if (in_test && (message.level & failing_levels))
    ADD_FAILURE() << "unexpected " << describe(message)
                  << "\n(a test that causes it declares it with test::expect_log)";
  // Whatever was not expected goes on to GLib's own writer, which may drop debug lines; the record
  // above is already made.
  return g_log_writer_default(flags, fields, n_fields, nullptr);
}

// Moves the warnings logged between tests out of the shared state.
std::vector<LogMessage> take_strays() {
  LogState& shared = state();
  std::lock_guard lock(shared.mutex);
  return std::exchange(shared.strays, {});
}

// Opens and closes the period in which messages belong to a test. Strays are reported once the new
// test has begun, so their failures count against it.
class LogListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    {
      LogState& shared = state();
      std::lock_guard lock(shared.mutex);
      shared.messages.clear();
      shared.expectations.clear();
      shared.in_test = true;
    }
    for (const LogMessage& stray : take_strays())
      ADD_FAILURE() << "logged while no test ran (after the previous test, or before the first): "
                    << describe(stray);
  }

  // Verification comes first, while failures still belong to this test, and before the lock, which
  // it takes itself.
  void OnTestEnd(const ::testing::TestInfo&) override {
    verify_expected_logs();
    LogState& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.in_test = false;
  }
};

} // namespace

// GoogleTest's listener list takes ownership of the listener and deletes it.
void install_log_checks() {
  g_log_set_writer_func(write_log, nullptr, nullptr);
  // Appended after the result printer: the listeners' OnTestEnd runs in
  // reverse order, so our failures land before the test's result is printed.
  ::testing::UnitTest::GetInstance()->listeners().Append(new LogListener());
}

// Catches what no later test can report. Strays turn any result into 1, even a 0 from tests that
// all passed.
int finish_log_checks(int tests_result) {
  const std::vector<LogMessage> strays = take_strays();
  for (const LogMessage& stray : strays)
    std::fprintf(stderr, "logged after the last test: %s\n", describe(stray).c_str());
  return strays.empty() ? tests_result : 1;
}

// Covers only messages logged after the call, so it has to precede the code that logs.
void expect_log(GLogLevelFlags level, std::string_view pattern, const char* domain) {
  LogState& shared = state();
  std::lock_guard lock(shared.mutex);
  shared.expectations.push_back(
      {level, domain ? std::optional<std::string>(domain) : std::nullopt, std::string(pattern)});
}

void allow_log(GLogLevelFlags level, std::string_view pattern, const char* domain) {
  LogState& shared = state();
  std::lock_guard lock(shared.mutex);
  shared.expectations.push_back({level, domain ? std::optional<std::string>(domain) : std::nullopt,
                                 std::string(pattern), 0, true});
}

// Takes the list out under the lock and reports after releasing it. A warning that arrives later
// finds no expectation and fails the test, so threads that may still log should be joined first.
void verify_expected_logs() {
  std::vector<Expectation> expectations;
  {
    LogState& shared = state();
    std::lock_guard lock(shared.mutex);
    expectations = std::exchange(shared.expectations, {});
  }
  for (const Expectation& expectation : expectations)
    if (expectation.matched == 0 && !expectation.optional)
      ADD_FAILURE() << "expected a " << level_name(expectation.level) << " ["
                    << expectation.domain.value_or("any domain") << "] matching \""
                    << expectation.pattern << "\", but none was logged";
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogMessage> logged_messages() {
  LogState& shared = state();
  std::lock_guard lock(shared.mutex);
  return shared.messages;
}

// `level` is a mask here too, so several levels can be read back together in their logged order.
std::vector<std::string> logged_texts(GLogLevelFlags level, const char* domain) {
  std::vector<std::string> texts;
  for (const LogMessage& message : logged_messages())
    if ((message.level & level) && (!domain || message.domain == domain))
      texts.push_back(message.message);
  return texts;
}

} // namespace vesk::test
