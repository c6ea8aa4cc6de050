// Action rows that fit their width: suffixes beside the title while every
// word of it stays whole and it is not squeezed into a column, under it at
// the row's end otherwise, a badge beside the title or above it, and the
// narrow layout's width as the row's minimum; an entry row's title wrapped
// instead of cut.
#include "ui/row_layout.hpp"

#include "layout_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <string>
#include <utility>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

class RowLayoutTest : public UiTest {
protected:
  // A focused entry's blinking cursor would keep every frame coming.
  RowLayoutTest() { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr); }
  ~RowLayoutTest() override {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, nullptr);
  }

  // `row` alone in a boxed list in a presented window.
  void show(GtkWidget* row) {
    GtkWidget* list = gtk_list_box_new();
    gtk_widget_add_css_class(list, "boxed-list");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_list_box_append(GTK_LIST_BOX(list), row);
    gtk_widget_set_valign(list, GTK_ALIGN_START);
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 600, 300);
    gtk_window_set_child(window_, list);
    ASSERT_TRUE(present_and_wait(window_));
  }

  void resize(int width) {
    gtk_window_set_default_size(window_, width, 300);
    settle();
    ASSERT_EQ(gtk_widget_get_width(GTK_WIDGET(window_)), width);
  }

  graphene_rect_t bounds(GtkWidget* widget) const {
    graphene_rect_t rect{};
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, GTK_WIDGET(window_), &rect));
    return rect;
  }

  static GtkWidget* title_of(GtkWidget* row) {
    return find_widget(
        row, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "title"); });
  }

  GtkWindow* window_ = nullptr;
};

// A row with a badge and a suffix, from wide to narrow: all beside the
// title where the row has its natural width; the badge above the title and
// the suffix under it, at the row's end, at the narrowest the row can be
// (its minimum, narrower than the title's widest word beside the suffix);
// and at every width between, no word broken and no label cut.
TEST_F(RowLayoutTest, SuffixesGoUnderAndBadgesAboveOnlyWhereTheTitleWouldBreak) {
  AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Parakeet multilingual");
  adw_action_row_set_subtitle(row, "Fast and accurate in twenty-five languages");
  GtkWidget* suffix = gtk_button_new_with_label("25 languages");
  gtk_widget_set_valign(suffix, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(row, suffix);
  GtkWidget* badge = gtk_label_new("Best for English");
  add_row_badge(row, badge);
  ASSERT_NO_FATAL_FAILURE(show(GTK_WIDGET(row)));
  GtkWidget* title = title_of(GTK_WIDGET(row));
  ASSERT_NE(title, nullptr);
  const auto widths = [](GtkWidget* widget) {
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                       nullptr);
    return std::pair{minimum, natural};
  };
  const auto [row_minimum, row_natural] = widths(GTK_WIDGET(row));
  EXPECT_LT(row_minimum, widths(title).first + widths(suffix).second)
      << "a narrow window cannot reach the stacked layout";

  const auto expect_layout = [&](bool stacked) {
    const graphene_rect_t text = bounds(title);
    const graphene_rect_t pill = bounds(badge);
    const graphene_rect_t button = bounds(suffix);
    if (stacked) {
      EXPECT_LE(pill.origin.y + pill.size.height, text.origin.y) << "the badge is above";
      EXPECT_GE(button.origin.y, text.origin.y + text.size.height) << "the suffix is under";
    } else {
      EXPECT_GE(pill.origin.x, text.origin.x + text.size.width) << "the badge is beside";
      EXPECT_GE(button.origin.x, pill.origin.x + pill.size.width) << "the suffix is beside";
    }
    // Beside or under, the suffix ends where the row's content does.
    const graphene_rect_t header = bounds(gtk_widget_get_parent(badge));
    EXPECT_NEAR(button.origin.x + button.size.width, header.origin.x + header.size.width, 1);
  };
  ASSERT_NO_FATAL_FAILURE(resize(row_natural + 40));
  expect_layout(false);
  ASSERT_NO_FATAL_FAILURE(resize(row_minimum));
  expect_layout(true);
  for (int width = row_minimum; width <= row_natural + 40; width += 9) {
    ASSERT_NO_FATAL_FAILURE(resize(width));
    ASSERT_THAT(layout_faults(GTK_WIDGET(window_)), IsEmpty()) << "at " << width << " px";
  }
}

// A long subtitle beside wide controls, at every width from the row's
// narrowest to its natural one: beside them it takes at most a line more
// than the row's whole width would give it (a column of a word or two
// beside "Install" took five), else the controls go under it.
TEST_F(RowLayoutTest, ATextIsNotSqueezedIntoAColumnBesideWideControls) {
  AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Whisper");
  // As the install dialog shows it: no break before the dot or the unit.
  adw_action_row_set_subtitle(row, "Most languages, with uneven accuracy\u00a0·\u00a0up to "
                                   "1.4\u00a0GB");
  GtkWidget* languages = gtk_button_new_from_icon_name("dialog-information-symbolic");
  GtkWidget* install = gtk_button_new_with_label("Install");
  gtk_widget_set_size_request(install, 116, -1);
  for (GtkWidget* suffix : {languages, install}) {
    gtk_widget_set_valign(suffix, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(row, suffix);
  }
  fit_row_to_width(row);
  ASSERT_NO_FATAL_FAILURE(show(GTK_WIDGET(row)));
  GtkLabel* subtitle = GTK_LABEL(find_widget(GTK_WIDGET(row), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "subtitle");
  }));
  ASSERT_NE(subtitle, nullptr);
  GtkWidget* header = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(subtitle)));
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(GTK_WIDGET(row), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                     nullptr);
  for (int width = minimum; width <= natural + 40; width += 7) {
    SCOPED_TRACE(width);
    ASSERT_NO_FATAL_FAILURE(resize(width));
    Ref<PangoLayout> whole = adopt(pango_layout_copy(gtk_label_get_layout(subtitle)));
    pango_layout_set_width(whole, gtk_widget_get_width(header) * PANGO_SCALE);
    EXPECT_LE(pango_layout_get_line_count(gtk_label_get_layout(subtitle)),
              pango_layout_get_line_count(whole) + 1)
        << "the subtitle is " << gtk_widget_get_width(GTK_WIDGET(subtitle))
        << " px wide in a row of " << gtk_widget_get_width(header) << " px";
    EXPECT_THAT(layout_faults(GTK_WIDGET(window_)), IsEmpty());
  }
}

// An entry row's title, empty or over its text, wraps between words at a
// narrow width instead of being cut with an ellipsis.
TEST_F(RowLayoutTest, AnEntryRowsTitleWrapsInsteadOfBeingCut) {
  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Spoken language for dictation");
  wrap_entry_row_title(ADW_ENTRY_ROW(row));
  ASSERT_NO_FATAL_FAILURE(show(row));
  for (const char* text : {"", "en"}) {
    SCOPED_TRACE(text);
    gtk_editable_set_text(GTK_EDITABLE(row), text);
    ASSERT_NO_FATAL_FAILURE(resize(160));
    EXPECT_THAT(layout_faults(GTK_WIDGET(window_)), IsEmpty());
  }
}

} // namespace
} // namespace vesk::test
