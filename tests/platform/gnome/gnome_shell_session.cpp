// GNOME Shell 43 headless and gsd-media-keys on buses of the test's own.
#define G_SETTINGS_ENABLE_BACKEND
#include "gnome_shell_session.hpp"

#include "adapters/settings_file_backend.hpp"

#include <gio/gsettingsbackend.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* gnome_shell = "/usr/bin/gnome-shell";
constexpr const char* media_keys_daemon = "/usr/libexec/gsd-media-keys";
constexpr const char* marker_uuid = "marker@shell-session.vesk-tests";
const std::filesystem::path machine_schema_dir = "/usr/share/glib-2.0/schemas";
// What the shell logs once its start-up animation is over; until then its
// main loop draws that animation, on a loaded machine for seconds, and its
// extension service answers late or not within a call's 2 s.
constexpr const char* shell_started_line = "GNOME Shell started at ";

// A start takes 3 to 5 s on an idle machine, many times that on a loaded one.
constexpr auto shell_start_deadline = 120s;

// The machine's schemas without its overrides, so that a vendor's default
// (an extension enabled for everyone) does not change what the shell does.
std::vector<std::string> machine_schema_files() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(machine_schema_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".gschema.xml") || name.ends_with(".enums.xml"))
      files.push_back(name);
  }
  return files;
}

bool answers_property(GDBusConnection* bus, const char* property) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.gnome.Shell.Extensions", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  if (!reply)
    return false;
  g_variant_unref(reply);
  return true;
}

// Whether the shell reports a state for the extension `uuid`.
bool shell_knows(GDBusConnection* bus, const char* uuid) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
      g_variant_new("(s)", uuid), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
      nullptr, nullptr);
  if (!reply)
    return false;
  GVariant* info = g_variant_get_child_value(reply, 0);
  GVariant* state = g_variant_lookup_value(info, "state", nullptr);
  const bool known = state != nullptr;
  if (state)
    g_variant_unref(state);
  g_variant_unref(info);
  g_variant_unref(reply);
  return known;
}

bool name_owned(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  if (!reply)
    return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The live processes of the session `sid`, from /proc (field 6 of stat).
std::vector<pid_t> session_processes(pid_t sid) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    if (fields >> state >> ppid >> pgrp >> session && session == sid && state != "Z")
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// Ends what the session `sid` still runs, by process id: what the shell
// started (it starts ibus-daemon, which leaves its group and outlives the
// shell and its bus).
void end_session(pid_t sid) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    for (const pid_t pid : session_processes(sid))
      kill(pid, signal);
    if (iterate_until([&] { return session_processes(sid).empty(); }, 30s))
      return;
  }
  ADD_FAILURE() << "processes of the shell's session outlived it";
}

// Run in the child before it starts: a session of its own, which what it
// starts inherits.
void new_session(gpointer) {
  setsid();
}

} // namespace

std::optional<std::string> GnomeShellSession::unavailable() {
  if (!g_file_test(gnome_shell, G_FILE_TEST_IS_EXECUTABLE))
    return "GNOME Shell is not installed (package gnome-shell)";
  if (!g_file_test(media_keys_daemon, G_FILE_TEST_IS_EXECUTABLE))
    return "gsd-media-keys is not installed (package gnome-settings-daemon)";
  return std::nullopt;
}

GnomeShellSession::GnomeShellSession() {
  for (const char* sub : {"home", "config", "data", "cache", "system-data", "runtime"})
    std::filesystem::create_directories(dir_ / sub);
  std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  // Root can give the shell a system bus whose namespace hides the
  // machine's; any other user gives it a bus of the session type to stand
  // in for one.
  if (PrivateSystemBus::available()) {
    system_bus_ = std::make_unique<PrivateSystemBus>(std::vector<std::string>{});
    system_bus_address_ = system_bus_->address();
  } else {
    system_stand_in_ = std::make_unique<PrivateBus>();
    system_bus_address_ = system_stand_in_->address();
  }
  // The shell opens its "Welcome to GNOME" tour at a user's first log-in
  // (never root's) and then stores the version it was shown for: a dialog
  // over the session and a key the test did not write. Marked as seen for
  // every version, as the key's own description says a huge number does,
  // in the session's own schemas, so that a test writing its keyfile keeps
  // it.
  schemas_ = std::make_unique<SchemaFixture>(
      machine_schema_files(),
      std::vector<std::pair<std::string, std::string>>{
          {"zz-vesk-tests.gschema.override",
           "[org.gnome.shell]\nwelcome-dialog-last-shown-version='999999'\n"}});
  install_extension(marker_uuid, ShellExtensionCopy{});
}

GnomeShellSession::~GnomeShellSession() {
  end(media_keys_);
  end(shell_);
  session_bus_.stop();
  system_bus_.reset();
  system_stand_in_.reset();
}

void GnomeShellSession::install_extension(const std::string& uuid, const ShellExtensionCopy& copy,
                                          bool user) const {
  const std::filesystem::path dir =
      dir_ / (user ? "data" : "system-data") / "gnome-shell" / "extensions" / uuid;
  std::string versions;
  for (const std::string& version : copy.shell_versions)
    versions += (versions.empty() ? "\"" : ", \"") + version + "\"";
  write_file(dir / "metadata.json", "{\n  \"uuid\": \"" + uuid +
                                        "\",\n  \"name\": \"Test extension\",\n"
                                        "  \"description\": \"An extension of the tests.\",\n"
                                        "  \"shell-version\": [" +
                                        versions + "]\n}\n");
  write_file(dir / "extension.js", "class Extension {\n"
                                   "  enable() {" +
                                       copy.enable_body +
                                       "}\n"
                                       "  disable() {}\n"
                                       "}\n"
                                       "function init() {\n"
                                       "  return new Extension();\n"
                                       "}\n");
}

Ref<GSubprocess>
GnomeShellSession::spawn(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& extra,
                         const std::string& log_name) const {
  Ref<GSubprocessLauncher> launcher =
      adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE));
  const char* empty[] = {nullptr};
  g_subprocess_launcher_set_environ(launcher, const_cast<char**>(empty));
  const std::vector<std::pair<std::string, std::string>> session = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", (dir_ / "home").string()},
      {"LANG", "C.UTF-8"},
      {"XDG_CONFIG_HOME", config_home().string()},
      {"XDG_DATA_HOME", (dir_ / "data").string()},
      {"XDG_CACHE_HOME", (dir_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
      // The shell's own data (its theme, icons) stays where the packages
      // put it; the test's system directory comes first.
      {"XDG_DATA_DIRS", (dir_ / "system-data").string() + ":/usr/share"},
      {"XDG_CONFIG_DIRS", (dir_ / "system-data").string()},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"GSETTINGS_BACKEND", "keyfile"},
      {"GSETTINGS_SCHEMA_DIR", schemas_->dir().string()},
      {"DBUS_SESSION_BUS_ADDRESS", session_bus_.address()},
      {"DBUS_SYSTEM_BUS_ADDRESS", system_bus_address_},
      {"NO_AT_BRIDGE", "1"},
  };
  for (const auto& [name, value] : session)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  for (const auto& [name, value] : extra)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  g_subprocess_launcher_set_child_setup(launcher, new_session, nullptr, nullptr);
  const std::string log_path = (dir_ / log_name).string();
  g_subprocess_launcher_set_stdout_file_path(launcher, log_path.c_str());
  std::vector<const char*> args;
  for (const std::string& arg : argv)
    args.push_back(arg.c_str());
  args.push_back(nullptr);
  ErrorSlot error;
  Ref<GSubprocess> process =
      adopt(g_subprocess_launcher_spawnv(launcher, args.data(), error.out()));
  if (!process)
    throw std::runtime_error("cannot start " + argv.front() + ": " + error.take().message);
  return process;
}

void GnomeShellSession::start_shell() {
  turn_animations_off();
  shell_ =
      spawn({gnome_shell, "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800"},
            {}, "shell.log");
  if (!iterate_until([&] { return answers_property(bus(), "ShellVersion"); }, shell_start_deadline))
    throw std::runtime_error("GNOME Shell did not start:\n" + log());
  if (!iterate_until([&] { return shell_knows(bus(), marker_uuid); }, shell_start_deadline))
    throw std::runtime_error("GNOME Shell did not load its extensions:\n" + log());
  // The shell loads its extensions before its start-up animation: a session
  // of the user's has long finished it when the settings ask anything.
  if (!iterate_until([&] { return log().find(shell_started_line) != std::string::npos; },
                     shell_start_deadline))
    throw std::runtime_error("GNOME Shell did not finish starting:\n" + log());
}

void GnomeShellSession::start_media_keys() {
  // Its toolkit needs a display; the grabs go through the shell.
  media_keys_ = spawn({media_keys_daemon}, {{"DISPLAY", g_getenv("DISPLAY")}}, "media-keys.log");
  if (!iterate_until([&] { return name_owned(bus(), "org.gnome.SettingsDaemon.MediaKeys"); },
                     shell_start_deadline))
    throw std::runtime_error("gsd-media-keys did not start:\n" +
                             read_file(dir_ / "media-keys.log"));
}

void GnomeShellSession::hold_media_keys(bool held) const {
  if (media_keys_)
    g_subprocess_send_signal(media_keys_, held ? SIGSTOP : SIGCONT);
}

void GnomeShellSession::end(Ref<GSubprocess>& process) {
  if (!process)
    return;
  // The child leads its session: its id is the session's.
  const char* identifier = g_subprocess_get_identifier(process);
  const pid_t sid = identifier ? static_cast<pid_t>(std::stol(identifier)) : 0;
  g_subprocess_send_signal(process, SIGTERM);
  // A held process takes the signal once it goes on.
  g_subprocess_send_signal(process, SIGCONT);
  if (!iterate_until([&] { return !g_subprocess_get_identifier(process); }, 30s))
    g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  process.reset();
  if (sid > 0)
    end_session(sid);
}

void GnomeShellSession::turn_animations_off() const {
  // Without a GPU the shell draws each frame of an animation in software:
  // its start-up animation and the banners it shows after kept its main
  // loop from the extension service's calls for seconds on a loaded
  // machine. What the test arranged in the keyfile stays.
  std::filesystem::create_directories(settings_keyfile().parent_path());
  GKeyFile* file = g_key_file_new();
  g_key_file_load_from_file(file, settings_keyfile().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_value(file, "org/gnome/desktop/interface", "enable-animations", "false");
  ErrorSlot error;
  const bool saved = g_key_file_save_to_file(file, settings_keyfile().c_str(), error.out());
  g_key_file_free(file);
  if (!saved)
    throw std::runtime_error("cannot write the shell's settings: " + error.take().message);
}

std::filesystem::path GnomeShellSession::settings_keyfile() const {
  return config_home() / "glib-2.0" / "settings" / "keyfile";
}

GnomeShellPlaces GnomeShellSession::places() const {
  std::filesystem::create_directories(settings_keyfile().parent_path());
  return {{dir_ / "system-data"},
          dir_ / "data",
          retain(schemas_->source()),
          settings_file_backend_new(settings_keyfile().string())};
}

std::string GnomeShellSession::log() const {
  std::error_code error;
  return std::filesystem::exists(dir_ / "shell.log", error) ? read_file(dir_ / "shell.log") : "";
}

} // namespace vesk::test
