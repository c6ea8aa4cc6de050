// The typing and vocabulary probes run as vesk-config runs them, in each of
// the sessions a desktop has: their report lines, their exit status, and the
// user's settings as they were before.
#include "../app/child_process.hpp"
#include "adapters/client_settings.hpp"
#include "general_tab_probe_lines.hpp"
#include "probe_sessions.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

SettingValue stored(const char* key) {
  auto store = open_settings_store();
  EXPECT_TRUE(store.has_value());
  auto value = (*store)->get_setting(key);
  EXPECT_TRUE(value.has_value());
  return value ? *value : SettingValue::text("(unreadable)");
}

bool has_user_value(const char* key) {
  auto store = open_settings_store();
  EXPECT_TRUE(store.has_value());
  return store && (*store)->setting_has_user_value(key).value_or(true);
}

void store(const char* key, SettingValue value) {
  auto store = open_settings_store();
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->set_setting(key, std::move(value)));
}

void reset(const char* key) {
  auto store = open_settings_store();
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->put_back_user_value(key, std::nullopt));
}

TEST(SettingsProbes, EachPrintsItsLinesInEverySessionAndLeavesTheSettingsAsTheyWere) {
  const struct {
    const char* variable;
    const char* lines;
  } probes[] = {
      {"VESK_CONFIG_TYPING_TEST", typing_probe_lines},
      {"VESK_CONFIG_VOCABULARY_TEST", vocabulary_probe_lines},
  };
  // The user's own values come back as they were; keys at their defaults
  // stay without a value of the user's, not with the default written in.
  for (const bool users_values : {true, false}) {
    for (const auto& probe : probes) {
      for (const ProbeSession session : all_probe_sessions) {
        SCOPED_TRACE(std::string(probe.variable) + " in " + probe_session_name(session) +
                     (users_values ? " with the user's values" : " at the defaults"));
        if (users_values) {
          store("language", SettingValue::text("fr"));
          store("vocabulary", SettingValue::list({"Halvaren", "Vesk"}));
        } else {
          reset("language");
          reset("vocabulary");
        }
        const SettingValue language = stored("language");
        const SettingValue vocabulary = stored("vocabulary");
        const ProbeSessionFixture fixture(session);
        EnvChanges env = fixture.env();
        env.emplace_back(probe.variable, "1");
        const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
        EXPECT_EQ(run.out, probe.lines);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(stored("language"), language);
        EXPECT_EQ(stored("vocabulary"), vocabulary);
        EXPECT_EQ(has_user_value("language"), users_values);
        EXPECT_EQ(has_user_value("vocabulary"), users_values);
      }
    }
  }
}

TEST(SettingsProbes, WithoutTheSchemaTheyTellWhyAndFail) {
  const std::string schema_dir = std::string(g_getenv("VESK_TEST_SCHEMA_DIR")) + "/other";
  const std::string error =
      "GSettings schema com.halvaren.Vesk.Dictation is unavailable. The "
      "com.halvaren.Vesk.Dictation schema is not installed. Reinstall the vesk-config package, "
      "then restart Vesk Settings.";
  const struct {
    const char* variable;
    std::string sentence;
  } cases[] = {
      {"VESK_CONFIG_TYPING_TEST",
       "vesk-config typing probe could not open the settings store: " + error + "\n"},
      {"VESK_CONFIG_VOCABULARY_TEST",
       "vesk-config vocabulary probe could not seed the store: " + error + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const ChildRun run =
        run_child({build_program("VESK_CONFIG_BINARY")},
                  {.env = {{c.variable, "1"}, {"GSETTINGS_SCHEMA_DIR", schema_dir}}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.sentence);
    EXPECT_EQ(run.exit_status, 1);
  }
}

} // namespace
} // namespace vesk::test
