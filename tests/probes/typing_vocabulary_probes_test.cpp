// The typing and vocabulary probes run as vesk-config runs them, in each of
// the sessions a desktop has: their report lines, their exit status, and the
// user's settings as they were before.
#include "../app/child_process.hpp"
#include "adapters/client_settings.hpp"
#include "damaged_keyfiles.hpp"
#include "general_tab_probe_lines.hpp"
#include "probe_sessions.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

// The store is opened for this call and closed when it returns, so the tests hold none open while
// a probe runs. A key that does not read records a failure and gives a placeholder text, which
// lets the test go on.
SettingValue stored(const char* key) {
  auto store = open_settings_store(process_environment());
  EXPECT_TRUE(store.has_value());
  auto value = (*store)->get_setting(key);
  EXPECT_TRUE(value.has_value());
  return value ? *value : SettingValue::text("(unreadable)");
}

// A store that does not open gives false. An error on the key itself counts as a user value, so it
// cannot pass for a key at its default.
bool has_user_value(const char* key) {
  auto store = open_settings_store(process_environment());
  EXPECT_TRUE(store.has_value());
  return store && (*store)->setting_has_user_value(key).value_or(true);
}

// ASSERT needs a function returning void, and a failure here ends this helper, not the test that
// called it.
void store(const char* key, SettingValue value) {
  auto store = open_settings_store(process_environment());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->set_setting(key, std::move(value)));
}

// Putting back nullopt removes the user's value instead of writing the default, so has_user_value
// is false afterwards.
void reset(const char* key) {
  auto store = open_settings_store(process_environment());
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
        // Both branches set the keys outright, because the settings outlast a round: without the
        // resets, the pass at the defaults would start with "fr" from the pass before.
        if (users_values) {
          store("language", SettingValue::text("fr"));
          store("vocabulary", SettingValue::list({"Halvaren", "Vesk"}));
        } else {
          reset("language");
          reset("vocabulary");
        }
        // Read back before the probe starts, as the measure for the comparisons after it. At the
        // defaults these are an empty text and an empty list.
        const SettingValue language = stored("language");
        const SettingValue vocabulary = stored("vocabulary");
        // Has to stay in scope until the child has ended, since the child runs in the session this
        // environment describes.
        const ProbeSessionFixture fixture(session);
        EnvChanges env = fixture.env();
        env.emplace_back(probe.variable, "1");
        const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
        EXPECT_EQ(run.out, probe.lines);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(stored("language"), language);
        EXPECT_EQ(stored("vocabulary"), vocabulary);
        // Equal values alone would not show a default written in: a stored empty language reads
        // the same as an unset one, but then counts as a user value.
        EXPECT_EQ(has_user_value("language"), users_values);
        EXPECT_EQ(has_user_value("vocabulary"), users_values);
      }
    }
  }
}

TEST(SettingsProbes, WithoutTheSchemaTheyTellWhyAndFail) {
  // This variant directory has no com.halvaren.Vesk.Dictation schema, so looking it up fails.
  // VESK_TEST_SCHEMA_DIR must be set, as a std::string cannot be made from null.
  const std::string schema_dir = std::string(g_getenv("VESK_TEST_SCHEMA_DIR")) + "/other";
  const std::string error =
      "GSettings schema com.halvaren.Vesk.Dictation is unavailable. The "
      "com.halvaren.Vesk.Dictation schema is not installed. Reinstall the vesk-config package, "
      "then restart Vesk Settings.";
  const struct {
    const char* variable;
    // Owns its text because the sentences are joined at run time; a plain pointer would outlive
    // the temporary it points into.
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

// They run before anything of the application changes the environment, so
// they open the settings file the harness names and refuse it while it does
// not read, writing and making nothing.
TEST(SettingsProbes, OnASettingsFileThatDoesNotReadTheyTellWhyAndWriteNothing) {
  const struct {
    const char* variable;
    // Only the start of the line: the rest depends on the kind of damage and on the path of the
    // keyfile in that round.
    const char* sentence;
  } probes[] = {
      {"VESK_CONFIG_TYPING_TEST", "vesk-config typing probe could not open the settings store: "},
      {"VESK_CONFIG_VOCABULARY_TEST", "vesk-config vocabulary probe could not seed the store: "},
      {"VESK_CONFIG_BACKENDS_TEST",
       "vesk-config backends probe could not open the settings store: "},
  };
  for (const DamagedKeyfile& damaged : damaged_keyfiles()) {
    for (const auto& probe : probes) {
      SCOPED_TRACE(std::string(probe.variable) + " on " + damaged.name);
      // A new root for each run, so nothing one probe leaves behind can show up in the next one's
      // comparison.
      TempDir root;
      const std::filesystem::path config = root.path() / "config";
      const std::filesystem::path keyfile = config / "glib-2.0/settings/keyfile";
      // Made before the snapshot, so that the directory itself is not taken for something the
      // probe made.
      std::filesystem::create_directories(root.path() / "home");
      damaged.write(keyfile);
      const std::map<std::string, std::string> before = file_tree(root.path());
      // Both directories lie under the root, so whatever the probe writes through either variable
      // falls inside the compared tree.
      const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")},
                                     {.env = {{probe.variable, "1"},
                                              {"HOME", (root.path() / "home").string()},
                                              {"XDG_CONFIG_HOME", config.string()}}});
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, probe.sentence + damaged.error(keyfile) + "\n");
      EXPECT_EQ(run.exit_status, 1);
      // Compares the whole root, not just the keyfile, so a backup or a new file elsewhere in it
      // fails the test too.
      EXPECT_EQ(file_tree(root.path()), before);
    }
  }
}

} // namespace
} // namespace vesk::test
