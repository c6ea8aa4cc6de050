// The backends probe as the program runs it: the built vesk-config with
// VESK_CONFIG_BACKENDS_TEST=1 on the harness's display and keyfile settings,
// without a session bus, on a bus without the daemon, and with a scripted
// owner of the daemon's name that refuses every sound preview with an error
// of no known kind.
#include "../probes/general_tab_probe_lines.hpp"
#include "../probes/probe_sessions.hpp"
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>

namespace vesk::test {
namespace {

std::string first_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += std::string(backends_probe_lines[i]) + "\n";
  return text;
}

ChildRun run_probe(const ProbeSessionFixture& session) {
  EnvChanges env = session.env();
  env.emplace_back("VESK_CONFIG_BACKENDS_TEST", "1");
  return run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
}

class BackendsProbe : public ::testing::Test {
protected:
  TempDir config;

  // The daemon's settings in the keyfile under `config`: key to stored
  // text, for the keys the file holds.
  std::map<std::string, std::string> stored_settings() const {
    const std::filesystem::path path = config.path() / "glib-2.0/settings/keyfile";
    std::map<std::string, std::string> keys;
    Ref<GKeyFile> file = adopt(g_key_file_new());
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr))
      return keys;
    gsize count = 0;
    StrvPtr names(g_key_file_get_keys(file, group, &count, nullptr));
    for (char** name = names.get(); name && *name; ++name)
      keys[*name] = GCharPtr(g_key_file_get_value(file, group, *name, nullptr)).str();
    return keys;
  }

  void seed_settings(const std::string& lines) {
    write_file(config.path() / "glib-2.0/settings/keyfile",
               std::string("[") + group + "]\n" + lines);
  }

  static constexpr const char* group = "com/halvaren/Vesk/Dictation";
};

TEST_F(BackendsProbe, PassesItsNineteenChecksInEverySessionAndPutsTheSettingsBack) {
  ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  for (const ProbeSession session : all_probe_sessions) {
    SCOPED_TRACE(probe_session_name(session));
    const ProbeSessionFixture fixture(session);
    const ChildRun run = run_probe(fixture);
    EXPECT_EQ(run.exit_status, 0) << run.err << "\n[out]\n" << run.out;
    EXPECT_EQ(run.out, first_lines(std::size(backends_probe_lines)));
    EXPECT_EQ(run.err.find("vesk-config backends probe"), std::string::npos) << run.err;
    // The mode and the sounds it stored are gone again: the keys are back at
    // their defaults, and the next run finds the store as this one did.
    EXPECT_EQ(stored_settings(), (std::map<std::string, std::string>{}));
  }
}

TEST_F(BackendsProbe, AModeOfTheUsersShowsWhereTheDefaultBelongsAndStaysAsItWas) {
  ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  seed_settings("streaming-mode='batch'\nsounds=true\nlanguage='fr'\n");
  const std::map<std::string, std::string> before = stored_settings();
  ASSERT_EQ(before.size(), 3u);
  const ProbeSessionFixture fixture(ProbeSession::StandInDaemon);
  const ChildRun run = run_probe(fixture);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, first_lines(6));
  EXPECT_EQ(run.err, "with Parakeet active the mode shows \"When you stop\"\n");
  EXPECT_EQ(stored_settings(), before);
}

// A daemon that plays the preview is not the fixture the sound check needs:
// the check fails with its own sentence after the Sounds switch's line.
TEST_F(BackendsProbe, ADaemonThatPlaysThePreviewFailsTheSoundCheck) {
  ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  const ProbeSessionFixture fixture(ProbeSession::StandInDaemon, "answer ok");
  const ChildRun run = run_probe(fixture);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, first_lines(9));
  EXPECT_EQ(run.err, "a Preview the daemon cannot hear raised no toast\n");
  EXPECT_EQ(stored_settings(), (std::map<std::string, std::string>{}));
}

} // namespace
} // namespace vesk::test
