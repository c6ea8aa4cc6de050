// The main of the accessibility probe's tests: puts the desktop's
// accessibility schema (from the machine's GNOME schemas, compiled here
// without overrides) into a system data directory of the test's own before
// the toolkit starts, as a GNOME session has it, since libadwaita reads the
// high-contrast wish from it only when it finds the schema at start-up.
#include "ui_test_support.hpp"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr const char* schema_file = "org.gnome.desktop.a11y.interface.gschema.xml";

bool add_a11y_schema() {
  const std::filesystem::path source =
      std::filesystem::path("/usr/share/glib-2.0/schemas") / schema_file;
  const char* tmp = g_getenv("VESK_TEST_TMPDIR");
  std::error_code error;
  if (!tmp || !std::filesystem::exists(source, error))
    return false;
  const std::filesystem::path data = std::filesystem::path(tmp) / "a11y-data";
  const std::filesystem::path schemas = data / "glib-2.0" / "schemas";
  std::filesystem::create_directories(schemas, error);
  std::filesystem::copy_file(source, schemas / schema_file,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error)
    return false;
  const std::string command = "glib-compile-schemas " + schemas.string();
  int status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return false;
  const char* plain = g_getenv("XDG_DATA_DIRS");
  g_setenv("VESK_TEST_PLAIN_XDG_DATA_DIRS", plain ? plain : "", TRUE);
  g_setenv("XDG_DATA_DIRS", (data.string() + (plain ? std::string(":") + plain : "")).c_str(),
           TRUE);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (!add_a11y_schema()) {
    std::fputs("the accessibility schema could not be set up: install gsettings-desktop-schemas "
               "and run under tests/harness/run-isolated\n",
               stderr);
    return 1;
  }
  return vesk::test::run_ui_tests(argc, argv);
}
