// The shortcut probes run as vesk-config runs them, on GNOME's real schemas
// over the harness's keyfile settings: their report lines and exit status,
// and every desktop key the shortcut probe wrote reading as before, whether
// the probe passed or was made to fail by the desktop it found.
#include "../app/child_process.hpp"
#include "test_support.hpp"

#include "platform-core/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace vesk::test {
namespace {

// Debian reserves the Calculator key for its own launcher ("-static"), so
// a desktop on which the probe can pass has it released first.
const std::string media_keys_group = "[org/gnome/settings-daemon/plugins/media-keys]\n";
const std::string calculator_released = "calculator-static=@as []\n";
const std::string custom0_path =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

const char* const all_lines = "shortcut-unbound: offered set-up\n"
                              "shortcut-capture: set-up waits in place, Escape keeps none\n"
                              "shortcut-bound: Ctrl+Alt+D\n"
                              "shortcut-special-key: Calculator\n"
                              "shortcut-reserved: Super+O refused\n"
                              "shortcut-replaced: Super+L\n";

// The keyfile that GSETTINGS_BACKEND=keyfile reads and writes, in the
// harness's temporary configuration directory.
std::filesystem::path settings_keyfile() {
  return std::filesystem::path(g_get_user_config_dir()) / "glib-2.0" / "settings" / "keyfile";
}

// Every key the file holds, "group/key" to its text. A group left empty
// after its keys were reset holds nothing and does not count.
std::map<std::string, std::string> stored_keys() {
  std::map<std::string, std::string> keys;
  Ref<GKeyFile> file = adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file, settings_keyfile().c_str(), G_KEY_FILE_NONE, nullptr))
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

ChildRun run_probe(const char* variable, const char* platform,
                   std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  env.emplace_back(variable, "1");
  env.emplace_back("VESK_PLATFORM", platform);
  return run_child({build_program("VESK_CONFIG_BINARY")}, {.env = std::move(env)});
}

TEST(ShortcutProbe, PrintsItsLinesOrItsFailureAndLeavesEveryDesktopKeyAsItWas) {
  const struct {
    const char* name;
    std::string keyfile;
    std::string out;
    std::string err;
    bool without_bus = false;
  } cases[] = {
      {"the lock screen holds Super+L", media_keys_group + calculator_released, all_lines, ""},
      // The user's own bindings stay; the one on Super+L is taken back.
      {"the user's own bindings",
       media_keys_group + calculator_released + "custom-keybindings=['" + custom0_path + "']\n" +
           "screensaver=['<Super>l', '<Super>Escape']\n\n" +
           "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
           "name='Terminal'\ncommand='xterm'\nbinding='<Super>t'\n",
       all_lines, ""},
      // Made to fail at the last step, after every write: a second binding
      // still holds Super+L once the first is released.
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
      // The desktop keeps the Calculator key after the own binding was
      // written.
      {"the Calculator key reserved", "",
       "shortcut-unbound: offered set-up\n"
       "shortcut-capture: set-up waits in place, Escape keeps none\n"
       "shortcut-bound: Ctrl+Alt+D\n",
       "the Calculator key was stored as Some(\"<Control><Alt>d\")\n"},
      // An earlier shortcut with the packaged command: the row repairs the
      // command for the daemon that runs now, and that write goes back too.
      {"an earlier dictation shortcut",
       media_keys_group + calculator_released +
           "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/"
           "custom-keybindings/vesk/']\n\n"
           "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
           "name='Dictation'\ncommand='/drup/bin/vesk.toggle'\nbinding='<Super>j'\n",
       "", "an unbound daemon rendered Some(\"Change\") with keys visible: true\n"},
      {"no session bus", media_keys_group + calculator_released, "",
       "vesk-config shortcut probe needs a session bus\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(settings_keyfile(), c.keyfile);
    const std::map<std::string, std::string> before = stored_keys();
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    if (c.without_bus)
      env.emplace_back("DBUS_SESSION_BUS_ADDRESS",
                       "unix:path=" + (settings_keyfile().parent_path() / "no-bus").string());
    const ChildRun run = run_probe("VESK_CONFIG_SHORTCUT_TEST", "gnome", std::move(env));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(stored_keys(), before);
  }
}

TEST(UnsupportedShortcutProbe, PassesOnlyWhereTheDesktopOffersNoShortcutService) {
  write_file(settings_keyfile(), "");
  const ChildRun generic = run_probe("VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "generic");
  EXPECT_EQ(generic.out, "shortcut-unsupported: no button, the command to bind by hand\n");
  EXPECT_EQ(generic.err, "");
  EXPECT_EQ(generic.exit_status, 0);

  // GNOME's schemas are there: the row waits for the daemon with its
  // button shown, and the probe says so once its wait has run out.
  const ChildRun gnome = run_probe("VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "gnome");
  EXPECT_EQ(gnome.out, "");
  EXPECT_EQ(gnome.err, "the unsupported row shows button true and \"Vesk is not running\"\n");
  EXPECT_EQ(gnome.exit_status, 1);
  EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{}));
}

} // namespace
} // namespace vesk::test
