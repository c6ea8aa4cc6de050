// The probes that build the General tab's page without any business with the
// desktop's shortcuts (typing, vocabulary, backends), run as vesk-config runs
// them on GNOME's profile beside a running daemon: a dictation binding an
// older daemon left, which the page's shortcut row would repair for the
// daemon that runs now, is still there to the byte when they end.
#include "../probes/general_tab_probe_lines.hpp"
#include "../probes/probe_sessions.hpp"
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vesk::test {
namespace {

// The user's desktop as GSettings' keyfile backend writes it, each group
// ended by a blank line as the file has it when another group follows: a
// terminal on Super+T, and Dictation on Super+J at the program's own path,
// running the toggle of the daemon's older packages.
const char* const desktop_with_older_binding =
    "[org/gnome/settings-daemon/plugins/media-keys]\n"
    "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
    "custom0/', '/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk/']\n"
    "\n"
    "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
    "name='Terminal'\n"
    "command='xterm'\n"
    "binding='<Super>t'\n"
    "\n"
    "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
    "name='Dictation'\n"
    "command='/drup/bin/vesk.toggle'\n"
    "binding='<Super>j'\n"
    "\n";

// The file's text without the daemon's own group, which the probes write and
// put back in the same file: every byte of the desktop's groups, in order.
std::string desktop_text(const std::filesystem::path& keyfile) {
  const std::string text = read_file(keyfile);
  std::string kept;
  bool in_dictation = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (line.starts_with("["))
      in_dictation = line.starts_with("[com/halvaren/Vesk/Dictation]");
    if (!in_dictation)
      kept += line;
    start = end;
  }
  return kept;
}

TEST(GeneralTabProbes, OnGnomeBesideADaemonLeaveAnOlderDaemonsBindingAsItWas) {
  std::string backends_lines;
  for (const char* line : backends_probe_lines)
    backends_lines += std::string(line) + "\n";
  const struct {
    const char* variable;
    std::string lines;
  } probes[] = {
      {"VESK_CONFIG_TYPING_TEST", typing_probe_lines},
      {"VESK_CONFIG_VOCABULARY_TEST", vocabulary_probe_lines},
      {"VESK_CONFIG_BACKENDS_TEST", backends_lines},
  };
  const TempDir config;
  const ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
  const std::filesystem::path keyfile = config.path() / "glib-2.0/settings/keyfile";
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.variable);
    write_file(keyfile, desktop_with_older_binding);
    ASSERT_EQ(desktop_text(keyfile), desktop_with_older_binding);
    const ProbeSessionFixture daemon(ProbeSession::StandInDaemon);
    EnvChanges env = daemon.env();
    env.emplace_back("VESK_PLATFORM", "gnome");
    env.emplace_back(probe.variable, "1");
    const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, probe.lines);
    EXPECT_EQ(desktop_text(keyfile), desktop_with_older_binding);
  }
}

} // namespace
} // namespace vesk::test
