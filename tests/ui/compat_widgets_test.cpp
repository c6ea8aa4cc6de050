// The stand-ins for newer libadwaita widgets: toolbar view, alert dialog and
// its awaited response, the visible-dialog rule, switch and spin rows, and
// screenshots of the shared widgets.
#include "ui/alert_dialog.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/spin_row.hpp"
#include "ui/status_page.hpp"
#include "ui/switch_row.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <set>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;

class CompatWidgetsTest : public UiTest {};

std::vector<GtkWidget*> children(GtkWidget* widget) {
  std::vector<GtkWidget*> list;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    list.push_back(child);
  return list;
}

TEST_F(CompatWidgetsTest, ToolbarViewStacksTopBarsContentAndBottomBars) {
  const char* ui = R"(<interface>
    <object class="ToolbarView" id="view">
      <child type="bottom"><object class="GtkBox" id="actions"/></child>
      <child type="top"><object class="AdwHeaderBar" id="header"/></child>
      <child><object class="GtkLabel" id="content"/></child>
      <child type="top"><object class="GtkSearchBar" id="search"/></child>
    </object>
  </interface>)";
  g_type_ensure(VESK_TYPE_TOOLBAR_VIEW);
  auto builder = adopt(gtk_builder_new_from_string(ui, -1));
  auto* view = VESK_TOOLBAR_VIEW(gtk_builder_get_object(builder, "view"));
  auto object = [&](const char* id) { return GTK_WIDGET(gtk_builder_get_object(builder, id)); };

  EXPECT_THAT(toolbar_view_get_top_bars(view), ElementsAre(object("header"), object("search")));
  EXPECT_THAT(toolbar_view_get_bottom_bars(view), ElementsAre(object("actions")));
  EXPECT_EQ(toolbar_view_get_content(view), object("content"));
  const auto rows = children(GTK_WIDGET(view));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(gtk_widget_is_ancestor(object("header"), rows[0]));
  EXPECT_EQ(rows[1], object("content"));
  EXPECT_TRUE(gtk_widget_is_ancestor(object("actions"), rows[2]));
  EXPECT_TRUE(gtk_widget_get_vexpand(object("content")));

  EXPECT_EQ(toolbar_view_get_top_bar_style(view), ToolbarStyle::Flat);
  EXPECT_TRUE(gtk_widget_has_css_class(object("header"), "flat"));
  EXPECT_FALSE(gtk_widget_has_css_class(object("search"), "flat"));
  toolbar_view_set_top_bar_style(view, ToolbarStyle::Raised);
  EXPECT_FALSE(gtk_widget_has_css_class(object("header"), "flat"));

  GtkWidget* replacement = gtk_label_new("other");
  g_object_set(view, "content", replacement, nullptr);
  EXPECT_EQ(toolbar_view_get_content(view), replacement);
  EXPECT_EQ(children(GTK_WIDGET(view))[1], replacement);
  toolbar_view_remove(view, object("search"));
  EXPECT_THAT(toolbar_view_get_top_bars(view), ElementsAre(object("header")));
  g_object_ref_sink(view);
  g_object_unref(view);
}

// Runs alert_dialog_choose on a scope and records its answer.
struct Chooser {
  TaskScope scope;
  std::optional<std::string> answer;

  void start(AlertDialog* dialog, GtkWidget* parent) {
    scope.spawn([](Task<std::string> choice, std::optional<std::string>* out) -> Task<void> {
      *out = co_await std::move(choice);
    }(alert_dialog_choose(dialog, parent), &answer));
  }
};

AlertDialog* replace_dialog() {
  AlertDialog* dialog = alert_dialog_new("Replace “Lock screen”?", "Super+L is taken.");
  alert_dialog_add_response(dialog, "cancel", "_Cancel");
  alert_dialog_add_response(dialog, "replace", "_Replace");
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
  return dialog;
}

TEST_F(CompatWidgetsTest, ChooseGivesTheResponseOrTheCloseResponse) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(present_and_wait(window));
  struct Case {
    const char* name;
    std::function<void(AlertDialog*)> act;
    const char* expected;
  };
  const Case cases[] = {
      {"response button",
       [](AlertDialog* d) {
         g_signal_emit_by_name(find_button_labelled(GTK_WIDGET(d), "_Replace"), "clicked");
       },
       "replace"},
      {"closed by the user", [](AlertDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, "cancel"},
      {"force-closed", [](AlertDialog* d) { force_close_dialog(GTK_WINDOW(d)); }, "cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertDialog* dialog = replace_dialog();
    Chooser chooser;
    chooser.start(dialog, GTK_WIDGET(window));
    ASSERT_TRUE(
        iterate_until([&] { return window_visible_dialog(window).get() == GTK_WINDOW(dialog); }));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    c.act(dialog);
    ASSERT_TRUE(iterate_until([&] { return chooser.answer.has_value(); }));
    EXPECT_EQ(*chooser.answer, c.expected);
    settle();
    EXPECT_FALSE(window_visible_dialog(window));
  }
}

TEST_F(CompatWidgetsTest, DroppingTheChoosingTaskClosesTheDialog) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(present_and_wait(window));
  AlertDialog* dialog = replace_dialog();
  WeakRef<AlertDialog> weak(dialog);
  {
    Chooser chooser;
    chooser.start(dialog, GTK_WIDGET(window));
    ASSERT_TRUE(iterate_until([&] { return bool(window_visible_dialog(window)); }));
  }
  settle();
  EXPECT_FALSE(window_visible_dialog(window));
  EXPECT_FALSE(weak.get());
}

TEST_F(CompatWidgetsTest, VisibleDialogIsTheLatestModalWindowOverTheWindow) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  GtkWidget* content = gtk_label_new("content");
  gtk_window_set_child(window, content);
  ASSERT_TRUE(present_and_wait(window));
  EXPECT_FALSE(window_visible_dialog(window));

  // Not dialogs of `window`: a plain transient window, a modal window over
  // another window, a hidden modal one and an application window (a wizard).
  GtkWindow* palette = GTK_WINDOW(gtk_window_new());
  gtk_window_set_transient_for(palette, window);
  gtk_window_present(palette);
  GtkWindow* other = GTK_WINDOW(gtk_window_new());
  gtk_window_present(other);
  present_dialog(GTK_WINDOW(alert_dialog_new("Elsewhere", "")), GTK_WIDGET(other));
  GtkWindow* hidden = GTK_WINDOW(alert_dialog_new("Hidden", ""));
  gtk_window_set_transient_for(hidden, window);
  gtk_window_set_modal(hidden, TRUE);
  GtkWindow* wizard = GTK_WINDOW(g_object_new(ADW_TYPE_APPLICATION_WINDOW, nullptr));
  present_dialog(wizard, GTK_WIDGET(window));
  settle();
  EXPECT_FALSE(window_visible_dialog(window));

  AlertDialog* first = alert_dialog_new("First", "");
  // Any widget of the window names it as the parent.
  alert_dialog_present(first, content);
  EXPECT_EQ(window_visible_dialog(window).get(), GTK_WINDOW(first));
  EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(first)));
  GtkWindow* about = GTK_WINDOW(adw_about_window_new());
  present_dialog(about, GTK_WIDGET(window));
  EXPECT_EQ(window_visible_dialog(window).get(), about);
  force_close_dialog(about);
  EXPECT_EQ(window_visible_dialog(window).get(), GTK_WINDOW(first));
}

TEST_F(CompatWidgetsTest, SwitchRowTogglesOnActivationAndNotifiesOnChange) {
  // In a shown window: the switch animates its toggle on the frame clock.
  auto* row = VESK_SWITCH_ROW(g_object_ref_sink(switch_row_new()));
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_append(GTK_LIST_BOX(list), GTK_WIDGET(row));
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_child(window, list);
  ASSERT_TRUE(present_and_wait(window));
  const NotifyCount notified(row, "active");
  EXPECT_FALSE(switch_row_get_active(row));
  EXPECT_EQ(adw_action_row_get_activatable_widget(ADW_ACTION_ROW(row)),
            GTK_WIDGET(switch_row_get_switch(row)));

  adw_action_row_activate(ADW_ACTION_ROW(row));
  EXPECT_TRUE(iterate_until([&] { return switch_row_get_active(row); }));
  settle();
  EXPECT_EQ(notified.count(), 1);
  switch_row_set_active(row, true);
  EXPECT_EQ(notified.count(), 1);
  gtk_switch_set_active(switch_row_get_switch(row), false);
  EXPECT_EQ(notified.count(), 2);
  g_object_set(row, "active", TRUE, nullptr);
  gboolean active = FALSE;
  g_object_get(row, "active", &active, nullptr);
  EXPECT_TRUE(active);
  EXPECT_TRUE(gtk_switch_get_active(switch_row_get_switch(row)));
  EXPECT_EQ(notified.count(), 3);
  g_object_unref(row);
}

// Tab goes through each setting once: into a switch row (the switch itself
// is no stop), into a spin row's value (the row is none). The switch row
// reads as a switch, on or off, and Enter or Space on it (the row's
// activation) toggles it.
TEST_F(CompatWidgetsTest, SwitchAndSpinRowsAreOneTabStopEach) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* before = gtk_button_new_with_label("Before");
  // As a preferences group's list: rows are not selected.
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  auto* toggle = VESK_SWITCH_ROW(switch_row_new());
  auto* spin = VESK_SPIN_ROW(spin_row_new_with_range(0, 10, 1));
  GtkWidget* after = gtk_button_new_with_label("After");
  gtk_list_box_append(GTK_LIST_BOX(list), GTK_WIDGET(toggle));
  gtk_list_box_append(GTK_LIST_BOX(list), GTK_WIDGET(spin));
  gtk_box_append(GTK_BOX(box), before);
  gtk_box_append(GTK_BOX(box), list);
  gtk_box_append(GTK_BOX(box), after);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_child(window, box);
  ASSERT_TRUE(present_and_wait(window));
  gtk_widget_grab_focus(before);
  const auto where = [&](GtkWidget* focus) -> std::string {
    if (focus == before)
      return "before";
    if (focus == after)
      return "after";
    if (focus == GTK_WIDGET(toggle))
      return "switch row";
    if (focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(spin_row_get_spin_button(spin))))
      return "spin button";
    return focus ? G_OBJECT_TYPE_NAME(focus) : "nothing";
  };
  std::vector<std::string> forward;
  for (int press = 0; press < 3; ++press) {
    g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
    forward.push_back(where(gtk_root_get_focus(GTK_ROOT(window))));
  }
  EXPECT_THAT(forward, ElementsAre("switch row", "spin button", "after"));
  std::vector<std::string> backward;
  for (int press = 0; press < 3; ++press) {
    g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_BACKWARD);
    backward.push_back(where(gtk_root_get_focus(GTK_ROOT(window))));
  }
  EXPECT_THAT(backward, ElementsAre("spin button", "switch row", "before"));
  // Activating the spin row (a click) reaches the value too.
  gtk_widget_grab_focus(before);
  g_signal_emit_by_name(spin, "activate");
  EXPECT_EQ(where(gtk_root_get_focus(GTK_ROOT(window))), "spin button");

  GtkAccessible* accessible = GTK_ACCESSIBLE(toggle);
  EXPECT_EQ(gtk_accessible_get_accessible_role(accessible), GTK_ACCESSIBLE_ROLE_SWITCH);
  gtk_test_accessible_assert_state(accessible, GTK_ACCESSIBLE_STATE_CHECKED, FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(toggle));
  g_signal_emit_by_name(toggle, "activate");
  EXPECT_TRUE(iterate_until([&] { return switch_row_get_active(toggle); }));
  gtk_test_accessible_assert_state(accessible, GTK_ACCESSIBLE_STATE_CHECKED, TRUE);
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window)), GTK_WIDGET(toggle));
  switch_row_set_active(toggle, false);
  gtk_test_accessible_assert_state(accessible, GTK_ACCESSIBLE_STATE_CHECKED, FALSE);
}

TEST_F(CompatWidgetsTest, SpinRowKeepsItsValueInRangeAndNotifiesOnChange) {
  struct Case {
    double minimum, maximum, step;
    guint digits;
    double set, expected;
  };
  const Case cases[] = {
      {0, 10, 1, 0, 4, 4},         {0, 10, 1, 0, 42, 10},        {-5, 5, 1, 0, -9, -5},
      {0, 1, 0.05, 2, 0.25, 0.25}, {0, 2e9, 1, 0, 1.5e9, 1.5e9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    auto* row =
        VESK_SPIN_ROW(g_object_ref_sink(spin_row_new_with_range(c.minimum, c.maximum, c.step)));
    EXPECT_EQ(spin_row_get_value(row), c.minimum);
    EXPECT_EQ(gtk_spin_button_get_digits(spin_row_get_spin_button(row)), c.digits);
    EXPECT_EQ(adw_action_row_get_activatable_widget(ADW_ACTION_ROW(row)),
              GTK_WIDGET(spin_row_get_spin_button(row)));
    const NotifyCount notified(row, "value");
    const int changes = c.expected == c.minimum ? 0 : 1;
    spin_row_set_value(row, c.set);
    EXPECT_DOUBLE_EQ(spin_row_get_value(row), c.expected);
    EXPECT_EQ(notified.count(), changes);
    g_object_set(row, "value", c.expected, nullptr);
    EXPECT_EQ(notified.count(), changes);
    gtk_adjustment_set_value(spin_row_get_adjustment(row), c.minimum);
    double value = -1;
    g_object_get(row, "value", &value, nullptr);
    EXPECT_EQ(value, c.minimum);
    EXPECT_EQ(notified.count(), 2 * changes);
    g_object_unref(row);
  }
}

// The number of distinct colours of a PNG: a blank or failed render has one.
std::size_t distinct_colours(const std::filesystem::path& png) {
  auto texture = adopt(gdk_texture_new_from_filename(png.c_str(), nullptr));
  if (!texture)
    return 0;
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  std::vector<guint32> pixels(static_cast<std::size_t>(width) * height);
  gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()),
                       static_cast<gsize>(width) * 4);
  return std::set<guint32>(pixels.begin(), pixels.end()).size();
}

// Screenshots of the error dialog and a status page for a person to look at:
// written into VESK_SCREENSHOT_DIR when it is set, else into the test's
// temporary directory; either way they must hold a drawn window.
TEST_F(CompatWidgetsTest, ErrorDialogAndStatusPageRenderToScreenshots) {
  const char* dir = g_getenv("VESK_SCREENSHOT_DIR");
  TempDir temp;
  const std::filesystem::path out = dir && *dir ? std::filesystem::path(dir) : temp.path();

  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 720, 520);
  StatusPage* page = status_page_new();
  set_status_page_content(page, "Vesk Settings Unavailable", "Vesk Settings could not start.",
                          "dialog-error-symbolic");
  set_status_page_details(
      page, "settings unavailable: the schema com.halvaren.Vesk.Dictation is not installed");
  gtk_window_set_child(window, GTK_WIDGET(page));
  ASSERT_TRUE(present_and_wait(window));
  const auto collapsed_png = out / "status-page-collapsed.png";
  ASSERT_TRUE(save_screenshot(GTK_WIDGET(window), collapsed_png));
  GtkButton* details_button = status_page_get_details_button(page);
  ASSERT_NE(details_button, nullptr);
  g_signal_emit_by_name(details_button, "clicked");
  GtkRevealer* revealer = status_page_get_details_revealer(page);
  ASSERT_TRUE(iterate_until([&] { return gtk_revealer_get_child_revealed(revealer); }));
  settle();
  const auto page_png = out / "status-page.png";
  ASSERT_TRUE(save_screenshot(GTK_WIDGET(window), page_png));
  EXPECT_GT(distinct_colours(page_png), 8u);

  const std::string details = format_failure_details(
      FailedRequest{"POST /v2/interfaces (connect vesk:backend vesk-parakeet:provider)", 409},
      "drupd refused the change: another change is in progress\nTry again in a moment.");
  OperationErrorDialog* dialog = operation_error_dialog_new(
      "Could not switch to Parakeet", "The previous model stays active.", details);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(window));
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  const auto dialog_png = out / "operation-error-dialog.png";
  ASSERT_TRUE(save_screenshot(GTK_WIDGET(dialog), dialog_png));
  EXPECT_GT(distinct_colours(dialog_png), 8u);

  // A pushed page: flat header with the way back and the page's title.
  GtkWindow* pages = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(pages, 520, 360);
  GtkWidget* view = navigation_view_new();
  gtk_window_set_child(pages, view);
  navigation_view_add(
      VESK_NAVIGATION_VIEW(view),
      navigation_page_new(toolbar_view_new_with_header(gtk_label_new("Root")), "Root"));
  GtkWidget* list = adw_preferences_page_new();
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Words and phrases");
  GtkWidget* spin = spin_row_new_with_range(0, 10, 1);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(spin), "Silence before stopping");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), spin);
  GtkWidget* toggle = switch_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(toggle), "Sounds on start, stop and error");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), toggle);
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(list), ADW_PREFERENCES_GROUP(group));
  navigation_view_push(VESK_NAVIGATION_VIEW(view),
                       navigation_page_new(toolbar_view_new_with_header(list), "Vocabulary"));
  ASSERT_TRUE(present_and_wait(pages));
  settle();
  const auto pages_png = out / "navigation-page.png";
  ASSERT_TRUE(save_screenshot(GTK_WIDGET(pages), pages_png));
  EXPECT_GT(distinct_colours(pages_png), 8u);
}

} // namespace
} // namespace vesk::test
