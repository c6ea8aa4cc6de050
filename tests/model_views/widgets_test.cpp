// The install control and the language widgets in plain windows: what each
// state shows, how the popover lays out its languages, and what labels,
// tooltips and assistive technologies read.
#include "accessibility.hpp"
#include "model_views/install_control.hpp"
#include "ui/language_widgets.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <string_view>

namespace vesk::test {
namespace {

using namespace std::string_view_literals;

// Builds the install control and the language widgets without a controller or a backend and reads
// their state back through GTK. Widgets start with a floating reference, so a test that gives its
// widget no parent sinks that reference and drops it at the end. The test of the language button
// uses a presented window instead, because it opens the popover. Small helpers turn a popover's
// grid and a label's Pango attributes into plain values that can be compared.
class WidgetsTest : public UiTest {};

// One control goes through the cases in turn, so each state also has to undo the one before it. A
// fresh control per case would miss a button or a spinner left visible.
TEST_F(WidgetsTest, InstallControlShowsOneStateAtATime) {
  InstallControl* control = install_control_new();
  // Takes ownership of the floating reference. There is no parent to hold the control, and the
  // unref at the end destroys it.
  g_object_ref_sink(control);
  // At most one of the three is set in a case. With none set the control shows nothing, which is a
  // valid state of its own.
  const struct {
    std::optional<std::string_view> label;
    std::optional<std::string_view> progress;
    bool installed;
  } cases[] = {
      {"Install", std::nullopt, false},
      {std::nullopt, "Installing 40%", false},
      {std::nullopt, std::nullopt, true},
      {std::nullopt, std::nullopt, false}, // a chooser row without an install
      {"Install", std::nullopt, false},    // and back to the offer
  };
  for (const auto& c : cases) {
    // The trace leaves out `installed`, so the installed case and the empty one both read "- -".
    SCOPED_TRACE(std::string(c.label.value_or("-")) + " " + std::string(c.progress.value_or("-")));
    set_install_control_state(control, c.label, c.progress, c.installed);
    GtkButton* button = install_control_get_button(control);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(button)), c.label.has_value());
    if (c.label) {
      EXPECT_EQ(gtk_button_get_label(button), *c.label);
    }
    GtkSpinner* spinner = install_control_get_spinner(control);
    // The spinner's own visible flag says nothing about a hidden parent, so the test asks the
    // parent, which is what gets shown and hidden.
    EXPECT_EQ(gtk_widget_get_visible(gtk_widget_get_parent(GTK_WIDGET(spinner))),
              c.progress.has_value());
    // Checked apart from visibility, since hiding the parent does not change the spinner's
    // spinning property.
    EXPECT_EQ(gtk_spinner_get_spinning(spinner), c.progress.has_value());
    if (c.progress) {
      EXPECT_EQ(gtk_label_get_text(install_control_get_progress(control)), *c.progress);
    }
    EXPECT_EQ(gtk_widget_get_visible(install_control_get_installed(control)), c.installed);
  }
  EXPECT_THAT(label_texts(install_control_get_installed(control)),
              ::testing::ElementsAre("Installed"));
  g_object_unref(control);
}

TEST_F(WidgetsTest, AnInstallOfferNamesItsModelForAssistiveTechnology) {
  InstallControl* control = install_control_new();
  g_object_ref_sink(control);
  // Starts from a running install, so that the checks below show the offer replacing the progress
  // and stopping the spinner.
  set_install_control_state(control, std::nullopt, "Installing…", false);
  show_install_offer(control, "Install", "Install Whisper");
  GtkWidget* button = GTK_WIDGET(install_control_get_button(control));
  EXPECT_TRUE(gtk_widget_get_visible(button));
  EXPECT_FALSE(gtk_spinner_get_spinning(install_control_get_spinner(control)));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Install");
  // The visible label stays "Install" for any model; the accessible label adds the model's name,
  // so that equal buttons can be told apart without seeing their rows.
  EXPECT_TRUE(has_accessible_text(button, GTK_ACCESSIBLE_PROPERTY_LABEL, "Install Whisper"));
  g_object_unref(control);
}

// A list of the first `count` languages of the name table, none the user's.
LanguageList list_of(std::size_t count) {
  LanguageList list;
  // `count` must not exceed the length of the name table.
  for (const LanguageName& row : language_name_table().first(count))
    list.all.push_back({row.code, row.name});
  return list;
}

struct GridCell {
  std::string text;
  int column;
  int row;
};

// Returns the cells in the order of the grid's children, with the place the grid gives each. The
// layout test relies on that order being the order of the languages. A popover without a grid
// gives an empty list, which the callers' size checks catch.
std::vector<GridCell> grid_cells(GtkPopover* popover) {
  GtkWidget* grid = find_widget(GTK_WIDGET(popover), [](GtkWidget* w) { return GTK_IS_GRID(w); });
  std::vector<GridCell> cells;
  if (!grid)
    return cells;
  for (GtkWidget* child = gtk_widget_get_first_child(grid); child;
       child = gtk_widget_get_next_sibling(child)) {
    int column = 0, row = 0;
    // The null pointers skip the width and height of the cell, which the tests do not need.
    gtk_grid_query_child(GTK_GRID(grid), child, &column, &row, nullptr, nullptr);
    cells.push_back({gtk_label_get_text(GTK_LABEL(child)), column, row});
  }
  return cells;
}

TEST_F(WidgetsTest, ThePopoverFillsItsColumnsTopToBottom) {
  // Each entry is a count with the columns and rows expected for it. The counts sit on both sides
  // of the steps: 8 fit one column and 9 take two, 30 fit two and 31 take three. The rows are the
  // count divided by the columns, rounded up, so 9 in two columns gives 5 and 31 in three gives
  // 11.
  const std::tuple<std::size_t, int, int> cases[] = {
      {1, 1, 1}, {8, 1, 8}, {9, 2, 5}, {30, 2, 15}, {31, 3, 11},
  };
  for (const auto& [count, columns, rows] : cases) {
    SCOPED_TRACE(count);
    GtkPopover* popover = build_language_popover(list_of(count));
    g_object_ref_sink(popover);
    const std::vector<GridCell> cells = grid_cells(popover);
    ASSERT_EQ(cells.size(), count);
    int max_column = 0, max_row = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Column by column, the index divided by the rows gives the column and the remainder the
      // row. Of 9 languages in 5 rows, index 5 starts the second column: 5 / 5 = 1 and 5 % 5 = 0.
      EXPECT_EQ(cells[i].column, static_cast<int>(i) / rows);
      EXPECT_EQ(cells[i].row, static_cast<int>(i) % rows);
      max_column = std::max(max_column, cells[i].column);
      max_row = std::max(max_row, cells[i].row);
    }
    EXPECT_EQ(max_column + 1, columns);
    EXPECT_EQ(max_row + 1, std::min<int>(rows, static_cast<int>(count)));
    g_object_unref(popover);
  }
}

TEST_F(WidgetsTest, ThePopoverHighlightsTheUsersLanguage) {
  GtkPopover* popover = build_language_popover(family_language_list(ModelFamily::Whisper, "fr"sv));
  g_object_ref_sink(popover);
  const std::vector<GridCell> cells = grid_cells(popover);
  ASSERT_EQ(cells.size(), 99u);
  // The user's language is moved to the front of the list, ahead of the sorted names.
  EXPECT_EQ(cells.front().text, "Français");
  // 99 languages fill three columns of 33, so the last one, index 98, lands in column 98 / 33 = 2
  // and row 98 % 33 = 32.
  EXPECT_EQ(cells.back().column, 2);
  EXPECT_EQ(cells.back().row, 32);
  GtkWidget* grid = find_widget(GTK_WIDGET(popover), [](GtkWidget* w) { return GTK_IS_GRID(w); });
  EXPECT_TRUE(gtk_widget_has_css_class(grid, "language-columns"));
  EXPECT_TRUE(gtk_grid_get_row_homogeneous(GTK_GRID(grid)));
  GtkWidget* first = gtk_widget_get_first_child(grid);
  EXPECT_TRUE(gtk_widget_has_css_class(first, "heading"));
  EXPECT_TRUE(gtk_widget_has_css_class(first, "accent"));
  EXPECT_TRUE(has_accessible_text(first, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Your language"));
  GtkWidget* second = gtk_widget_get_next_sibling(first);
  EXPECT_FALSE(gtk_widget_has_css_class(second, "accent"));
  // The description has to be absent and not just different, so that assistive technology
  // announces the user's language alone.
  EXPECT_FALSE(has_accessible_property(second, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
  // The count heading comes first, outside the grid.
  EXPECT_EQ(label_texts(GTK_WIDGET(popover)).front(), "99 languages");
  auto* scrolled = GTK_SCROLLED_WINDOW(
      find_widget(GTK_WIDGET(popover), [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); }));
  ASSERT_TRUE(scrolled);
  EXPECT_EQ(gtk_scrolled_window_get_max_content_height(scrolled), 320);
  // Together with the maximum height this lets a short list take its natural height and makes a
  // longer one scroll at 320.
  EXPECT_TRUE(gtk_scrolled_window_get_propagate_natural_height(scrolled));
  g_object_unref(popover);

  // Without the user's language nothing is highlighted.
  popover = build_language_popover(family_language_list(ModelFamily::Parakeet, "ja"sv));
  g_object_ref_sink(popover);
  grid = find_widget(GTK_WIDGET(popover), [](GtkWidget* w) { return GTK_IS_GRID(w); });
  EXPECT_FALSE(gtk_widget_has_css_class(gtk_widget_get_first_child(grid), "accent"));
  g_object_unref(popover);
}

// `start` and `end` are byte offsets into the label's UTF-8 text, as Pango counts them, not
// character positions. The defaulted comparison lets whole vectors be compared.
struct LanguageAttribute {
  std::string language;
  guint start;
  guint end;
  bool operator==(const LanguageAttribute&) const = default;
};

std::vector<LanguageAttribute> language_attributes(GtkLabel* label) {
  std::vector<LanguageAttribute> out;
  // The label keeps ownership of this list, so it is not released here; it is null when the label
  // has no attributes.
  PangoAttrList* list = gtk_label_get_attributes(label);
  if (!list)
    return out;
  // Unlike the list above, this one belongs to the caller and holds copies, so each attribute is
  // destroyed in the loop and the list itself is freed after it.
  GSList* attributes = pango_attr_list_get_attributes(list);
  for (GSList* item = attributes; item; item = item->next) {
    auto* attribute = static_cast<PangoAttribute*>(item->data);
    // Attributes of other kinds are left out of the result but still have to be destroyed below.
    if (attribute->klass->type == PANGO_ATTR_LANGUAGE)
      out.push_back(
          {pango_language_to_string(reinterpret_cast<PangoAttrLanguage*>(attribute)->value),
           attribute->start_index, attribute->end_index});
    pango_attribute_destroy(attribute);
  }
  g_slist_free(attributes);
  return out;
}

TEST_F(WidgetsTest, LabelsGiveNonLatinNamesTheirOwnLanguage) {
  // Starts with markup on, so that the check below shows set_label_language_text() switching it
  // off. Left on, a name containing markup characters would be parsed.
  GtkLabel* label = GTK_LABEL(g_object_ref_sink(gtk_label_new("<b>old</b>")));
  gtk_label_set_use_markup(label, TRUE);
  set_label_language_text(label, best_for_text(ModelFamily::FunAsr, "yue"sv));
  EXPECT_STREQ(gtk_label_get_text(label), "Best for 粵語");
  EXPECT_FALSE(gtk_label_get_use_markup(label));
  // "Best for " takes 9 bytes, and the two characters after it take 3 bytes each in UTF-8, so the
  // attribute runs from 9 to 15.
  EXPECT_EQ(language_attributes(label), (std::vector<LanguageAttribute>{{"zh-hk", 9, 15}}));

  set_label_language_text(label,
                          language_summary(family_language_list(ModelFamily::FunAsr, "yue"sv)));
  // The first name covers bytes 0 to 6, the comma and the space take two, and the second name runs
  // from 8 to 14.
  EXPECT_EQ(language_attributes(label),
            (std::vector<LanguageAttribute>{{"zh-hk", 0, 6}, {"zh", 8, 14}}));

  // Latin names keep the label's own language; the old attributes go.
  set_label_language_text(label, best_for_text(ModelFamily::Parakeet, "de"sv));
  EXPECT_STREQ(gtk_label_get_text(label), "Best for Deutsch");
  EXPECT_TRUE(language_attributes(label).empty());
  g_object_unref(label);
}

TEST_F(WidgetsTest, TheLanguageButtonBuildsItsPopoverForTheCodeAtOpening) {
  // A toplevel is owned by GTK until gtk_window_destroy(), which also releases the button inside
  // it. That is why nothing is sunk or unreferenced in this test.
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  std::optional<std::string> code;
  int asked = 0;
  // The lambda captures by reference, so assigning `code` later changes what the button is told at
  // its next opening.
  GtkMenuButton* button = build_language_button(ModelFamily::Parakeet, [&] {
    ++asked;
    return code;
  });
  gtk_window_set_child(window, GTK_WIDGET(button));
  ASSERT_TRUE(present_and_wait(window));

  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(button), "flat"));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(button), "circular"));
  EXPECT_TRUE(
      has_accessible_text(GTK_WIDGET(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Languages"));
  // A tooltip becomes the description on GTK 4.8; the button's stays.
  set_language_tooltip(GTK_WIDGET(button), ModelFamily::Parakeet, std::nullopt);
  EXPECT_TRUE(
      has_accessible_text(GTK_WIDGET(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Languages"));
  GtkWidget* image = find_widget(GTK_WIDGET(button), [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
  ASSERT_TRUE(image);
  GIcon* icon = gtk_image_get_gicon(GTK_IMAGE(image));
  ASSERT_TRUE(G_IS_THEMED_ICON(icon));
  const char* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
  // The array of names ends with a null, so both entries are checked before they are compared as
  // strings. GTK tries the names in order, which makes the second the fallback.
  ASSERT_TRUE(names[0] && names[1]);
  EXPECT_STREQ(names[0], "info-outline-symbolic");
  EXPECT_STREQ(names[1], "dialog-information-symbolic");
  // Building and presenting the button must not ask for the code, since the user's language may
  // change before the popover is opened.
  EXPECT_EQ(asked, 0);

  // Fetches the popover from the button at each call, because an opening can put a new one in
  // place of the last.
  const auto first_language = [&] {
    GtkPopover* popover = gtk_menu_button_get_popover(button);
    std::vector<GridCell> cells = popover ? grid_cells(popover) : std::vector<GridCell>{};
    return cells.empty() ? std::string() : cells.front().text;
  };
  gtk_menu_button_popup(button);
  settle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(first_language(), "Čeština"); // no user language: sorted, Č among the C's
  gtk_menu_button_popdown(button);
  settle();

  code = "de";
  gtk_menu_button_popup(button);
  settle();
  // The second opening asks once more and does not reuse the first answer, so the new code takes
  // effect without rebuilding the button.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(first_language(), "Deutsch");
  gtk_menu_button_popdown(button);
  gtk_window_destroy(window);
}

TEST_F(WidgetsTest, TheLanguageTooltipMarksUpEachNameInItsScript) {
  GtkWidget* button = GTK_WIDGET(g_object_ref_sink(gtk_button_new()));
  set_language_tooltip(button, ModelFamily::FunAsr, "yue"sv);
  // Two names are written out and the rest are counted, so "+3" stands for the remaining languages
  // of a list of five. Whisper's 99 give "+97" below.
  EXPECT_STREQ(gtk_widget_get_tooltip_markup(button),
               "<span lang=\"zh-hk\">粵語</span>, <span lang=\"zh\">中文</span> +3");
  // The accessible label carries the same text without the span tags, which would otherwise be
  // read out as text.
  EXPECT_TRUE(has_accessible_text(button, GTK_ACCESSIBLE_PROPERTY_LABEL, "粵語, 中文 +3"));
  // Reuses the button, so the second call has to replace both the markup and the accessible label
  // of the first.
  set_language_tooltip(button, ModelFamily::Whisper, std::nullopt);
  EXPECT_STREQ(gtk_widget_get_tooltip_markup(button), "English, <span lang=\"zh\">中文</span> +97");
  EXPECT_TRUE(has_accessible_text(button, GTK_ACCESSIBLE_PROPERTY_LABEL, "English, 中文 +97"));
  g_object_unref(button);
}

TEST_F(WidgetsTest, ThePillReadsRecommended) {
  GtkLabel* pill = GTK_LABEL(g_object_ref_sink(build_recommended_pill()));
  EXPECT_STREQ(gtk_label_get_text(pill), "Recommended");
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(pill), "recommended-pill"));
  // Centred so that the pill keeps its own height and is not stretched to that of the row around
  // it.
  EXPECT_EQ(gtk_widget_get_valign(GTK_WIDGET(pill)), GTK_ALIGN_CENTER);
  g_object_unref(pill);
}

} // namespace
} // namespace vesk::test
