// The main of the screen reader's tests: an accessibility bus as a desktop
// session has it, before the toolkit starts. AT-SPI's own bus launcher runs
// on the harness's private session bus, where it answers the screen
// reader's questions (is accessibility on, where is its bus) and starts the
// accessibility bus, on which the registry starts; GTK and the tests' tree
// reading take that bus's address from the environment. The desktop's
// accessibility schemas, which the launcher and Orca read, are compiled
// into a directory of the test's own (VESK_TEST_READER_SCHEMAS).
#include "ui_test_support.hpp"

#include "platform-core/glib_ptr.hpp"
#include "probes/main_loop_waits.hpp"

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#ifdef __SANITIZE_ADDRESS__
// GTK 4.8 leaks what some of its accessibility bus handlers build for a
// screen reader's calls (tests/harness/lsan.supp names them). The default
// unwinder stops at GLib, which keeps no frame pointers, so the suppression
// could not see the frames it names: this program unwinds each allocation
// the slow way, as only the reader's tests need.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif

namespace {

constexpr const char* launcher_program = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* registry_name = "org.a11y.atspi.Registry";
constexpr const char* bus_name = "org.a11y.Bus";

int refuse(const std::string& why) {
  std::fprintf(stderr, "screen reader tests: %s\n", why.c_str());
  return 1;
}

// The launcher's and Orca's schemas, from the machine's GNOME schemas
// compiled without any override; empty when they cannot be.
std::string compile_reader_schemas(const std::filesystem::path& tmp) {
  const std::filesystem::path source = "/usr/share/glib-2.0/schemas";
  const std::filesystem::path schemas = tmp / "reader-schemas";
  std::error_code error;
  std::filesystem::create_directories(schemas, error);
  for (const char* file :
       {"org.gnome.desktop.a11y.applications.gschema.xml", "org.gnome.desktop.a11y.gschema.xml",
        "org.gnome.desktop.interface.gschema.xml", "org.gnome.desktop.enums.xml"}) {
    std::filesystem::copy_file(source / file, schemas / file,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
      return {};
  }
  const std::string command = "glib-compile-schemas " + schemas.string();
  int status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return {};
  return schemas.string();
}

// Waits for a name's owner on `connection`; false at the deadline.
bool wait_for_name(GDBusConnection* connection, const char* name, GDBusCallFlags flags) {
  bool owned = false;
  const guint watch = g_bus_watch_name_on_connection(
      connection, name,
      (flags & G_DBUS_CALL_FLAGS_NO_AUTO_START) ? G_BUS_NAME_WATCHER_FLAGS_NONE
                                                : G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        *static_cast<bool*>(data) = true;
      },
      nullptr, &owned, nullptr);
  // A loaded machine can take seconds to start a program.
  const bool up = vesk::iterate_until([&] { return owned; }, std::chrono::seconds(60));
  g_bus_unwatch_name(watch);
  return up;
}

} // namespace

int main(int argc, char** argv) {
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* tmp = g_getenv("VESK_TEST_TMPDIR");
  if (!tmp || !bus || !*bus)
    return refuse("run under tests/harness/run-isolated, which gives the test a bus of its own");
  if (!std::filesystem::exists(launcher_program))
    return refuse("the AT-SPI bus launcher is missing: run scripts/install-deps (at-spi2-core)");
  const std::string schemas = compile_reader_schemas(tmp);
  if (schemas.empty())
    return refuse("the desktop's accessibility schemas could not be compiled: run "
                  "scripts/install-deps (gsettings-desktop-schemas)");
  g_setenv("VESK_TEST_READER_SCHEMAS", schemas.c_str(), TRUE);

  vesk::ErrorSlot error;
  vesk::Ref<GDBusConnection> session =
      vesk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!session)
    return refuse("the harness's session bus does not answer");
  vesk::Ref<GSubprocessLauncher> spawner =
      vesk::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
  g_subprocess_launcher_setenv(spawner, "GSETTINGS_SCHEMA_DIR", schemas.c_str(), TRUE);
  const char* launcher_argv[] = {launcher_program, "--launch-immediately", "--a11y=1",
                                 "--screen-reader=1", nullptr};
  vesk::Ref<GSubprocess> launcher =
      vesk::adopt(g_subprocess_launcher_spawnv(spawner, launcher_argv, error.out()));
  if (!launcher)
    return refuse("the AT-SPI bus launcher does not start");
  // Set as the launcher is reaped; lives until main returns, after which
  // no context turns.
  bool launcher_ended = false;
  g_subprocess_wait_async(
      launcher, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; },
      &launcher_ended);
  // SIGTERM, then SIGKILL, each with a deadline; false, said on stderr, when
  // the launcher has not ended even then.
  const auto stop_launcher = [&]() -> bool {
    const auto ended = [&] { return launcher_ended; };
    if (!launcher_ended)
      g_subprocess_send_signal(launcher, SIGTERM);
    if (vesk::iterate_until(ended, std::chrono::seconds(20)))
      return true;
    g_subprocess_force_exit(launcher);
    if (vesk::iterate_until(ended, std::chrono::seconds(20)))
      return true;
    refuse("the AT-SPI bus launcher did not end, even when killed");
    return false;
  };
  if (!wait_for_name(session, bus_name, G_DBUS_CALL_FLAGS_NO_AUTO_START)) {
    stop_launcher();
    return refuse("the AT-SPI bus launcher did not take its name on the test's bus");
  }
  vesk::Ref<GVariant> reply = vesk::adopt(g_dbus_connection_call_sync(
      session, bus_name, "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, error.out()));
  if (!reply) {
    stop_launcher();
    return refuse("the AT-SPI bus launcher gives no accessibility bus");
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  // GTK takes the accessibility bus from this variable before it looks
  // anywhere else; so do the tree reading and Orca's AT-SPI library.
  g_setenv("AT_SPI_BUS_ADDRESS", address, TRUE);

  int status = 0;
  {
    vesk::Ref<GDBusConnection> a11y = vesk::adopt(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    // The accessibility bus starts the registry when it is first asked for.
    status = a11y && wait_for_name(a11y, registry_name, G_DBUS_CALL_FLAGS_NONE)
                 ? vesk::test::run_ui_tests(argc, argv, "atspi")
                 : refuse("the AT-SPI registry did not start on the accessibility bus");
    if (a11y)
      g_dbus_connection_close_sync(a11y, nullptr, nullptr);
  }
  if (!stop_launcher() && status == 0)
    status = 1;
  return status;
}
