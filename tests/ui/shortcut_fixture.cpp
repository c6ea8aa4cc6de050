// The shortcut tests' window, daemon and readings.
#include "shortcut_fixture.hpp"

#include "ui/operation_error_dialog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace vesk::test {

// Builds a real GTK window for the shortcut controller to work in and reads back what it shows
// there. A test makes the window and hands it with a port to start_controller, then waits for a
// status or the daemon proxy before it reads key caps, toasts or a failure report. The widgets are
// plain pointers into the window's tree, so they must not be used once the window is destroyed.
// ScriptedDaemon plays the other end by text commands and throws when one goes wrong, while the
// waits and readings return a value for the test to check.
ShortcutWindow make_shortcut_window(bool with_room) {
  ShortcutWindow w;
  w.window = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(w.window, 640, 360);
  w.overlay = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
  adw_window_set_content(ADW_WINDOW(w.window), GTK_WIDGET(w.overlay));

  GtkWidget* page = adw_preferences_page_new();
  vesk_toast_overlay_set_child(w.overlay, page);
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Keyboard shortcut");
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));

  w.row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(w.row), "Press to start and stop");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(w.row));
  // As the General tab has it: not a row, under the group's list.
  w.command = command_box_new();
  w.command_row = GTK_WIDGET(w.command);
  gtk_widget_add_css_class(w.command_row, "card");
  gtk_widget_set_visible(w.command_row, false);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), w.command_row);

  w.stack = GTK_STACK(gtk_stack_new());
  gtk_widget_set_valign(GTK_WIDGET(w.stack), GTK_ALIGN_CENTER);
  GtkWidget* idle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  w.keys = GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4));
  gtk_widget_set_valign(GTK_WIDGET(w.keys), GTK_ALIGN_CENTER);
  w.button = GTK_BUTTON(gtk_button_new_with_label("Set up"));
  gtk_widget_set_valign(GTK_WIDGET(w.button), GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(idle), GTK_WIDGET(w.keys));
  gtk_box_append(GTK_BOX(idle), GTK_WIDGET(w.button));
  // A GtkStack opens on the first visible page it is given, so "idle" has to be added before
  // "capture".
  gtk_stack_add_named(w.stack, idle, "idle");

  GtkWidget* capture = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  w.field = GTK_LABEL(gtk_label_new(""));
  gtk_widget_add_css_class(GTK_WIDGET(w.field), "shortcut-capture");
  w.cancel = GTK_BUTTON(gtk_button_new_with_label("Cancel"));
  gtk_widget_set_valign(GTK_WIDGET(w.cancel), GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(capture), GTK_WIDGET(w.field));
  gtk_box_append(GTK_BOX(capture), GTK_WIDGET(w.cancel));
  gtk_stack_add_named(w.stack, capture, "capture");
  adw_action_row_add_suffix(w.row, GTK_WIDGET(w.stack));

  // Without a room these three pointers stay null, and capture_widgets() passes the null room and
  // refusal on to the controller.
  if (with_room) {
    w.room = GTK_STACK(gtk_stack_new());
    w.hint = GTK_LABEL(gtk_label_new("Press Escape to cancel"));
    w.refusal = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_wrap(w.refusal, TRUE);
    // Added first, the hint is the page shown at the start. The stack sizes itself for its largest
    // page by default, so a swap to the refusal does not shift the layout.
    gtk_stack_add_child(w.room, GTK_WIDGET(w.hint));
    gtk_stack_add_child(w.room, GTK_WIDGET(w.refusal));
    gtk_widget_set_margin_top(GTK_WIDGET(w.room), 12);
    GtkWidget* room_group = adw_preferences_group_new();
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(room_group), GTK_WIDGET(w.room));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(room_group));
  }
  return w;
}

// A window that fails to map only records a test failure here; the controller is still made and
// returned. The one flag decides both the subtitle hook and the controller's own compact mode, so
// the two cannot disagree.
std::shared_ptr<ShortcutController>
start_controller(const ShortcutWindow& w, std::shared_ptr<DesktopShortcuts> port, bool compact) {
  EXPECT_TRUE(present_and_wait(w.window));
  ShortcutRenderHook hook =
      compact ? show_shortcut_subtitle(w.row, w.command_row, w.command) : ShortcutRenderHook();
  return new_shortcut_controller_for_port(std::move(port), w.keys, w.button, w.overlay, compact,
                                          w.capture_widgets(), std::move(hook));
}

// Walks the direct children in order, so caps "Ctrl" and "D" with a "+" label between them read
// "Ctrl + D". An empty box reads as an empty string.
std::string key_cap_reading(GtkBox* box) {
  std::string reading;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_LABEL(child)) {
      reading += std::string("<") + G_OBJECT_TYPE_NAME(child) + ">";
      continue;
    }
    const std::string text = gtk_label_get_text(GTK_LABEL(child));
    // Tested before the "+" separator so that a cap for the plus key itself reads "+" without
    // spaces. Both classes are required: a "Ctrl" label with "keycap" alone reads "[Ctrl]".
    if (gtk_widget_has_css_class(child, "keycap") && gtk_widget_has_css_class(child, "compact"))
      reading += text;
    else if (text == "+")
      reading += " + ";
    else
      reading += "[" + text + "]";
  }
  return reading;
}

ScriptedDaemon::ScriptedDaemon(bool with_shortcut) {
  const char* source = std::getenv("VESK_TEST_SOURCE_DIR");
  // Checked first because a std::string must not be built from a null pointer.
  if (!source)
    throw std::runtime_error("VESK_TEST_SOURCE_DIR is not set");
  std::vector<std::string> argv = {std::string(source) + "/tests/ui/scripted_daemon.py"};
  if (with_shortcut)
    argv.emplace_back("--shortcut");
  service_ = std::make_unique<ScriptedService>(argv);
}

// An answer other than "ok" throws, which ends the test at the command that failed. pid() goes
// round this method since its answer is a number to return.
void ScriptedDaemon::send(const std::string& command) {
  const std::string answer = service_->command(command);
  if (answer != "ok")
    throw std::runtime_error("the scripted daemon answered " + answer + " to " + command);
}

bool wait_for_status(const ShortcutController& controller, const ShortcutStatus& expected) {
  return iterate_until([&] { return controller.status() == expected; });
}

// Each kind but NoProxy ends the wait, so true says nothing about whether the daemon's name has an
// owner.
bool wait_for_proxy(const ShortcutController& controller) {
  return iterate_until(
      [&] { return controller.daemon_name_owner().kind != DaemonNameOwner::Kind::NoProxy; });
}

// Takes the first text of each toast and drops the rest. A toast without texts adds no entry.
std::vector<std::string> toast_titles(VeskToastOverlay* overlay) {
  std::vector<std::string> titles;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay), [](GtkWidget* w) {
         return g_str_equal(G_OBJECT_TYPE_NAME(w), "VeskToastWidget");
       })) {
    const std::vector<std::string> texts = label_texts(toast);
    if (!texts.empty())
      titles.push_back(texts.front());
  }
  return titles;
}

// GoogleTest finds this by argument-dependent lookup and prints the three strings when a
// comparison fails.
void PrintTo(const OpenedReport& report, std::ostream* out) {
  *out << ::testing::PrintToString(std::vector{report.heading, report.summary, report.details});
}

std::optional<OpenedReport> open_report_dialog(GtkWidget* root) {
  GtkWidget* details = find_button_labelled(root, "Details");
  if (!details)
    return std::nullopt;
  g_signal_emit_by_name(details, "clicked");
  settle();
  std::optional<OpenedReport> opened;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // g_list_model_get_item returns a new reference, which adopt takes over; it keeps the dialog
    // valid through the destroy below.
    Ref<GtkWidget> item = adopt(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
    if (!VESK_IS_OPERATION_ERROR_DIALOG(item.get()))
      continue;
    auto* dialog = ADW_MESSAGE_DIALOG(item.get());
    // The strings are copied here because the heading and body belong to the dialog, which is
    // about to be destroyed.
    opened =
        OpenedReport{adw_message_dialog_get_heading(dialog), adw_message_dialog_get_body(dialog),
                     get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(item.get()))};
    gtk_window_destroy(GTK_WINDOW(item.get()));
  }
  settle();
  return opened;
}

bool has_description(GtkWidget* widget, const char* text) {
  // GTK returns null when the property matches and otherwise a newly allocated string with the
  // actual value, hence the negated result and the owning pointer.
  GCharPtr differs(gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget),
                                                      GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text));
  return !differs;
}

bool described_by(GtkWidget* widget, GtkWidget* label) {
  if (!gtk_test_accessible_has_relation(GTK_ACCESSIBLE(widget),
                                        GTK_ACCESSIBLE_RELATION_DESCRIBED_BY))
    return false;
  // The relation holds a list of widgets, so the expected ones are passed as variable arguments
  // that nullptr must end.
  GCharPtr differs(gtk_test_accessible_check_relation(
      GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, label, nullptr));
  return !differs;
}

} // namespace vesk::test
