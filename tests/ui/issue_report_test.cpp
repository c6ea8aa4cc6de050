// The issue report opened in a browser: a recording https handler set up the
// way a desktop sets one (mimeapps.list in the user's configuration, a
// desktop entry in the user's data), the report in the address or on the
// clipboard, a handler whose program is missing, and a window gone first.
#include "ui/issue_report.hpp"

#include "diagnostics/issue_report.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> toast_titles(VeskToastOverlay* overlay) {
  std::vector<std::string> titles;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay), [](GtkWidget* w) {
         return g_strcmp0(G_OBJECT_TYPE_NAME(w), "VeskToastWidget") == 0;
       }))
    for (const std::string& text : label_texts(toast))
      if (!text.empty())
        titles.push_back(text);
  return titles;
}

// Counts the programs GIO starts through any launch context while it lives:
// the launch is told on the main thread, before the launching call returns.
class LaunchCount {
public:
  LaunchCount() {
    g_type_class_ref(G_TYPE_APP_LAUNCH_CONTEXT);
    signal_ = g_signal_lookup("launched", G_TYPE_APP_LAUNCH_CONTEXT);
    hook_ = g_signal_add_emission_hook(
        signal_, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
          ++*static_cast<int*>(count);
          return TRUE;
        },
        &count_, nullptr);
  }
  ~LaunchCount() { g_signal_remove_emission_hook(signal_, hook_); }
  LaunchCount(const LaunchCount&) = delete;
  LaunchCount& operator=(const LaunchCount&) = delete;
  int count() const { return count_; }

private:
  guint signal_ = 0;
  gulong hook_ = 0;
  int count_ = 0;
};

// The browser: a script that writes the address it was given to a file.
// The desktop's files live in the harness's own XDG directories.
class IssueReportTest : public UiTest {
protected:
  IssueReportTest() {
    const std::filesystem::path data = g_get_user_data_dir();
    const std::filesystem::path config = g_get_user_config_dir();
    browser_ = dir_ / "browser";
    record_ = dir_ / "opened";
    write_script(browser_, "printf '%s' \"$1\" > '" + record_.string() + "'\n");
    write_file(data / "applications" / "vesk-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + browser_.string() +
                   " %u\nMimeType=x-scheme-handler/https;\n");
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vesk-test-browser.desktop\n");

    window_ = GTK_WINDOW(adw_application_window_new(nullptr));
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    vesk_toast_overlay_set_child(overlay_, gtk_label_new("issue"));
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), GTK_WIDGET(overlay_));
  }

  // Runs the report to its end.
  void open(const std::string& report) {
    Task<void> task =
        open_issue_report(WeakRef<GtkWindow>(window_), WeakRef<VeskToastOverlay>(overlay_), report);
    ASSERT_TRUE(block_on_void(std::move(task)));
    settle();
  }

  std::string opened() {
    std::string text;
    iterate_until([&] {
      std::error_code ignored;
      if (!std::filesystem::exists(record_, ignored))
        return false;
      text = read_file(record_);
      return !text.empty();
    });
    return text;
  }

  TempDir dir_;
  std::filesystem::path browser_;
  std::filesystem::path record_;
  GtkWindow* window_ = nullptr;
  VeskToastOverlay* overlay_ = nullptr;
  LaunchCount launches_;
};

TEST_F(IssueReportTest, OpensTheFormWithTheReportOrAsksForItFromTheClipboard) {
  ASSERT_TRUE(present_and_wait(window_));
  const std::string report = "Vesk Settings 0.3.3\n    OS    Debian é/~\n";
  open(report);
  EXPECT_EQ(opened(), build_issue_url(report));
  EXPECT_EQ(launches_.count(), 1);
  EXPECT_THAT(toast_titles(overlay_), IsEmpty());

  std::filesystem::remove(record_);
  const std::string long_report(8000, 'x');
  open(long_report);
  EXPECT_EQ(opened(), build_issue_url("Paste the diagnostics report from your clipboard here."));
  EXPECT_EQ(read_clipboard_text(), long_report);
  EXPECT_THAT(toast_titles(overlay_),
              ElementsAre("Diagnostics copied. Paste them into the issue."));
}

TEST_F(IssueReportTest, AHandlerWhoseProgramIsMissingEndsInAToast) {
  ASSERT_TRUE(present_and_wait(window_));
  std::filesystem::remove(browser_);
  open("report");
  EXPECT_THAT(toast_titles(overlay_), ElementsAre("Could not open the web browser"));
  std::error_code ignored;
  EXPECT_FALSE(std::filesystem::exists(record_, ignored));
}

TEST_F(IssueReportTest, AWindowGoneFirstOpensNothing) {
  WeakRef<GtkWindow> gone;
  {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gone.reset(window);
    gtk_window_destroy(window);
  }
  settle();
  ASSERT_FALSE(gone.get());
  Task<void> task =
      open_issue_report(gone, WeakRef<VeskToastOverlay>(overlay_), std::string(8000, 'y'));
  ASSERT_TRUE(block_on_void(std::move(task)));
  drain();
  EXPECT_EQ(launches_.count(), 0) << "a browser was started";
  std::error_code ignored;
  EXPECT_FALSE(std::filesystem::exists(record_, ignored));
  EXPECT_THAT(toast_titles(overlay_), IsEmpty());
}

} // namespace
} // namespace vesk::test
