// Desktop entry files, the generic components and component failures.
#include "platform/desktop_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vesk {
namespace {

using test::TempDir;
using test::write_file;

// The one usable entry here: it has the type, a name and an Exec line. Three tests share it, so an
// edit reaches all of them. The expected Exec text keeps %U unexpanded, and Name[de] serves the
// locale test.
const char* const app_entry = "[Desktop Entry]\nType=Application\nName=Host\nName[de]=Wirt\n"
                              "Exec=vesk-hud-host %U\n";

TEST(DesktopEntry, ReadsOnlyApplicationEntriesWithExecAndName) {
  TempDir dir;
  // The rejected files show one reason apiece: wrong type, no type, no Exec, no Name, no key file
  // syntax. entry.txt has the same content as a.desktop, so its file name alone must make it fail.
  const struct {
    const char* file;
    const char* content;
    std::optional<DesktopEntry> expected;
  } cases[] = {
      {"a.desktop", app_entry, DesktopEntry{"vesk-hud-host %U", "Host"}},
      {"link.desktop", "[Desktop Entry]\nType=Link\nName=x\nExec=x\n", std::nullopt},
      {"untyped.desktop", "[Desktop Entry]\nName=x\nExec=x\n", std::nullopt},
      {"noexec.desktop", "[Desktop Entry]\nType=Application\nName=x\n", std::nullopt},
      {"noname.desktop", "[Desktop Entry]\nType=Application\nExec=x\n", std::nullopt},
      {"broken.desktop", "not a key file", std::nullopt},
      {"entry.txt", app_entry, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.content);
    EXPECT_EQ(read_desktop_entry(dir / c.file), c.expected);
  }
  // A file that is not there gives the same empty result as a malformed one.
  EXPECT_EQ(read_desktop_entry(dir / "missing.desktop"), std::nullopt);
}

TEST(DesktopEntry, TakesTheNameOfTheCurrentLocale) {
  TempDir dir;
  write_file(dir / "a.desktop", app_entry);
  // GLib consults LANGUAGE ahead of LC_ALL, LC_MESSAGES and LANG, so setting this one variable
  // picks Name[de].
  test::ScopedEnv language("LANGUAGE", "de");
  EXPECT_EQ(read_desktop_entry(dir / "a.desktop")->name, "Wirt");
}

TEST(DesktopEntry, TheFirstDirectoryHoldingTheFileDecides) {
  TempDir first, second;
  // This entry is present but unusable, and it must end the search: the usable one in the second
  // directory may not show through. A directory without the file, such as the missing `none`
  // below, is passed over instead.
  write_file(first / "host.desktop", "[Desktop Entry]\nType=Link\n");
  write_file(second / "host.desktop", app_entry);
  EXPECT_EQ(find_desktop_entry("host.desktop", {first.path(), second.path()}), std::nullopt);
  EXPECT_EQ(find_desktop_entry("host.desktop", {first.path() / "none", second.path()})->name,
            "Host");
  EXPECT_EQ(find_desktop_entry("other.desktop", {first.path(), second.path()}), std::nullopt);
}

TEST(GenericComponents, KnowsNoComponent) {
  test::PrivateContext context;
  GenericComponents generic;
  EXPECT_TRUE(generic.components().empty());
  EXPECT_EQ(test::block_on(generic.status("vesk-hud-host")),
            DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled));
  // block_on puts a layer of its own around the set-up's result. The outer one must hold a value
  // and the inner one an error, so the assertion looks at both before error() is read.
  auto set_up = test::block_on(generic.set_up("ibus"));
  ASSERT_TRUE(set_up && !set_up->has_value());
  EXPECT_EQ(set_up->error(), DesktopComponentError::unknown_component("ibus"));
}

TEST(ComponentFailure, BecomesAnApplyErrorWithItsStep) {
  // A command step arrives as one text and is split at its spaces: the first word becomes the
  // executable, the other three the arguments. Its message is taken as standard error, and the 1
  // in `exit 1` is not parsed, so the exit status stays empty.
  const ApplyError command = describe_component_failure(DesktopComponentError::step_failed(
      "ibus start --type kde-wayland", "exit 1", FailedStepKind::Command));
  EXPECT_EQ(command.message(), "privileged configuration failed: exit 1");
  const auto& step = std::get<FailedCommand>(*command.operation());
  EXPECT_EQ(step.executable, "ibus");
  EXPECT_EQ(step.arguments, (std::vector<std::string>{"start", "--type", "kde-wayland"}));
  EXPECT_EQ(step.exit_status, std::nullopt);
  EXPECT_EQ(step.standard_error, "exit 1");

  // A text of nothing but spaces has no first word, which gives an empty executable.
  const ApplyError empty = describe_component_failure(
      DesktopComponentError::step_failed("  ", "why", FailedStepKind::Command));
  EXPECT_EQ(std::get<FailedCommand>(*empty.operation()).executable, "");

  // No step ran here, so the component's id is reported as the setting that failed.
  const ApplyError unknown =
      describe_component_failure(DesktopComponentError::unknown_component("tray"));
  EXPECT_EQ(unknown.failure_message(), "tray is not a component of this desktop");
  EXPECT_EQ(std::get<FailedSetting>(*unknown.operation()).setting, "tray");

  // Unlike a command, a D-Bus step keeps its operation text whole.
  const ApplyError call = describe_component_failure(DesktopComponentError::step_failed(
      "org.gnome.Shell.Extensions.EnableExtension", "no reply", FailedStepKind::DBusCall));
  EXPECT_EQ(std::get<FailedDBusCall>(*call.operation()).call,
            "org.gnome.Shell.Extensions.EnableExtension");
  EXPECT_EQ(describe_component_failure(DesktopComponentError::cancelled()).kind(),
            ApplyError::Kind::Cancelled);
}

// The report of a set-up command says how it ended as its message does: a
// program that exited shows its status and what it wrote on standard error,
// and every one shows the arguments it ran with, also where the step's
// operation names the program alone.
TEST(ComponentFailure, ACommandThatRanShowsItsArgumentsAndExitStatusInTheReport) {
  const std::string operation = "im-config";
  CommandRequest request;
  request.executable = "im-config";
  request.arguments = {"-n", "ibus"};
  const std::string step = "Executable: im-config\nArguments: -n ibus\n";
  // Standard error is shown as written, so its final newline leaves a blank line before the
  // message, while the message has it trimmed. Without output the section is left out. A command
  // with no status, whether killed, not found or timed out, shows a dash.
  const struct {
    const char* name;
    CommandError error;
    std::string details;
  } cases[] = {
      {"exited with a status",
       CommandError::non_zero(1, "", "E: Configuration in ~/.xinputrc is manually managed.\n"),
       step + "Exit status: 1\nStandard error:\nE: Configuration in ~/.xinputrc is manually "
              "managed.\n\nMessage: command exited with status 1: E: Configuration in "
              "~/.xinputrc is manually managed."},
      {"exited silently", CommandError::non_zero(3, "", ""),
       step + "Exit status: 3\nMessage: command exited with status 3"},
      {"killed by a signal", CommandError::non_zero(std::nullopt, "", "bye\n"),
       step + "Exit status: -\nStandard error:\nbye\n\nMessage: command was killed by a signal: "
              "bye"},
      {"never ran", CommandError::not_found("im-config"),
       step + "Exit status: -\nMessage: command not found: im-config"},
      {"timed out", CommandError::timed_out(std::chrono::seconds(10)),
       step + "Exit status: -\nMessage: command timed out after 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApplyError error =
        describe_component_failure(command_step_failure(operation, request, c.error));
    EXPECT_EQ(error.kind(), ApplyError::Kind::Failed);
    EXPECT_EQ(format_failure_details(error.operation(), error.failure_message()), c.details);
  }
}

TEST(SessionBus, IsReachedOrGivesTheUnreachableText) {
  EXPECT_TRUE(connect_session_bus().has_value());
  const ActivationError error = format_context_error("xfconf", GlibError{0, 0, "gone"});
  EXPECT_EQ(error.message(), "the desktop's shortcuts cannot be reached: xfconf: gone");
}

TEST(SessionBusDeathTest, WithoutABusTheErrorSaysWhy) {
  // The process's bus connection is shared and kept once made, so the
  // unreachable bus is met in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 when the connection fails, so a bus that answers turns into status 1.
  // The pattern may match anywhere in standard error; the printed brackets tie it to both ends of
  // the message, so extra text on either side would not match.
  EXPECT_EXIT(
      {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test-bus", TRUE);
        const auto bus = connect_session_bus();
        if (!bus)
          std::fprintf(stderr, "[%s]\n", bus.error().message().c_str());
        std::exit(bus ? 1 : 0);
      },
      testing::ExitedWithCode(0),
      "\\[the desktop's shortcuts cannot be reached: the session bus: Could not connect: No such "
      "file or directory\\]");
}

} // namespace
} // namespace vesk
