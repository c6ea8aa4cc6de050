// The shortcut probe and the onboarding control probe on the GNOME profile
// in a real GNOME session: GNOME Shell 43 headless and gsd-media-keys on the
// probe's bus, watching the settings the probe changes. Their lines, their
// exit status and every key reading as before.
#include "../app/child_process.hpp"
#include "../platform/gnome/gnome_shell_session.hpp"
#include "../platform/gnome/shell_grabs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vesk::test {
namespace {

const std::string media_keys_group = "[org/gnome/settings-daemon/plugins/media-keys]\n";
// Debian reserves the Calculator key for its own launcher ("-static").
const std::string calculator_released = "calculator-static=@as []\n";
const std::string custom0_path =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

// Every key the file holds, "group/key" to its text; an empty group does
// not count.
std::map<std::string, std::string> stored_keys(const std::filesystem::path& keyfile) {
  std::map<std::string, std::string> keys;
  Ref<GKeyFile> file = adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file, keyfile.c_str(), G_KEY_FILE_NONE, nullptr))
    return keys;
  StrvPtr groups(g_key_file_get_groups(file, nullptr));
  for (char** group = groups.get(); group && *group; ++group) {
    StrvPtr names(g_key_file_get_keys(file, *group, nullptr, nullptr));
    for (char** name = names.get(); name && *name; ++name) {
      GCharPtr value(g_key_file_get_value(file, *group, *name, nullptr));
      keys[std::string(*group) + "/" + *name] = value.str();
    }
  }
  return keys;
}

TEST(ShortcutProbeInGnomeSession, PrintsItsLinesBesideTheShellAndMediaKeysAndPutsEveryKeyBack) {
  if (const std::optional<std::string> missing = GnomeShellSession::unavailable())
    GTEST_SKIP() << *missing;
  GnomeShellSession session;
  session.start_shell();
  const ShellGrabMonitor monitor(session.bus_address());
  write_file(session.settings_keyfile(), media_keys_group + calculator_released);
  session.start_media_keys();
  // The desktop's own holders of the keys the probe meets are live: the
  // lock screen's Super+L and the screen rotation's Super+O, grabbed
  // through the shell.
  ASSERT_TRUE(iterate_until([&] {
    const std::set<std::string> grabbed = monitor.grabbed();
    return grabbed.contains("<Super>l") && grabbed.contains("<Super>o");
  })) << testing::PrintToString(monitor.grabbed());
  const struct {
    const char* name;
    std::string keyfile;
    std::string out;
    std::string err;
  } cases[] = {
      {"the lock screen holds Super+L", media_keys_group + calculator_released,
       "shortcut-unbound: offered set-up\n"
       "shortcut-capture: set-up waits in place, Escape keeps none\n"
       "shortcut-bound: Ctrl+Alt+D\n"
       "shortcut-special-key: Calculator\n"
       "shortcut-reserved: Super+O refused\n"
       "shortcut-replaced: Super+L\n",
       ""},
      // A second binding still holds Super+L once the first is released.
      {"two bindings on Super+L",
       media_keys_group + calculator_released + "custom-keybindings=['" + custom0_path + "']\n\n" +
           "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
           "name='Terminal'\ncommand='xterm'\nbinding='<Super>l'\n",
       "shortcut-unbound: offered set-up\n"
       "shortcut-capture: set-up waits in place, Escape keeps none\n"
       "shortcut-bound: Ctrl+Alt+D\n"
       "shortcut-special-key: Calculator\n"
       "shortcut-reserved: Super+O refused\n",
       "replacing left binding Some(\"<Super>l\"), conflict Some(\"Terminal\"), capturing false\n"},
      // Debian's stock session: the media-keys daemon keeps the Calculator
      // key. The probe stops before its first change and says which of its
      // keys does.
      {"the Calculator key held", "", "",
       "the Calculator key is not free: "
       "org.gnome.settings-daemon.plugins.media-keys calculator-static holds it for "
       "\"Launch calculator\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(session.settings_keyfile(), c.keyfile);
    const std::map<std::string, std::string> before = stored_keys(session.settings_keyfile());
    const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")},
                                   {.env = {{"VESK_CONFIG_SHORTCUT_TEST", "1"},
                                            {"VESK_PLATFORM", "gnome"},
                                            {"DBUS_SESSION_BUS_ADDRESS", session.bus_address()},
                                            {"XDG_CONFIG_HOME", session.config_home().string()}}});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(stored_keys(session.settings_keyfile()), before);
    // A probe that stopped before its first step wrote nothing, not even
    // to put a key back.
    if (c.out.empty()) {
      EXPECT_EQ(read_file(session.settings_keyfile()), c.keyfile);
    }
  }
}

TEST(OnboardingControlProbeInGnomeSession,
     PrintsItsLinesBesideTheShellAndMediaKeysAndPutsEveryKeyBack) {
  if (const std::optional<std::string> missing = GnomeShellSession::unavailable())
    GTEST_SKIP() << *missing;
  GnomeShellSession session;
  session.start_shell();
  session.start_media_keys();
  // User values of the user's own, which the probe must put back.
  write_file(session.settings_keyfile(),
             media_keys_group +
                 "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/"
                 "custom-keybindings/custom5/']\n"
                 "calculator=['<Super>c']\n\n"
                 "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
                 "binding='<Alt>F9'\n");
  const std::map<std::string, std::string> before = stored_keys(session.settings_keyfile());
  const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")},
                                 {.env = {{"VESK_CONFIG_ONBOARDING_CONTROL_TEST", "1"},
                                          {"VESK_PLATFORM", "gnome"},
                                          {"DBUS_SESSION_BUS_ADDRESS", session.bus_address()},
                                          {"XDG_CONFIG_HOME", session.config_home().string()}}});
  EXPECT_EQ(run.out, read_file(std::filesystem::path(g_getenv("VESK_TEST_SOURCE_DIR")) /
                               "tests/probes/onboarding-control.expected"));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(stored_keys(session.settings_keyfile()), before);
}

} // namespace
} // namespace vesk::test
