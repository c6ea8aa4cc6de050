// The main of the accessibility tree's tests: GTK exports its windows over
// AT-SPI on an accessibility bus of the test's own. That bus is the
// harness's private session bus, on which this main first starts the AT-SPI
// registry (GTK registers each window with it, and a reader finds the
// applications through it); the real session's accessibility bus is never
// asked for.
#include "ui_test_support.hpp"

#include "platform-core/glib_ptr.hpp"
#include "probes/main_loop_waits.hpp"

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

namespace {

constexpr const char* registry_program = "/usr/libexec/at-spi2-registryd";
constexpr const char* registry_name = "org.a11y.atspi.Registry";

int refuse(const char* why) {
  std::fprintf(stderr, "accessibility tree tests: %s\n", why);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!g_getenv("VESK_TEST_TMPDIR") || !bus || !*bus)
    return refuse("run under tests/harness/run-isolated, which gives the test a bus of its own");
  if (!std::filesystem::exists(registry_program))
    return refuse("the AT-SPI registry is missing: run scripts/install-deps (at-spi2-core)");
  // GTK takes the accessibility bus from this variable before it looks
  // anywhere else (the display's property, the session's bus launcher).
  g_setenv("AT_SPI_BUS_ADDRESS", bus, TRUE);

  vesk::ErrorSlot error;
  vesk::Ref<GDBusConnection> connection =
      vesk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!connection)
    return refuse("the harness's session bus does not answer");
  bool registered = false;
  const guint watch = g_bus_watch_name_on_connection(
      connection, registry_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        *static_cast<bool*>(data) = true;
      },
      nullptr, &registered, nullptr);
  const char* registry_argv[] = {registry_program, nullptr};
  vesk::Ref<GSubprocess> registry =
      vesk::adopt(g_subprocess_newv(registry_argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, error.out()));
  if (!registry) {
    g_bus_unwatch_name(watch);
    return refuse("the AT-SPI registry does not start");
  }
  // A loaded machine can take seconds to start a program.
  const bool up = vesk::iterate_until([&] { return registered; }, std::chrono::seconds(60));
  g_bus_unwatch_name(watch);
  const int status = up ? vesk::test::run_ui_tests(argc, argv, "atspi")
                        : refuse("the AT-SPI registry did not take its name on the test's bus");
  g_subprocess_send_signal(registry, SIGTERM);
  g_subprocess_wait(registry, nullptr, nullptr);
  return status;
}
