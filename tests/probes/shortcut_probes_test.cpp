// The shortcut probes run as vesk-config runs them: their report lines and
// exit status, and every desktop key or property the shortcut probe can
// write reading as before, whether the probe passed, was made to fail by the
// desktop it found, refused a desktop it cannot pass on or was stopped by a
// signal while it waited: on GNOME's real schemas over the harness's keyfile
// settings, on the real xfconfd and on the real kglobalaccel5. Beside them,
// the onboarding control probe's refusal of the desktops it does not serve.
#include "../app/child_process.hpp"
#include "../platform/kde/kglobalaccel_service.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/toggle_command.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "probe_sessions.hpp"
#include "test_support.hpp"

#include "platform-core/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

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

std::string first_lines(std::size_t count) {
  std::string text;
  std::string_view rest = all_lines;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = rest.find('\n') + 1;
    text += rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return text;
}

const char* const bound_at_start =
    "an unbound daemon rendered Some(\"Change\") with keys visible: true\n";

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

ChildRun run_probe(const char* variable, const char* platform, EnvChanges env = {}) {
  env.emplace_back(variable, "1");
  env.emplace_back("VESK_PLATFORM", platform);
  return run_child({build_program("VESK_CONFIG_BINARY")}, {.env = std::move(env)});
}

// The shortcut probe on `platform`, stopped by `signal` once it has written
// `line`: `meanwhile` runs first, while the probe waits.
ChildRun run_probe_stopped_after(const char* platform, EnvChanges env, const std::string& line,
                                 int signal, const std::function<void()>& meanwhile = {}) {
  env.emplace_back("VESK_CONFIG_SHORTCUT_TEST", "1");
  env.emplace_back("VESK_PLATFORM", platform);
  Ref<GSubprocessLauncher> launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  for (const auto& [name, value] : env)
    if (value)
      g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
    else
      g_subprocess_launcher_unsetenv(launcher, name.c_str());
  const std::string binary = build_program("VESK_CONFIG_BINARY");
  ErrorSlot error;
  Ref<GSubprocess> child =
      adopt(g_subprocess_launcher_spawn(launcher, error.out(), binary.c_str(), nullptr));
  if (!child)
    throw std::runtime_error("cannot start vesk-config: " + error.take().message);
  Ref<GDataInputStream> out = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(child)));
  ChildRun run;
  // Every line up to the one awaited; the probe ends by itself (after its
  // waits have run out) when it never comes.
  bool seen = false;
  while (GCharPtr text{g_data_input_stream_read_line_utf8(out, nullptr, nullptr, nullptr)}) {
    run.out += text.str() + "\n";
    if (!seen && text.str() == line) {
      seen = true;
      if (meanwhile)
        meanwhile();
      g_subprocess_send_signal(child, signal);
    }
  }
  Ref<GDataInputStream> err = adopt(g_data_input_stream_new(g_subprocess_get_stderr_pipe(child)));
  while (GCharPtr text{g_data_input_stream_read_line_utf8(err, nullptr, nullptr, nullptr)})
    run.err += text.str() + "\n";
  g_subprocess_wait(child, nullptr, nullptr);
  if (g_subprocess_get_if_exited(child))
    run.exit_status = g_subprocess_get_exit_status(child);
  EXPECT_TRUE(seen) << "the probe never wrote " << line;
  return run;
}

TEST(ShortcutProbe, PrintsItsLinesOrItsFailureAndLeavesEveryDesktopKeyAsItWas) {
  const struct {
    const char* name;
    std::string keyfile;
    std::string out;
    std::string err;
    ProbeSession session = ProbeSession::Bus;
    // Stopped before its first change: the file is not even written back.
    bool untouched = false;
    const char* platform = "gnome";
    EnvChanges env = {};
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
       first_lines(5),
       "replacing left binding Some(\"<Super>l\"), conflict Some(\"Terminal\"), capturing false\n"},
      // The desktop keeps the Calculator key in the stock schema's default:
      // the probe stops before its first change and names the key.
      {"the Calculator key reserved", "", "",
       "the Calculator key is not free: "
       "org.gnome.settings-daemon.plugins.media-keys calculator-static holds it for "
       "\"Launch calculator\"\n",
       ProbeSession::Bus, true},
      // Held by another program's binding, which the user can change.
      {"the Calculator key bound elsewhere",
       media_keys_group + calculator_released + "custom-keybindings=['" + custom0_path + "']\n\n" +
           "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
           "name='Sums'\ncommand='xcalc'\nbinding='XF86Calculator'\n",
       "",
       "the Calculator key is not free: "
       "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding " +
           custom0_path + " holds it for \"Sums\"\n",
       ProbeSession::Bus, true},
      // An earlier shortcut with the packaged command: the row repairs the
      // command for the daemon that runs now, and that write goes back too.
      {"an earlier dictation shortcut",
       media_keys_group + calculator_released +
           "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/"
           "custom-keybindings/vesk/']\n\n"
           "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
           "name='Dictation'\ncommand='/drup/bin/vesk.toggle'\nbinding='<Super>j'\n",
       "", bound_at_start},
      // The last step takes the lock screen's key: a desktop where nothing
      // the desktop lets go of holds it is told at once, not after a wait
      // for a question that never comes.
      {"nothing on Super+L",
       media_keys_group + calculator_released + "screensaver=@as []\nscreensaver-static=@as []\n",
       "", "the probe takes Super+L from the lock screen, and nothing holds it\n",
       ProbeSession::Bus, true},
      {"Super+L reserved",
       media_keys_group + calculator_released +
           "screensaver=@as []\nscreensaver-static=['<Super>l']\n",
       "",
       "the probe takes Super+L from the lock screen, and "
       "org.gnome.settings-daemon.plugins.media-keys screensaver-static reserves it for "
       "\"Lock screen\"\n",
       ProbeSession::Bus, true},
      {"the dictation shortcut on Super+L",
       media_keys_group + calculator_released +
           "screensaver=@as []\nscreensaver-static=@as []\n"
           "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/"
           "custom-keybindings/vesk/']\n\n"
           "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
           "name='Dictation'\ncommand='" +
           std::string(dbus_toggle_command) + "'\nbinding='<Super>l'\n",
       "", "the probe takes Super+L from the lock screen, and the dictation shortcut holds it\n",
       ProbeSession::Bus, true},
      // No shortcut service to bind through: without GNOME's schemas, and
      // on a session that is none of the three desktops.
      {"no media-keys schemas", media_keys_group + calculator_released, "",
       "the probe finds no media-keys schema\n", ProbeSession::Bus, true, "gnome",
       EnvChanges{{"XDG_DATA_DIRS", std::string(g_get_user_data_dir()) + "/no-schemas"}}},
      {"no desktop shortcut service", media_keys_group + calculator_released, "",
       "the probe needs a desktop shortcut service, and this session has none\n", ProbeSession::Bus,
       true, "generic"},
      {"no session bus", media_keys_group + calculator_released, "",
       "vesk-config shortcut probe needs a session bus\n", ProbeSession::NoBus, true},
      // A running daemon owns the daemon's name: the probe's stand-in would
      // never be reached. Stopped before its first check.
      {"beside a running daemon", media_keys_group + calculator_released, "",
       "the probe could not own the daemon's name: another program owns it (process {daemon})\n",
       ProbeSession::StandInDaemon, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(settings_keyfile(), c.keyfile);
    const std::map<std::string, std::string> before = stored_keys();
    const ProbeSessionFixture session(c.session);
    EnvChanges env = session.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    const ChildRun run = run_probe("VESK_CONFIG_SHORTCUT_TEST", c.platform, env);
    EXPECT_EQ(run.out, c.out);
    std::string err = c.err;
    if (const std::size_t at = err.find("{daemon}"); at != std::string::npos)
      err.replace(at, 8, session.daemon_process());
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.exit_status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(stored_keys(), before);
    if (c.untouched) {
      EXPECT_EQ(read_file(settings_keyfile()), c.keyfile);
    }
  }
}

// Another program's binding holds Ctrl+Alt+D: the probe asks whether to
// take it and waits for a key cap that does not come. Each of the three
// signals then puts back what it recorded and ends it with its own status.
TEST(ShortcutProbe, ASignalDuringAWaitPutsTheGnomeKeysBack) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(g_strsignal(c.signal));
    write_file(settings_keyfile(),
               media_keys_group + calculator_released + "custom-keybindings=['" + custom0_path +
                   "']\n\n" +
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
                   "name='Terminal'\ncommand='xterm'\nbinding='<Control><Alt>d'\n");
    const std::map<std::string, std::string> before = stored_keys();
    const ChildRun run = run_probe_stopped_after(
        "gnome", {}, "shortcut-capture: set-up waits in place, Escape keeps none", c.signal);
    EXPECT_EQ(run.out, first_lines(2));
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_EQ(stored_keys(), before);
  }
}

// The real xfconfd on a bus of the test's own, which the probe runs on.
class XfceShortcutProbe : public ::testing::Test {
protected:
  XfceShortcutProbe() { user_desktop(); }
  // The user's shortcuts in effect, with xflock4 on Super+L, and nothing
  // else.
  void user_desktop() {
    for (const char* base : {"/commands", "/xfwm4"})
      EXPECT_TRUE(client.reset_xfconf_property(base, true));
    set("/commands/custom/override", g_variant_new_boolean(TRUE));
    set_text("/commands/custom/<Super>l", "xflock4");
  }
  void set(const std::string& property, GVariant* value) {
    EXPECT_TRUE(client.set_xfconf_property(property, value)) << property;
  }
  void set_text(const std::string& property, const std::string& text) {
    set(property, g_variant_new_string(text.c_str()));
  }
  // Every property of the channel, printed.
  std::map<std::string, std::string> properties() {
    std::map<std::string, std::string> found;
    auto all = client.get_all_xfconf_properties("/");
    EXPECT_TRUE(all.has_value());
    for (const XfconfProperty& property : all.value_or(std::vector<XfconfProperty>{}))
      found[property.name] = GCharPtr(g_variant_print(property.value, TRUE)).str();
    return found;
  }
  EnvChanges on_bus() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}; }

  PrivateContext context;
  PrivateBus bus{{"org.xfce.Xfconf"}};
  XfconfClient client{std::string(xfce_shortcuts_channel), retain(bus.connection())};
};

TEST_F(XfceShortcutProbe, EveryPropertyUnderTheUserRootsReadsAsBefore) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> texts;
    std::string out;
    std::string err;
    bool untouched = false; // no property changed, not even to be put back
    std::vector<std::string> reset = {};
  } cases[] = {
      // The user's dictation shortcut on Super+J with the packaged command:
      // the row repairs it for the daemon that runs, and fails there.
      {"an earlier dictation shortcut",
       {{"/commands/custom/<Super>j", std::string(packaged_toggle_command)}},
       "",
       bound_at_start},
      // Nothing of ours: the probe binds Ctrl+Alt+D, the Calculator key and,
      // as XFCE reserves nothing, Super+O, where it stops.
      {"xflock4 on Super+L alone",
       {},
       first_lines(4),
       "a reserved key: capturing false, subtitle \"\"\n"},
      // Another program's command holds the Calculator key: the probe stops
      // before its first change and names the property.
      {"the Calculator key bound elsewhere",
       {{"/commands/custom/XF86Calculator", "galculator"}},
       "",
       "the Calculator key is not free: \"/commands/custom/XF86Calculator\" holds it for "
       "\"galculator\"\n",
       true},
      // xfsettingsd has not made the user's shortcuts the ones in effect:
      // nothing can be bound, and the probe says so before anything else.
      {"the shortcuts not set up",
       {},
       "",
       "the desktop's shortcuts cannot be reached: xfsettingsd has not set up the keyboard "
       "shortcuts yet\n",
       true,
       {"/commands/custom/override"}},
      {"nothing on Super+L",
       {},
       "",
       "the probe takes Super+L from the lock screen, and nothing holds it\n",
       true,
       {"/commands/custom/<Super>l"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    user_desktop();
    for (const auto& [property, text] : c.texts)
      set_text(property, text);
    for (const std::string& property : c.reset)
      EXPECT_TRUE(client.reset_xfconf_property(property, false)) << property;
    const std::map<std::string, std::string> before = properties();
    drain();
    std::vector<std::string> changed;
    const Subscription watch = client.watch_xfconf_properties(
        [&](std::string_view property) { changed.emplace_back(property); });
    const ChildRun run = run_probe("VESK_CONFIG_SHORTCUT_TEST", "xfce", on_bus());
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(properties(), before);
    // The service's notices of the run came before its answer to the read
    // above.
    drain();
    if (c.untouched) {
      EXPECT_EQ(changed, std::vector<std::string>{});
    } else {
      EXPECT_NE(changed, std::vector<std::string>{});
    }
  }
}

// Another program holds Ctrl+Alt+D: the probe asks whether to take it and
// waits for a key cap that does not come. A property written meanwhile
// under the user's root stands for a write of the probe's: SIGTERM takes it
// back with everything else before the probe ends with 143.
TEST_F(XfceShortcutProbe, ASignalDuringAWaitPutsThePropertiesBack) {
  set_text("/commands/custom/<Control><Alt>d", "xterm");
  const std::map<std::string, std::string> before = properties();
  const ChildRun run = run_probe_stopped_after(
      "xfce", on_bus(), "shortcut-capture: set-up waits in place, Escape keeps none", SIGTERM,
      [&] { set_text("/commands/custom/<Alt>F5", "thunar"); });
  EXPECT_EQ(run.out, first_lines(2));
  EXPECT_EQ(run.exit_status, 143) << run.err;
  EXPECT_EQ(properties(), before);
}

// A shortcut service that does not answer cannot be recorded: the probe
// then writes nothing and says so before its first check.
TEST(XfceShortcutProbeUnrecorded, AServiceThatDoesNotAnswerStopsTheProbeFirst) {
  const PrivateBus bus;
  const ChildRun run =
      run_probe("VESK_CONFIG_SHORTCUT_TEST", "xfce", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("vesk-config shortcut probe could not record the desktop's "
                                  "shortcuts: the desktop's shortcuts cannot be reached: "
                                  "GetAllProperties: "))
      << run.err;
  EXPECT_EQ(run.exit_status, 1);
}

// The desktop's own kglobalaccel5 on a bus of the test's own, where the
// probe runs, with the lock screen's Meta+L; the user's applications
// directory is the harness's, for the service and the probe alike.
class KdeShortcutProbe : public ::testing::Test {
protected:
  static constexpr int meta_l = 0x10000000 + 0x4C;
  static constexpr int super_j = 0x10000000 + 0x4A;
  static constexpr int calculator = 0x010000CB;

  void SetUp() override {
    if (const std::optional<std::string> missing = kglobalaccel_missing())
      GTEST_SKIP() << *missing;
    std::filesystem::remove_all(user_apps);
    std::filesystem::create_directories(user_apps);
    service = std::make_unique<KGlobalAccelService>(g_get_user_data_dir());
    service->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                             {{meta_l, 0, 0, 0}});
  }

  // What the service holds and wrote, and the user's launcher files.
  std::tuple<ServiceTable, std::map<std::string, std::string>, std::map<std::string, std::string>>
  desktop() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(user_apps))
      files[entry.path().filename().string()] = read_file(entry.path());
    return {service->table(), service->written_shortcuts(), files};
  }
  EnvChanges on_bus() const { return {{"DBUS_SESSION_BUS_ADDRESS", service->address()}}; }

  PrivateContext context;
  const std::filesystem::path user_apps =
      std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::unique_ptr<KGlobalAccelService> service;
};

// Plasma reserves no key: where GNOME refuses Super+O the probe binds it,
// and stops, since the row then shows no refusal.
TEST_F(KdeShortcutProbe, TheComponentsKeysRegistrationsAndLaunchersReadAsBefore) {
  const std::string packaged_launcher = launcher_file_name(packaged_toggle_command);
  const struct {
    const char* name;
    bool earlier_launcher;
    std::string out;
    std::string err;
    bool calculator_held = false;
  } cases[] = {
      // Nothing of ours: the probe records the desktop's keys, binds
      // Ctrl+Alt+D and the Calculator key, then Super+O.
      {"the lock screen's key alone", false, first_lines(4),
       "a reserved key: capturing false, subtitle \"\"\n"},
      // An earlier dictation shortcut on Super+J: the row's repair retires
      // its launcher for one with the command of the daemon that runs.
      {"an earlier dictation shortcut", true, "", bound_at_start},
      // Another program's launcher holds the Calculator key: the probe stops
      // before its first change and names the component and action.
      {"the Calculator key held", false, "",
       "the Calculator key is not free: org.kde.kcalc.desktop _launch holds it for \"KCalc\"\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.earlier_launcher) {
      write_file(user_apps / packaged_launcher,
                 launcher_entry_text({"Dictation", std::string(packaged_toggle_command)}));
      service->register_action(packaged_launcher, "Dictation", "_launch", "", {{super_j, 0, 0, 0}});
    }
    if (c.calculator_held)
      service->register_action("org.kde.kcalc.desktop", "KCalc", "_launch", "",
                               {{calculator, 0, 0, 0}});
    const auto before = desktop();
    const ChildRun run = run_probe("VESK_CONFIG_SHORTCUT_TEST", "kde", on_bus());
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(desktop(), before);
  }
}

// Another program holds Ctrl+Alt+D: the probe asks whether to take it and
// waits for a key cap that does not come. A launcher of ours registered
// meanwhile, with its entry and a key, stands for a write of the probe's:
// SIGTERM takes it back with everything else before the probe ends with
// 143.
TEST_F(KdeShortcutProbe, ASignalDuringAWaitPutsTheComponentsKeysBack) {
  service->register_action("org.kde.konsole", "Konsole", "NewWindow", "Open a New Window",
                           {{0x04000000 + 0x08000000 + 0x44, 0, 0, 0}});
  const std::string stand_in = "com.halvaren.Vesk.Toggle-00000000.desktop";
  const auto before = desktop();
  const ChildRun run = run_probe_stopped_after(
      "kde", on_bus(), "shortcut-capture: set-up waits in place, Escape keeps none", SIGTERM, [&] {
        write_file(user_apps / stand_in,
                   launcher_entry_text({"Dictation", std::string(dbus_toggle_command)}));
        service->register_action(stand_in, "Dictation", "_launch", "", {{super_j, 0, 0, 0}});
      });
  EXPECT_EQ(run.out, first_lines(2));
  EXPECT_EQ(run.exit_status, 143) << run.err;
  EXPECT_EQ(desktop(), before);
}

// The onboarding control probe holds Super+J with a GNOME keybinding of its
// own writing and expects the wizard to see it, which only GNOME's service
// does: elsewhere it names the session's service before its first change,
// to the service's keys and to the GNOME keys it would write.
TEST_F(KdeShortcutProbe, TheOnboardingControlProbeNamesTheServiceAndTouchesNothing) {
  write_file(settings_keyfile(), media_keys_group + calculator_released);
  const auto before = desktop();
  const ChildRun run = run_probe("VESK_CONFIG_ONBOARDING_CONTROL_TEST", "kde", on_bus());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "the probe needs GNOME's media keys, and this session has KDE's "
                     "KGlobalAccel\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(desktop(), before);
  EXPECT_EQ(read_file(settings_keyfile()), media_keys_group + calculator_released);
}

TEST_F(KdeShortcutProbe, TheUnsupportedProbeNamesTheServiceAndTouchesNothing) {
  const auto before = desktop();
  const ChildRun run = run_probe("VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "kde", on_bus());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "the probe needs a session without a desktop shortcut service, and this one "
                     "has KDE's KGlobalAccel\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(desktop(), before);
}

TEST(OnboardingControlProbe, NamesASessionWithoutAShortcutServiceAndTouchesNothing) {
  write_file(settings_keyfile(), media_keys_group + calculator_released);
  const ChildRun run = run_probe("VESK_CONFIG_ONBOARDING_CONTROL_TEST", "generic");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "the probe needs GNOME's media keys, and this session has no desktop "
                     "shortcut service\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file(settings_keyfile()), media_keys_group + calculator_released);
}

TEST(UnsupportedShortcutProbe, PassesOnlyWhereTheDesktopOffersNoShortcutService) {
  write_file(settings_keyfile(), "");
  for (const ProbeSession session : probe_sessions_without_daemon) {
    SCOPED_TRACE(probe_session_name(session));
    const ProbeSessionFixture fixture(session);
    const ChildRun generic =
        run_probe("VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "generic", fixture.env());
    EXPECT_EQ(generic.out, "shortcut-unsupported: no button, the command to bind by hand\n");
    EXPECT_EQ(generic.err, "");
    EXPECT_EQ(generic.exit_status, 0);
  }

  // GNOME's schemas are there: the row would offer its button and never
  // the refusal the probe waits for, so it names the service at once (the
  // sentence of a wait that ran out is another).
  const ChildRun gnome = run_probe("VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "gnome");
  EXPECT_EQ(gnome.out, "");
  EXPECT_EQ(gnome.err, "the probe needs a session without a desktop shortcut service, and this "
                       "one has GNOME's media keys\n");
  EXPECT_EQ(gnome.exit_status, 1);
  EXPECT_EQ(stored_keys(), (std::map<std::string, std::string>{}));
}

TEST_F(XfceShortcutProbe, TheOnboardingControlProbeNamesTheServiceAndTouchesNothing) {
  write_file(settings_keyfile(), media_keys_group + calculator_released);
  const std::map<std::string, std::string> before = properties();
  drain();
  std::vector<std::string> changed;
  const Subscription watch = client.watch_xfconf_properties(
      [&](std::string_view property) { changed.emplace_back(property); });
  const ChildRun run = run_probe("VESK_CONFIG_ONBOARDING_CONTROL_TEST", "xfce", on_bus());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "the probe needs GNOME's media keys, and this session has XFCE's xfconfd\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(properties(), before);
  drain();
  EXPECT_EQ(changed, std::vector<std::string>{});
  EXPECT_EQ(read_file(settings_keyfile()), media_keys_group + calculator_released);
}

TEST_F(XfceShortcutProbe, TheUnsupportedProbeNamesTheServiceAndTouchesNothing) {
  const std::map<std::string, std::string> before = properties();
  drain();
  std::vector<std::string> changed;
  const Subscription watch = client.watch_xfconf_properties(
      [&](std::string_view property) { changed.emplace_back(property); });
  const ChildRun run = run_probe("VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "xfce", on_bus());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "the probe needs a session without a desktop shortcut service, and this one "
                     "has XFCE's xfconfd\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(properties(), before);
  drain();
  EXPECT_EQ(changed, std::vector<std::string>{});
}

} // namespace
} // namespace vesk::test
