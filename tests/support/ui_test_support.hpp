// Helpers for test programs that build real windows under the harness's
// Xvfb display: GTK and libadwaita set-up, the leak-checking fixture,
// clipboard read-back, toast reports and screenshots; presenting, waiting and
// searching come from probes/window_driving.hpp. Everything runs on the main
// thread and the default main context.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "probes/window_driving.hpp"
#include "test_support.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// Letting the windows catch up (probes/window_driving.hpp).
using vesk::settle;

// The main of a UI test program (linked in from the support library): parses
// the GoogleTest flags, installs the log checks (log_checks.hpp),
// initialises GTK (with the test accessibility backend, whose properties
// gtk_test_accessible_* read, or the one `accessibility` names) and then
// libadwaita, registers the UI resources and runs every test. A missing
// display fails the program.
int run_ui_tests(int argc, char** argv, const char* accessibility = "test");

// A fixture that holds a weak reference to every window (dialogs included)
// created while its test runs. After the test it destroys every toplevel
// window left open, newest first, lets the main context settle and fails
// the test for each of those windows that is still alive: something holds a
// strong reference to a destroyed window (a leak). Tests do not see each
// other's windows.
class UiTest : public ::testing::Test {
protected:
  UiTest();
  ~UiTest() override;
  void TearDown() override;

  // Fails the test for each window created so far that is destroyed but
  // still alive, after giving the main context up to `deadline` to let it
  // go; TearDown calls it once every window is destroyed.
  void
  expect_destroyed_windows_finalized(std::chrono::milliseconds deadline = std::chrono::seconds(2));

private:
  struct CreatedWindow {
    WeakRef<GtkWindow> window;
    std::string type; // for the failure message
  };
  static void on_toplevels_changed(GListModel* toplevels, guint position, guint removed,
                                   guint added, UiTest* self);
  std::vector<CreatedWindow> created_;
  gulong toplevels_handler_ = 0;
};

// Reads the text of the default display's clipboard back; none when it
// holds no text or the read fails or takes longer than the deadline.
std::optional<std::string>
read_clipboard_text(std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Presenting, searching and closing windows: the calls the self-checks use
// (probes/window_driving.hpp).
using vesk::find_button_labelled;
using vesk::find_widget;
using vesk::find_widgets;
using vesk::is_toast_widget;
using vesk::label_texts;
using vesk::present_and_wait;

// Clicks the first "Details" button of a toast under `root` (else the first
// shown one under it, such as a page's), reads the details of the failure
// report it opened and destroys the report: "no Details" without such a
// button, "no report" when no report opened.
std::string open_toast_report(GtkWidget* root);

// A failure report dialog a toast's Details opened, as it shows it.
struct OpenedFailureReport {
  Ref<GtkWindow> dialog; // still open: the caller closes it, or the fixture does
  std::string heading;
  std::string summary;
  std::string details;
};
// Clicks the first "Details" button of a toast under `root` (else the first
// one under it) and waits until `window`
// shows the failure report dialog it opens; none without such a button or
// when no failure report dialog opens.
std::optional<OpenedFailureReport> open_failure_details(GtkWidget* root, GtkWindow* window);

// The controls and texts of `root` whose part in view lies under a toast
// it shows, each as its class and its text ("GtkButton 'Details'"): a
// toast must leave them all in view. A widget's part in view is what the
// scrolled windows around it let show; a widget of the toast itself does
// not count. Empty when no toast covers anything (or none is shown).
std::vector<std::string> widgets_under_toasts(GtkWidget* root);

// Renders `widget` (usually a mapped window) with its native's renderer and
// writes a PNG; false when the widget is not realized or the write fails.
bool save_screenshot(GtkWidget* widget, const std::filesystem::path& png);
// When VESK_SHOTS_DIR names a directory: `window` 900 and 360 px wide, in
// the light and the dark style, as "{name}-{width}-{style}.png" there, for a
// person to look at; the window keeps the last width. Otherwise nothing.
void shoot_each_look(GtkWindow* window, const std::string& name);
// When VESK_SHOTS_DIR names a directory: `window` as it is now, in the
// light and the dark style, as "{name}-light.png" and "{name}-dark.png"
// there. Otherwise nothing.
void shoot_each_scheme(GtkWidget* window, const std::string& name);

} // namespace vesk::test
