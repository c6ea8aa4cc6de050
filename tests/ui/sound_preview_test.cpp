// The sound preview against a scripted daemon on the test's session bus:
// the recorded call, each failure's toast and log line, and the time-out.
#include "ui/sound_preview.hpp"

#include "../platform/bus_fixtures.hpp"
#include "log_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how a failed sound preview is sorted and what the user and the log then get. The first
// test hands made-up GLib errors to classify_preview_error; the others run spawn_sound_preview in
// a real window against a scripted daemon. There the daemon's answer and the expected warning must
// be set before the preview starts. The preview() helper waits for the task scope to empty, so the
// toasts, log and recorded calls are read after the task has ended.
TEST(ClassifyPreviewError, NamesTheFailureByItsRemoteNameOrItsCode) {
  using K = PreviewFailure::Kind;
  // Imitates how GDBus reports a remote error it has no code for: the name is found only in the
  // message, as in "GDBus.Error:com.halvaren.Vesk.Dictation.Error.Busy: dictating".
  auto remote = [](const char* name, const char* message) {
    return GlibError{G_IO_ERROR, G_IO_ERROR_DBUS_ERROR,
                     std::string("GDBus.Error:") + name + ": " + message};
  };
  // The same failure can come as a name in the text or as a G_DBUS_ERROR code, so both forms are
  // listed. "BusyNow" must end as Other, which shows that the whole name has to match, not its
  // start.
  const struct {
    const char* name;
    GlibError error;
    // The known kinds carry an empty text; Other keeps the full message, prefix included.
    PreviewFailure failure;
  } cases[] = {
      {"service unknown",
       remote("org.freedesktop.DBus.Error.ServiceUnknown", "x"),
       {K::NotRunning, ""}},
      {"no owner", remote("org.freedesktop.DBus.Error.NameHasNoOwner", "x"), {K::NotRunning, ""}},
      {"unknown method",
       remote("org.freedesktop.DBus.Error.UnknownMethod", "x"),
       {K::NeedsUpdate, ""}},
      {"busy", remote("com.halvaren.Vesk.Dictation.Error.Busy", "dictating"), {K::Busy, ""}},
      {"playing",
       remote("com.halvaren.Vesk.Dictation.Error.AlreadyPlaying", "wait"),
       {K::AlreadyPlaying, ""}},
      {"another daemon error",
       remote("com.halvaren.Vesk.Dictation.Error.Broken", "no speaker"),
       {K::Other, "GDBus.Error:com.halvaren.Vesk.Dictation.Error.Broken: no speaker"}},
      {"a name that only begins alike",
       remote("com.halvaren.Vesk.Dictation.Error.BusyNow", "x"),
       {K::Other, "GDBus.Error:com.halvaren.Vesk.Dictation.Error.BusyNow: x"}},
      {"local: service unknown",
       {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "gone"},
       {K::NotRunning, ""}},
      {"local: no owner",
       {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "gone"},
       {K::NotRunning, ""}},
      {"local: unknown method",
       {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no"},
       {K::NeedsUpdate, ""}},
      {"local: another code",
       {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "denied"},
       {K::Other, "denied"}},
      {"a time-out",
       {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"},
       {K::Other, "Timeout was reached"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_preview_error(c.error), c.failure) << c.name;
}

// Options follow the script's path, so "--no-method" becomes the third entry. VESK_TEST_SOURCE_DIR
// must be set, as the path is built from it.
std::vector<std::string> daemon_argv(const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(g_getenv("VESK_TEST_SOURCE_DIR")) +
                                       "/tests/ui/fake_dictation_daemon.py"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

class SoundPreviewTest : public UiTest {
protected:
  void SetUp() override {
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    vesk_toast_overlay_set_child(overlay_, gtk_label_new("Vesk"));
    window_ = GTK_WINDOW(adw_window_new());
    adw_window_set_content(ADW_WINDOW(window_), GTK_WIDGET(overlay_));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no preview runs in a window
    // that was never mapped.
    ASSERT_TRUE(present_and_wait(window_));
  }

  // Previews `nick` and waits for the task to end.
  void preview(const std::string& nick) {
    TaskScope scope;
    spawn_sound_preview(scope, nick, overlay_);
    // The 30 seconds exceed GDBus's default time-out, so even a call without its own limit would
    // end within the wait. A failure here returns from preview() only; the calling test goes on.
    ASSERT_TRUE(iterate_until([&] { return scope.empty(); }, std::chrono::seconds(30)));
    drain();
  }

  // Flattens the non-empty texts of all toasts into one list, so ElementsAre with a single string
  // also fails on a second toast or an extra label.
  std::vector<std::string> toasts() {
    std::vector<std::string> texts;
    for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay_), [](GtkWidget* w) {
           return g_strcmp0(G_OBJECT_TYPE_NAME(w), "VeskToastWidget") == 0;
         }))
      for (const std::string& text : label_texts(toast))
        if (!text.empty())
          texts.push_back(text);
    return texts;
  }

  // Borrowed from the window's tree, so it must not be read once the window is destroyed.
  VeskToastOverlay* overlay_ = nullptr;
  GtkWindow* window_ = nullptr;
};

TEST_F(SoundPreviewTest, CallsPreviewSoundsWithTheNickWithoutStartingTheDaemon) {
  ScriptedService daemon(daemon_argv());
  preview("koto");
  // The record holds the method, object path, interface, signature, arguments and flag. The last
  // one is the D-Bus flag that keeps the bus from starting a service to take the call.
  EXPECT_EQ(daemon.command("calls"), "PreviewSounds /com/halvaren/Vesk/Dictation "
                                     "com.halvaren.Vesk.Dictation (s) ('koto',) no-auto-start");
  EXPECT_THAT(toasts(), IsEmpty());
  EXPECT_THAT(logged_texts(G_LOG_LEVEL_WARNING), IsEmpty());
}

struct PreviewCase {
  const char* name;
  bool daemon;                      // false: nobody owns the daemon's name
  std::vector<std::string> options; // of the scripted daemon
  std::string answer;               // its command before the call
  // No value means that a toast must not appear, rather than that it goes unchecked; the same
  // holds for the warning.
  std::optional<std::string> toast;
  std::optional<std::string> warning;
};

void PrintTo(const PreviewCase& c, std::ostream* out) {
  *out << c.name;
}

class SoundPreviewFailure : public SoundPreviewTest,
                            public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(SoundPreviewFailure, IsToldInAToastAndLoggedOnlyWhenUnknown) {
  const PreviewCase& c = GetParam();
  // The expectation has to be in place before preview() logs the warning.
  if (c.warning)
    expect_log(G_LOG_LEVEL_WARNING, *c.warning);
  // Declared outside the block so that the daemon lives until the test ends. Left empty, nobody
  // owns the name and the call fails as not running.
  std::optional<ScriptedService> daemon;
  if (c.daemon) {
    daemon.emplace(daemon_argv(c.options));
    if (!c.answer.empty()) {
      ASSERT_EQ(daemon->command(c.answer), "ok");
    }
  }
  preview("tine");
  if (c.toast)
    EXPECT_THAT(toasts(), ElementsAre(*c.toast));
  else
    EXPECT_THAT(toasts(), IsEmpty());
  if (!c.warning) {
    EXPECT_THAT(logged_texts(G_LOG_LEVEL_WARNING), IsEmpty());
  }
}

// AlreadyPlaying expects neither toast nor warning, and only Other expects both. Its answer
// "Broken no speaker" comes back as "Broken: no speaker" behind the GDBus prefix, and the log line
// puts "sound preview failed: " before that. The first field becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, SoundPreviewFailure,
    ::testing::Values(
        PreviewCase{"NotRunning", false, {}, "", "Vesk is not running", std::nullopt},
        PreviewCase{"NeedsUpdate",
                    true,
                    {"--no-method"},
                    "",
                    "Update Vesk to preview sounds",
                    std::nullopt},
        PreviewCase{"Busy",
                    true,
                    {},
                    "answer error com.halvaren.Vesk.Dictation.Error.Busy dictating",
                    "Finish dictating to preview sounds",
                    std::nullopt},
        PreviewCase{"AlreadyPlaying",
                    true,
                    {},
                    "answer error com.halvaren.Vesk.Dictation.Error.AlreadyPlaying playing",
                    std::nullopt,
                    std::nullopt},
        PreviewCase{"Other",
                    true,
                    {},
                    "answer error com.halvaren.Vesk.Dictation.Error.Broken no speaker",
                    "Could not preview sounds",
                    "sound preview failed: GDBus.Error:com.halvaren.Vesk.Dictation.Error.Broken: "
                    "no speaker"}),
    [](const ::testing::TestParamInfo<PreviewCase>& info) { return info.param.name; });

TEST_F(SoundPreviewTest, ADaemonThatNeverAnswersTimesOutAfterTwoSeconds) {
  ScriptedService daemon(daemon_argv());
  ASSERT_EQ(daemon.command("answer silent"), "ok");
  expect_log(G_LOG_LEVEL_WARNING, "sound preview failed: Timeout was reached");
  const auto started = std::chrono::steady_clock::now();
  preview("tine");
  // Spans the spawn, the time-out and the final drain, so it may well exceed two seconds. The
  // lower bound leaves 100 ms of slack.
  const auto waited = std::chrono::steady_clock::now() - started;
  // A time-out never fires early, however loaded the machine; the bound
  // above only tells it from GDBus's own default of 25 s.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_THAT(toasts(), ElementsAre("Could not preview sounds"));
}

TEST_F(SoundPreviewTest, APreviewThatEndsAfterItsWindowShowsNothing) {
  ScriptedService daemon(daemon_argv());
  ASSERT_EQ(daemon.command("answer error com.halvaren.Vesk.Dictation.Error.Busy dictating"), "ok");
  // The preview() helper would wait for the end, but here the window has to go in between, so the
  // test keeps its own scope.
  TaskScope scope;
  spawn_sound_preview(scope, "tine", overlay_);
  // The main loop does not run between the spawn and this line, so the Busy answer can only be
  // handled after the window is gone.
  gtk_window_destroy(window_);
  window_ = nullptr;
  ASSERT_TRUE(iterate_until([&] { return scope.empty(); }, std::chrono::seconds(10)));
  // The first 13 characters are the method's name. This shows that the call did reach the daemon,
  // so the test cannot pass merely because no preview was made.
  EXPECT_EQ(daemon.command("calls").substr(0, 13), "PreviewSounds");
}

} // namespace
} // namespace vesk::test
