// The backends probe as the program runs it: the built vesk-config with
// VESK_CONFIG_BACKENDS_TEST=1 on the harness's bus, display and keyfile
// settings, with a scripted owner of the daemon's name that refuses every
// sound preview with an error of no known kind.
#include "../platform/bus_fixtures.hpp"
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace vesk::test {
namespace {

const char* const kLines[] = {
    "backends-discovered: 2",
    "general-order: ok",
    "model-group: lists the installed models",
    "model-group: a dismissed prompt reverts silently",
    "model-group: a pending switch spins on its target",
    "model-group: choosing a model switches to it",
    "mode: shows the active backend's default",
    "mode: a choice is stored as the user's",
    "sounds: the switch writes the setting",
    "sounds: Sound style offers the three sets and previews while on",
    "model-group: a refused switch reverts with a toast",
    "backend-snapshot: read",
    "general-vocabulary: shown whatever the model",
    "backend-apply: read back",
    "backend-apply: a refused change reverts with a toast",
    "diagnostics-report: lists backends",
    "refresh-accelerator: refreshes the tab",
    "setup: reopens the wizard",
    "diagnostics-onboarding: leads to setup",
};

std::string first_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += std::string(kLines[i]) + "\n";
  return text;
}

ChildRun run_probe() {
  return run_child({build_program("VESK_CONFIG_BINARY")},
                   {.env = {{"VESK_CONFIG_BACKENDS_TEST", "1"}}});
}

class BackendsProbe : public ::testing::Test {
protected:
  BackendsProbe() {
    EXPECT_EQ(daemon.command("answer error com.halvaren.Vesk.Dictation.Error.Broken no speaker"),
              "ok");
  }
  ScriptedService daemon{{"/usr/bin/python3", std::string(g_getenv("VESK_TEST_SOURCE_DIR")) +
                                                  "/tests/ui/fake_dictation_daemon.py"}};
  TempDir config;
};

TEST_F(BackendsProbe, PassesItsNineteenChecksAndEnds) {
  ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  const ChildRun run = run_probe();
  EXPECT_EQ(run.exit_status, 0) << run.err << "\n[out]\n" << run.out;
  EXPECT_EQ(run.out, first_lines(std::size(kLines)));
  EXPECT_EQ(run.err.find("vesk-config backends probe"), std::string::npos) << run.err;

  // The run left "batch" stored as the user's mode: a second one finds it
  // shown where the active model's default belongs, after six lines.
  const ChildRun again = run_probe();
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.out, first_lines(6));
  EXPECT_EQ(again.err.substr(again.err.rfind("with Parakeet")),
            "with Parakeet active the mode shows \"When you stop\"\n");
}

} // namespace
} // namespace vesk::test
