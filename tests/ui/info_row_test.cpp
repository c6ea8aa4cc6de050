// The read-only row under the keyboard: Tab and the cursor keys pass it by
// and still reach every row after it, which a row that only refused the
// focus would cut off.
#include "ui/info_row.hpp"

#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::ElementsAreArray;

// Builds a window with a list box between two buttons, the list mixing info rows with an entry row
// and an activatable action row, then drives keyboard navigation through it. The test emits the
// navigation signals directly and after each one reads back where the focus landed as a title or
// label. Those strings tie the parts together: they pick the starting widget, name the current
// focus and form the expected path, so the titles and labels have to stay distinct.
class InfoRowTest : public UiTest {
protected:
  void SetUp() override {
    window_ = GTK_WINDOW(adw_window_new());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    before_ = gtk_button_new_with_label("before");
    gtk_box_append(GTK_BOX(box), before_);
    list_ = GTK_LIST_BOX(gtk_list_box_new());
    // First a row that only shows a value: with it the list starts.
    add_info("Connection");
    GtkWidget* entry = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(entry), "Seconds");
    gtk_list_box_append(list_, entry);
    // Two info rows in succession, so a move between Seconds and Model has to pass more than one
    // of them.
    add_info("Active model");
    add_info("Services");
    GtkWidget* action = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(action), "Model");
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(action), TRUE);
    gtk_list_box_append(list_, action);
    // The list ends with an info row too: Shift+Tab from the button after it has to pass Engine to
    // land on Model.
    add_info("Engine");
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(list_));
    after_ = gtk_button_new_with_label("after");
    gtk_box_append(GTK_BOX(box), after_);
    adw_window_set_content(ADW_WINDOW(window_), box);
    ASSERT_TRUE(present_and_wait(window_));
  }

  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the window is destroyed
    // on that path as well.
    if (window_)
      gtk_window_destroy(window_);
    UiTest::TearDown();
  }

  void add_info(const char* title) {
    GtkWidget* row = info_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), "shown only");
    gtk_list_box_append(list_, row);
  }

  // The row title or button label the focus is in.
  std::string focused() const {
    // The focus may sit on a widget inside a row, such as the text field of the entry row, so the
    // walk climbs the parents until a row or button gives a name.
    for (GtkWidget* widget = gtk_root_get_focus(GTK_ROOT(window_)); widget;
         widget = gtk_widget_get_parent(widget)) {
      if (ADW_IS_PREFERENCES_ROW(widget))
        return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget));
      if (GTK_IS_BUTTON(widget))
        return gtk_button_get_label(GTK_BUTTON(widget));
    }
    return "nothing";
  }

  // Plain pointers that hold no reference: the widgets below belong to the window's tree and are
  // not to be used once TearDown has destroyed it.
  GtkWindow* window_ = nullptr;
  GtkWidget* before_ = nullptr;
  GtkWidget* after_ = nullptr;
  GtkListBox* list_ = nullptr;
};

TEST_F(InfoRowTest, TheKeyboardPassesItByAndReachesEveryRowBehindIt) {
  const auto tab = [this](GtkDirectionType direction) {
    return [this, direction] { g_signal_emit_by_name(window_, "move-focus", direction); };
  };
  // The list box's cursor keys.
  const auto cursor = [this](int lines) {
    // Captured by value, since the returned closure runs long after this call's parameter is gone.
    return [this, lines] {
      g_signal_emit_by_name(list_, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, lines, FALSE, FALSE);
    };
  };
  const struct {
    const char* name;
    const char* start; // "before", "after" or a row's title
    std::function<void()> press;
    std::vector<std::string> reached;
  } cases[] = {
      {"Tab", "before", tab(GTK_DIR_TAB_FORWARD), {"Seconds", "Model", "after"}},
      {"Shift+Tab", "after", tab(GTK_DIR_TAB_BACKWARD), {"Model", "Seconds", "before"}},
      {"Up", "Model", cursor(-1), {"Seconds", "Seconds"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A std::string, so that the comparisons below compare text and not pointers.
    const std::string start = c.start;
    if (start == "before" || start == "after") {
      gtk_widget_grab_focus(start == "before" ? before_ : after_);
    } else {
      for (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list_)); row;
           row = gtk_widget_get_next_sibling(row))
        if (start == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)))
          gtk_widget_grab_focus(row);
    }
    // Stops here if the start did not take the focus, as the path read afterwards would mean
    // nothing.
    ASSERT_EQ(focused(), start);
    std::vector<std::string> reached;
    // One press for each expected stop. Up from Model gives Seconds, and the second press must
    // stay there, because only the info row Connection lies above.
    for (std::size_t i = 0; i < c.reached.size(); ++i) {
      c.press();
      settle();
      reached.push_back(focused());
    }
    EXPECT_THAT(reached, ElementsAreArray(c.reached));
  }
}

} // namespace
} // namespace vesk::test
