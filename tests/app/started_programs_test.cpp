// The programs vesk-config starts get the environment the user gave it, not
// what its start-up changed for itself: with the settings keyfile protected
// (GSETTINGS_BACKEND "null" in the process), a program started through the
// command runner, pkexec, systemd-run and the browser of the issue report
// each read the user's GSETTINGS_BACKEND, or find it unset as the user had
// it. The helper (app-helper started-environment) starts them as the
// application does; each is a script that writes down what it found.
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::test {
namespace {

// Writes the variable's value, or "(unset)", into `file` (whole or not at all).
std::string record_into(const std::filesystem::path& file) {
  return "printf '%s' \"${GSETTINGS_BACKEND-(unset)}\" > '" + file.string() + ".part' && mv '" +
         file.string() + ".part' '" + file.string() + "'\n";
}

TEST(StartedPrograms, GetTheUsersGsettingsBackendEveryWayTheyAreStarted) {
  const struct {
    const char* name;
    std::optional<std::string> backend; // the user's
    bool keyfile_reads;
    const char* own; // this process's after start-up
  } cases[] = {
      {"keyfile mode, a file that does not read", "keyfile", false, "null"},
      {"keyfile mode, a file that reads", "keyfile", true, "keyfile"},
      {"no backend asked for", std::nullopt, true, "(unset)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path config = dir / "config";
    const std::filesystem::path data = dir / "data";
    write_file(config / "glib-2.0/settings/keyfile",
               c.keyfile_reads ? "[org/gnome/desktop/interface]\ncolor-scheme='default'\n"
                               : "[org/gnome/desktop/interface\ncolor-scheme='default'\n");
    write_script(dir / "show", record_into(dir / "runner.seen"));
    write_script(dir / "bin/pkexec", record_into(dir / "pkexec.seen") + "exec \"$@\"\n");
    write_script(dir / "apply", "echo '[]'\n");
    write_script(dir / "bin/systemd-run", record_into(dir / "systemd-run.seen"));
    write_file(dir / "xdg/autostart/com.halvaren.Vesk.HudHost.desktop",
               "[Desktop Entry]\nType=Application\nName=Vesk HUD\nExec=/usr/bin/vesk-hud-host\n");
    write_script(dir / "browser", record_into(dir / "browser.seen"));
    write_file(data / "applications/vesk-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" +
                   (dir / "browser").string() + " %u\nMimeType=x-scheme-handler/https;\n");
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vesk-test-browser.desktop\n");

    const ChildRun run =
        run_child({build_program("VESK_APP_HELPER"), "started-environment", dir.path().string()},
                  {.env = {{"GSETTINGS_BACKEND", c.backend},
                           {"XDG_CONFIG_HOME", config.string()},
                           {"XDG_DATA_HOME", data.string()},
                           {"PATH", (dir / "bin").string() + ":" + g_getenv("PATH")}}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("own ") + c.own + "\nstarted\n") << run.err;
    const std::string users = c.backend.value_or("(unset)");
    for (const char* way : {"runner", "pkexec", "systemd-run", "browser"}) {
      SCOPED_TRACE(way);
      std::error_code missing;
      if (std::filesystem::exists(dir / (std::string(way) + ".seen"), missing))
        EXPECT_EQ(read_file(dir / (std::string(way) + ".seen")), users);
      else
        ADD_FAILURE() << "never started";
    }
  }
}

} // namespace
} // namespace vesk::test
