// The failure-report dialog and the failure toast, driven as a user would:
// presented over a window, copy button clicked, toast button pressed.
#include "ui/operation_error_dialog.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

// A plain window with a toast overlay, as the main window and wizard have.
struct OverlayWindow {
  GtkWindow* window;
  VeskToastOverlay* overlay;
};

OverlayWindow make_overlay_window() {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 640, 480);
  GtkWidget* overlay = vesk_toast_overlay_new();
  vesk_toast_overlay_set_child(VESK_TOAST_OVERLAY(overlay), gtk_label_new("content"));
  gtk_window_set_child(window, overlay);
  return {window, VESK_TOAST_OVERLAY(overlay)};
}

std::vector<std::string> message_dialog_texts(OperationErrorDialog* dialog) {
  return label_texts(GTK_WIDGET(dialog));
}

class OperationErrorDialogTest : public UiTest {};

TEST_F(OperationErrorDialogTest, TemplateDefaultsAreReplacedAtConstruction) {
  auto* plain =
      VESK_OPERATION_ERROR_DIALOG(g_object_new(VESK_TYPE_OPERATION_ERROR_DIALOG, nullptr));
  AdwMessageDialog* template_dialog = ADW_MESSAGE_DIALOG(plain);
  EXPECT_STREQ(adw_message_dialog_get_heading(template_dialog), "Operation failed");
  EXPECT_STREQ(adw_message_dialog_get_body(template_dialog),
               "Full details are shown below. You can copy them to share with support.");
  EXPECT_EQ(get_error_dialog_details(plain), "");

  OperationErrorDialog* dialog =
      operation_error_dialog_new("Could not <b>switch</b> & stay", "The model \"stays\".", "d");
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
  EXPECT_STREQ(adw_message_dialog_get_heading(message), "Could not <b>switch</b> & stay");
  EXPECT_STREQ(adw_message_dialog_get_body(message), "The model \"stays\".");
  // Plain text: the markup characters show as they are.
  EXPECT_THAT(message_dialog_texts(dialog), Contains("Could not <b>switch</b> & stay"));
  EXPECT_THAT(message_dialog_texts(dialog), Contains("The model \"stays\"."));

  EXPECT_STREQ(adw_message_dialog_get_default_response(message), "close");
  EXPECT_STREQ(adw_message_dialog_get_close_response(message), "close");
  EXPECT_TRUE(adw_message_dialog_has_response(message, "close"));
  EXPECT_STREQ(adw_message_dialog_get_response_label(message, "close"), "Close");

  GtkLabel* label = operation_error_dialog_get_details_label(dialog);
  EXPECT_TRUE(gtk_label_get_wrap(label));
  EXPECT_EQ(gtk_label_get_wrap_mode(label), PANGO_WRAP_WORD_CHAR);
  EXPECT_TRUE(gtk_label_get_selectable(label));
  EXPECT_FALSE(gtk_label_get_use_markup(label));
  EXPECT_EQ(gtk_label_get_xalign(label), 0.0f);
  EXPECT_EQ(gtk_label_get_yalign(label), 0.0f);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(label), "monospace"));

  GtkButton* copy = operation_error_dialog_get_copy_button(dialog);
  EXPECT_STREQ(gtk_button_get_label(copy), "Copy Details");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(copy)),
               "Copy the full failure details to the clipboard");
  EXPECT_EQ(gtk_widget_get_halign(GTK_WIDGET(copy)), GTK_ALIGN_END);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(copy), "flat"));
  EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(copy)), copy_details_action);
}

TEST_F(OperationErrorDialogTest, ShowsWordJoinersButCopiesTheOriginalDetails) {
  const std::string details =
      "Executable: drup\nArguments: --apply-plan <x & y>\nMessage: vesk-parakeet";
  struct Case {
    const char* name;
    void (*copy)(OperationErrorDialog*);
  };
  const Case cases[] = {
      {"the action",
       [](OperationErrorDialog* d) {
         EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(d), copy_details_action, nullptr));
       }},
      {"the button", [](OperationErrorDialog* d) {
         g_signal_emit_by_name(operation_error_dialog_get_copy_button(d), "clicked");
       }}};
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(present_and_wait(window));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationErrorDialog* dialog = operation_error_dialog_new("Failed", "Summary", details);
    // Shown as it stands: what keeps "--apply-plan" whole is no character
    // in the text, which a screen reader would read.
    EXPECT_STREQ(gtk_label_get_text(operation_error_dialog_get_details_label(dialog)),
                 "Executable: drup\nArguments: --apply-plan <x & y>\n"
                 "Message: vesk-parakeet");
    EXPECT_EQ(get_error_dialog_details(dialog), details);

    alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(window));
    ASSERT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(dialog)), "before");
    c.copy(dialog);
    EXPECT_EQ(read_clipboard_text(), details);
    // Copying is no response: the dialog stays open.
    EXPECT_EQ(window_visible_dialog(window).get(), GTK_WINDOW(dialog));
    force_close_dialog(GTK_WINDOW(dialog));
    settle();
  }
}

TEST_F(OperationErrorDialogTest, OpensWithTheFocusOnCopyDetailsAndCloses) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(present_and_wait(window));
  OperationErrorDialog* dialog = operation_error_dialog_new("Failed", "Summary", "details");
  WeakRef<OperationErrorDialog> gone(dialog);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(window));
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)),
            GTK_WIDGET(operation_error_dialog_get_copy_button(dialog)));

  GtkWidget* close = find_button_labelled(GTK_WIDGET(dialog), "Close");
  ASSERT_NE(close, nullptr);
  g_signal_emit_by_name(close, "clicked");
  settle();
  EXPECT_FALSE(gone.get()) << "the close response left the dialog alive";
  EXPECT_FALSE(window_visible_dialog(window));
}

// A short report sits right above Copy Details; a long one scrolls inside
// a dialog that stays within its 600 px window.
TEST_F(OperationErrorDialogTest, ALongReportScrollsInsideTheWindowAndAShortOneSitsOnCopy) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 500, 600);
  ASSERT_TRUE(present_and_wait(window));
  std::string long_report;
  for (int i = 0; i < 200; ++i)
    long_report += "line\n";
  const struct {
    const char* name;
    std::string details;
    bool scrolls;
  } cases[] = {
      {"short", "Command: drup install --edge vesk\nMessage: store unreachable", false},
      {"short with wrapped lines",
       "Executable: drup\nArguments: install --edge vesk-parakeet\nExit status: 1\n"
       "Standard error: error: cannot install vesk-parakeet: store unreachable\n"
       "Message: error: cannot install vesk-parakeet: store unreachable",
       false},
      {"200 lines", long_report, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationErrorDialog* dialog = operation_error_dialog_new("heading", "summary", c.details);
    alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(window));
    ASSERT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
    settle();
    GtkWidget* label = GTK_WIDGET(operation_error_dialog_get_details_label(dialog));
    GtkWidget* copy = GTK_WIDGET(operation_error_dialog_get_copy_button(dialog));
    GtkWidget* scroller = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(scroller, nullptr);
    GtkPolicyType horizontal = GTK_POLICY_AUTOMATIC;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scroller), &horizontal, nullptr);
    EXPECT_EQ(horizontal, GTK_POLICY_NEVER);
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t label_top, scroller_top, copy_top;
    ASSERT_TRUE(gtk_widget_compute_point(label, GTK_WIDGET(dialog), &origin, &label_top));
    ASSERT_TRUE(gtk_widget_compute_point(scroller, GTK_WIDGET(dialog), &origin, &scroller_top));
    ASSERT_TRUE(gtk_widget_compute_point(copy, GTK_WIDGET(dialog), &origin, &copy_top));
    EXPECT_LE(gtk_widget_get_height(GTK_WIDGET(dialog)), gtk_widget_get_height(GTK_WIDGET(window)));
    EXPECT_EQ(gtk_widget_get_height(label) > gtk_widget_get_height(scroller), c.scrolls);
    // The gap below the visible text.
    const float gap = copy_top.y - scroller_top.y - gtk_widget_get_height(scroller);
    EXPECT_LE(gap, 24.0f);
    EXPECT_GE(gap, 0.0f);
    if (!c.scrolls) {
      EXPECT_LE(copy_top.y - label_top.y - gtk_widget_get_height(label), 24.0f);
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    settle();
  }
  gtk_window_destroy(window);
}

// What the probe of the packaged program checks: at the width of the text
// up to the hyphen inside the plug name, the first line must not end there.
TEST_F(OperationErrorDialogTest, DetailsNeverWrapRightAfterAHyphen) {
  const char* details =
      "Request: POST /v2/interfaces (connect vesk:backend vesk-parakeet:provider)";
  OperationErrorDialog* dialog = operation_error_dialog_new("Operation failed", "summary", details);
  GtkWidget* label = GTK_WIDGET(operation_error_dialog_get_details_label(dialog));
  // Laid out as the label lays it out: its text and its attributes.
  auto shown = adopt(gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label))));
  pango_layout_set_attributes(shown, gtk_label_get_attributes(GTK_LABEL(label)));
  pango_layout_set_wrap(shown, PANGO_WRAP_WORD_CHAR);
  auto prefix = adopt(gtk_widget_create_pango_layout(
      label, "Request: POST /v2/interfaces (connect vesk:backend vesk-"));
  int prefix_width = 0;
  pango_layout_get_size(prefix, &prefix_width, nullptr);
  pango_layout_set_width(shown, prefix_width + PANGO_SCALE);
  PangoLayoutLine* first = pango_layout_get_line_readonly(shown, 0);
  std::string line(pango_layout_get_text(shown) + first->start_index,
                   static_cast<std::size_t>(first->length));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
    line.pop_back();
  EXPECT_NE(line.back(), '-') << line;
  EXPECT_GT(pango_layout_get_line_count(shown), 1);
  EXPECT_EQ(get_error_dialog_details(dialog), details);
}

// A command line too long for the dialog continues four columns deeper
// than it starts, under it and under the exit status indented below it; a
// line at the margin wraps as the label wraps it. What is copied stays as
// it was given.
TEST_F(OperationErrorDialogTest, AWrappedIndentedLineHangsUnderItsStart) {
  const std::string details =
      "Completed operations:\n"
      "  drup run vesk-parakeet.modelctl set sleep-idle-seconds=600 --assume-yes --no-restart\n"
      "    Exit status: 0\n"
      "    Standard error:\n"
      "    error: cannot restart vesk-parakeet: unit is masked\n"
      "\n"
      "Message: drup exited with status 1";
  // Wide enough for the details' full forty columns.
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 600, 600);
  ASSERT_TRUE(present_and_wait(window));
  OperationErrorDialog* dialog = operation_error_dialog_new("Failed", "Summary", details);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(window));
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  settle();

  GtkLabel* label = operation_error_dialog_get_details_label(dialog);
  std::string shown = gtk_label_get_text(label);
  EXPECT_EQ(shown, "Completed operations:\n"
                   "  drup run vesk-parakeet.modelctl set\n"
                   "      sleep-idle-seconds=600\n"
                   "      --assume-yes --no-restart\n"
                   "    Exit status: 0\n"
                   "    Standard error:\n"
                   "    error: cannot restart vesk-parakeet:\n"
                   "        unit is masked\n"
                   "\n"
                   "Message: drup exited with status 1");
  // At the width the label has on screen, none of those lines wraps again.
  const int lines = 1 + static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(label)), lines);
  EXPECT_EQ(get_error_dialog_details(dialog), details);
  force_close_dialog(GTK_WINDOW(dialog));
  gtk_window_destroy(window);
}

bool is_toast_widget(GtkWidget* widget) {
  return g_strcmp0(G_OBJECT_TYPE_NAME(widget), "VeskToastWidget") == 0;
}

TEST_F(OperationErrorDialogTest, ToastShowsTheHeadingLiterallyAndOffersDetails) {
  OverlayWindow shown = make_overlay_window();
  ASSERT_TRUE(present_and_wait(shown.window));
  const FailureReport report{"Could not save <vocabulary> & more", "The list stayed.",
                             "Setting: vocabulary\nMessage: denied"};
  Ref<AdwToast> toast = show_failure_toast(shown.overlay, shown.window, report);
  EXPECT_STREQ(adw_toast_get_title(toast), "Could not save &lt;vocabulary&gt; &amp; more");
  // No time-out: it waits until the user closes it or opens the report,
  // however many Tab presses away its Details is.
  EXPECT_EQ(adw_toast_get_timeout(toast), 0u);
  ASSERT_TRUE(iterate_until(
      [&] { return find_widget(GTK_WIDGET(shown.window), is_toast_widget) != nullptr; }));
  settle();
  GtkWidget* toast_widget = find_widget(GTK_WIDGET(shown.window), is_toast_widget);
  EXPECT_THAT(label_texts(toast_widget),
              ElementsAre("Could not save <vocabulary> & more", "Details"));

  // The toast's own button opens the report over the window.
  GtkWidget* details = find_button_labelled(toast_widget, "Details");
  ASSERT_NE(details, nullptr);
  gtk_widget_activate(details);
  ASSERT_TRUE(iterate_until([&] { return bool(window_visible_dialog(shown.window)); }));
  Ref<GtkWindow> dialog = window_visible_dialog(shown.window);
  ASSERT_TRUE(VESK_IS_OPERATION_ERROR_DIALOG(dialog.get()));
  AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog.get());
  EXPECT_STREQ(adw_message_dialog_get_heading(message), report.heading.c_str());
  EXPECT_STREQ(adw_message_dialog_get_body(message), report.summary.c_str());
  EXPECT_EQ(get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog.get())), report.details);
}

TEST_F(OperationErrorDialogTest, EveryDetailsClickOpensANewDialog) {
  OverlayWindow shown = make_overlay_window();
  ASSERT_TRUE(present_and_wait(shown.window));
  const FailureReport report{"Heading", "Summary", "Details text"};
  Ref<AdwToast> toast = show_failure_toast(shown.overlay, shown.window, report);

  g_signal_emit_by_name(toast.get(), "button-clicked");
  ASSERT_TRUE(iterate_until([&] { return bool(window_visible_dialog(shown.window)); }));
  Ref<GtkWindow> first = window_visible_dialog(shown.window);
  force_close_dialog(first);
  settle();
  EXPECT_FALSE(window_visible_dialog(shown.window));

  g_signal_emit_by_name(toast.get(), "button-clicked");
  ASSERT_TRUE(iterate_until([&] { return bool(window_visible_dialog(shown.window)); }));
  Ref<GtkWindow> second = window_visible_dialog(shown.window);
  EXPECT_NE(second.get(), first.get());
  ASSERT_TRUE(VESK_IS_OPERATION_ERROR_DIALOG(second.get()));
  EXPECT_EQ(get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(second.get())), "Details text");

  // A click while a report is open opens another one on top.
  g_signal_emit_by_name(toast.get(), "button-clicked");
  ASSERT_TRUE(iterate_until([&] { return window_visible_dialog(shown.window) != second; }));
  EXPECT_TRUE(VESK_IS_OPERATION_ERROR_DIALOG(window_visible_dialog(shown.window).get()));
}

// The titles of the toasts the overlay shows now (one at a time, plus one
// on its way out).
std::vector<std::string> shown_toast_titles(GtkWindow* window) {
  std::vector<std::string> titles;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(window), is_toast_widget))
    titles.push_back(label_texts(toast).front());
  return titles;
}

// The same operation failing again while its toast is up or waits takes
// that toast, with its newest report behind Details, and brings it to the
// front: a burst is one toast. A failure of another operation gets a toast
// of its own, shown in front, and the older one waits behind it with its
// report until the user has closed the newer one. A message never takes a
// failure's report away: it shows in front of the failure, which waits and
// comes back once the message has gone. Once the overlay has dismissed a
// failure's toast (here: its Details pressed), the same failure again is a
// new toast.
TEST_F(OperationErrorDialogTest, EachFailedOperationKeepsItsReportUntilItsToastIsClosed) {
  OverlayWindow shown = make_overlay_window();
  ASSERT_TRUE(present_and_wait(shown.window));
  const Ref<AdwToast> setting = show_failure_toast(
      shown.overlay, shown.window, {"Changing “use-vad” failed", "s", "setting details 1"});
  const Ref<AdwToast> install = show_failure_toast(
      shown.overlay, shown.window, {"Installing Whisper failed", "s", "install details 1"});
  EXPECT_NE(install.get(), setting.get());
  for (int i = 2; i <= 30; ++i) {
    const std::string n = std::to_string(i);
    const Ref<AdwToast> again = show_failure_toast(
        shown.overlay, shown.window, {"Installing Whisper failed", "s", "install details " + n});
    EXPECT_EQ(again.get(), install.get()) << i;
  }
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) ==
           std::vector<std::string>{"Installing Whisper failed"};
  }));
  EXPECT_EQ(vesk_toast_overlay_get_queued(shown.overlay), 1u);

  add_text_toast(shown.overlay, "Diagnostics copied to clipboard");
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) ==
           std::vector<std::string>{"Diagnostics copied to clipboard"};
  }));
  EXPECT_EQ(vesk_toast_overlay_get_queued(shown.overlay), 2u);
  // The message goes (as its time-out makes it go); the newest failure is
  // back.
  vesk_toast_dismiss(vesk_toast_overlay_get_shown_toast(shown.overlay));
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) ==
           std::vector<std::string>{"Installing Whisper failed"};
  }));

  // The older failure, waiting, fails again: it comes to the front with its
  // newer report, and the install's waits behind it.
  EXPECT_EQ(show_failure_toast(shown.overlay, shown.window,
                               {"Changing “use-vad” failed", "s", "setting details 2"})
                .get(),
            setting.get());
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) ==
           std::vector<std::string>{"Changing “use-vad” failed"};
  }));
  EXPECT_EQ(open_toast_report(GTK_WIDGET(shown.window)), "setting details 2");
  // Closing one leaves the other, with its own report.
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) ==
           std::vector<std::string>{"Installing Whisper failed"};
  }));
  EXPECT_EQ(open_toast_report(GTK_WIDGET(shown.window)), "install details 30");
  ASSERT_TRUE(iterate_until([&] { return shown_toast_titles(shown.window).empty(); }));
  EXPECT_EQ(vesk_toast_overlay_get_queued(shown.overlay), 0u);

  // Pressing Details dismissed it; the same failure again is a new toast.
  const Ref<AdwToast> next = show_failure_toast(
      shown.overlay, shown.window, {"Installing Whisper failed", "s", "install details 31"});
  EXPECT_NE(next.get(), install.get());
}

// A failure that arrives while the overlay handles a dismissal (here from
// the dismissed toast's own signal) is not lost: it becomes a new toast once
// the overlay is done, and the overlay is never called from inside it.
// (The toast is dismissed as a user does it: libadwaita 1.2 itself reads
// freed memory when a program dismisses a toast in the turn it appeared.)
TEST_F(OperationErrorDialogTest, AFailureArrivingDuringADismissalIsShownAfterIt) {
  OverlayWindow shown = make_overlay_window();
  ASSERT_TRUE(present_and_wait(shown.window));
  const Ref<AdwToast> first =
      show_failure_toast(shown.overlay, shown.window, {"Could not switch", "s", "details 1"});
  struct Arrival {
    OverlayWindow* shown;
    Ref<AdwToast> toast;
  } arrival{&shown, {}};
  const gulong handler =
      g_signal_connect(first.get(), "dismissed", G_CALLBACK(+[](AdwToast*, gpointer data) {
                         auto* arrival = static_cast<Arrival*>(data);
                         arrival->toast =
                             show_failure_toast(arrival->shown->overlay, arrival->shown->window,
                                                {"Could not install", "s", "details 2"});
                       }),
                       &arrival);
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) == std::vector<std::string>{"Could not switch"};
  }));
  // Details dismisses the toast as it opens the report.
  EXPECT_EQ(open_toast_report(GTK_WIDGET(shown.window)), "details 1");
  g_signal_handler_disconnect(first.get(), handler);
  ASSERT_TRUE(arrival.toast);
  EXPECT_NE(arrival.toast.get(), first.get());
  ASSERT_TRUE(iterate_until([&] {
    return shown_toast_titles(shown.window) == std::vector<std::string>{"Could not install"};
  }));
  EXPECT_EQ(open_toast_report(GTK_WIDGET(shown.window)), "details 2");
}

// The toast outlives its window when something else holds it; the window
// must not live on with it, and a late click shows nothing.
TEST_F(OperationErrorDialogTest, TheToastHoldsItsWindowOnlyWeakly) {
  OverlayWindow shown = make_overlay_window();
  ASSERT_TRUE(present_and_wait(shown.window));
  WeakRef<GtkWindow> window(shown.window);
  Ref<AdwToast> toast =
      show_failure_toast(shown.overlay, shown.window, {"Heading", "Summary", "Details text"});
  gtk_window_destroy(shown.window);
  EXPECT_TRUE(iterate_until([&] { return !window.get(); }))
      << "the toast kept its destroyed window alive";

  GListModel* toplevels = gtk_window_get_toplevels();
  const guint before = g_list_model_get_n_items(toplevels);
  g_signal_emit_by_name(toast.get(), "button-clicked");
  drain();
  EXPECT_EQ(g_list_model_get_n_items(toplevels), before) << "a click opened a dialog over nothing";
}

} // namespace
} // namespace vesk::test
