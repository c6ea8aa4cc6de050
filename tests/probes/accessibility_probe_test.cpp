// The accessibility probe as vesk-config runs it (its nine lines and exit
// status without a session bus and on one, its refusal of a desktop without
// the accessibility schema) and inside this process, where the two settings it changes can be read
// back afterwards.
#include "../app/child_process.hpp"
#include "probe_sessions.hpp"
#include "probes/probe_modes.hpp"
#include "small_filesystem.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace vesk::test {
namespace {

constexpr const char* all_lines = "template-metadata: verified\n"
                                  "keyboard-traversal: verified\n"
                                  "narrow-layout: collapsed\n"
                                  "high-contrast: verified\n"
                                  "reduced-motion: verified\n"
                                  "appearance-policy: applied\n"
                                  "main-menu: setup, report-issue and about\n"
                                  "close-accelerator: bound\n"
                                  "quit-accelerator: closes windows\n";

// The user's own value of the key, or none while it is at its default.
std::optional<bool> stored_high_contrast() {
  Ref<GSettings> settings = adopt(g_settings_new("org.gnome.desktop.a11y.interface"));
  Ref<GVariant> value = adopt(g_settings_get_user_value(settings, "high-contrast"));
  if (!value)
    return std::nullopt;
  return g_variant_get_boolean(value) != FALSE;
}

void store_high_contrast(std::optional<bool> value) {
  Ref<GSettings> settings = adopt(g_settings_new("org.gnome.desktop.a11y.interface"));
  if (value)
    g_settings_set_boolean(settings, "high-contrast", *value);
  else
    g_settings_reset(settings, "high-contrast");
  g_settings_sync();
}

TEST(AccessibilityProbe, PrintsItsNineLinesInEachSessionAndLeavesTheKeyAsItFoundIt) {
  const struct {
    const char* name;
    std::optional<bool> before;
  } cases[] = {{"at its default", std::nullopt}, {"on", true}, {"off", false}};
  for (const ProbeSession session : probe_sessions_without_daemon) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in " + probe_session_name(session));
      store_high_contrast(c.before);
      const ProbeSessionFixture fixture(session);
      EnvChanges env = fixture.env();
      env.emplace_back("VESK_CONFIG_ACCESSIBILITY_TEST", "1");
      const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
      EXPECT_EQ(run.out, all_lines);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(stored_high_contrast(), c.before);
    }
  }
}

// The high-contrast check cannot pass without the schema: the probe names
// it before its first check instead of failing that one later.
TEST(AccessibilityProbe, ADesktopWithoutTheAccessibilitySchemaIsRefusedBeforeAnyCheck) {
  const ChildRun run = run_child(
      {build_program("VESK_CONFIG_BINARY")},
      {.env = {{"VESK_CONFIG_ACCESSIBILITY_TEST", "1"},
               {"XDG_DATA_DIRS", std::string(g_getenv("VESK_TEST_PLAIN_XDG_DATA_DIRS"))}}});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "the probe finds no accessibility schema org.gnome.desktop.a11y.interface "
                     "with its high-contrast key (gsettings-desktop-schemas)\n");
  EXPECT_EQ(run.exit_status, 1);
}

// The user's settings file, shared with other programs, on a small file
// system that cannot take the probe's write: the check fails with its
// sentence and the file keeps every byte.
TEST(AccessibilityProbe, ASettingsFileTheDiskCannotWriteFailsTheCheckAndKeepsEveryByte) {
  const std::string before =
      keyfile_among_others("[org/gnome/desktop/a11y/interface]\nhigh-contrast=false\n", 12177);
  for (const DiskFault& fault : disk_faults()) {
    SCOPED_TRACE(fault.name);
    TempDir config;
    auto disk = SmallFilesystem::mount(config / "glib-2.0", 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    const std::filesystem::path folder = (*disk)->dir() / "settings";
    write_file(folder / "keyfile", before);
    if (auto made = fault.apply(**disk, folder); !made) {
      std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
      continue;
    }
    const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")},
                                   {.env = {{"VESK_CONFIG_ACCESSIBILITY_TEST", "1"},
                                            {"GSETTINGS_BACKEND", "keyfile"},
                                            {"XDG_CONFIG_HOME", config.path().string()}}});
    EXPECT_EQ(run.err, "could not enable the high-contrast test preference\n");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read_file(folder / "keyfile"), before);
  }
}

class AccessibilityProbeInProcess : public UiTest {};

TEST_F(AccessibilityProbeInProcess, PutsBackHighContrastAndAnimationsTheWayTheyWere) {
  // The opposite of both defaults, so that a probe that leaves its own
  // test values behind shows.
  store_high_contrast(true);
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  ::testing::internal::CaptureStdout();
  const int status = run_accessibility_probe();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, all_lines);
  EXPECT_EQ(stored_high_contrast(), std::optional<bool>(true));
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  EXPECT_FALSE(animations);
  store_high_contrast(std::nullopt);
  g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
}

} // namespace
} // namespace vesk::test
