// The shortcut probe and the onboarding control probe on the GNOME profile
// in a real GNOME session: GNOME Shell 43 headless and gsd-media-keys on the
// probe's bus, watching the settings the probe changes. Their lines, their
// exit status and every key reading as before.
#include "../app/child_process.hpp"
#include "../platform/gnome/gnome_shell_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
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

// The accelerators that the shell is asked to grab on a bus, seen by a
// monitor of the bus (GrabAccelerator and GrabAccelerators of org.gnome.Shell).
class GrabMonitor {
public:
  explicit GrabMonitor(const std::string& address) {
    ErrorSlot error;
    connection_ = adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_)
      throw std::runtime_error("cannot connect the monitor: " + error.take().message);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    filter_ = g_dbus_connection_add_filter(connection_, &GrabMonitor::on_message, this, nullptr);
    const char* rules[] = {
        "type='method_call',interface='org.gnome.Shell',member='GrabAccelerator'",
        "type='method_call',interface='org.gnome.Shell',member='GrabAccelerators'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    if (!reply)
      throw std::runtime_error("the bus refused a monitor: " + error.take().message);
    g_variant_unref(reply);
  }
  ~GrabMonitor() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  }
  GrabMonitor(const GrabMonitor&) = delete;
  GrabMonitor& operator=(const GrabMonitor&) = delete;

  std::set<std::string> grabbed() const {
    std::lock_guard lock(mutex_);
    return grabbed_;
  }

private:
  // Runs on GDBus's worker thread.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    auto* self = static_cast<GrabMonitor*>(data);
    GVariant* body = g_dbus_message_get_body(message);
    const char* member = g_dbus_message_get_member(message);
    if (incoming && body && member) {
      std::lock_guard lock(self->mutex_);
      if (std::string_view(member) == "GrabAccelerator" &&
          g_variant_is_of_type(body, G_VARIANT_TYPE("(suu)"))) {
        const char* accelerator = nullptr;
        g_variant_get_child(body, 0, "&s", &accelerator);
        self->grabbed_.insert(accelerator);
      } else if (std::string_view(member) == "GrabAccelerators" &&
                 g_variant_is_of_type(body, G_VARIANT_TYPE("(a(suu))"))) {
        GVariantIter* iter = nullptr;
        const char* accelerator = nullptr;
        g_variant_get(body, "(a(suu))", &iter);
        while (g_variant_iter_next(iter, "(&suu)", &accelerator, nullptr, nullptr))
          self->grabbed_.insert(accelerator);
        g_variant_iter_free(iter);
      }
    }
    return message;
  }

  Ref<GDBusConnection> connection_;
  guint filter_ = 0;
  mutable std::mutex mutex_;
  std::set<std::string> grabbed_;
};

TEST(ShortcutProbeInGnomeSession, PrintsItsLinesBesideTheShellAndMediaKeysAndPutsEveryKeyBack) {
  if (const std::optional<std::string> missing = GnomeShellSession::unavailable())
    GTEST_SKIP() << *missing;
  GnomeShellSession session;
  session.start_shell();
  const GrabMonitor monitor(session.bus_address());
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
