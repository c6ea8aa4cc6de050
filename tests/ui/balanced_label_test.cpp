// BalancedLabel: the narrowed, centred allocation of its inner label and the
// "label" property.
#include "ui/balanced_label.hpp"
#include "ui_test_support.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::test {
namespace {

class BalancedLabelTest : public UiTest {
protected:
  // A label filling a presented window of the given width.
  BalancedLabel* show_label(const char* text, int window_width = 480) {
    label_ = VESK_BALANCED_LABEL(balanced_label_new(text));
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, window_width, 300);
    gtk_window_set_child(window, GTK_WIDGET(label_));
    EXPECT_TRUE(present_and_wait(window));
    return label_;
  }

  int outer_width() const { return gtk_widget_get_width(GTK_WIDGET(label_)); }
  GtkWidget* inner() const { return GTK_WIDGET(balanced_label_get_inner(label_)); }
  int inner_width() const { return gtk_widget_get_width(inner()); }
  double inner_x() const {
    double x = 0, y = 0;
    gtk_widget_translate_coordinates(inner(), GTK_WIDGET(label_), 0, 0, &x, &y);
    return x;
  }
  int natural_height_at(int width) const {
    int natural = 0;
    gtk_widget_measure(inner(), GTK_ORIENTATION_VERTICAL, width, nullptr, &natural, nullptr,
                       nullptr);
    return natural;
  }
  // Pixel widths of the lines of the label's layout as allocated.
  std::vector<int> line_widths() const {
    std::vector<int> widths;
    PangoLayout* layout = gtk_label_get_layout(balanced_label_get_inner(label_));
    for (int i = 0; i < pango_layout_get_line_count(layout); ++i) {
      PangoRectangle logical;
      pango_layout_line_get_pixel_extents(pango_layout_get_line_readonly(layout, i), nullptr,
                                          &logical);
      widths.push_back(logical.width);
    }
    return widths;
  }
  int text_width(const std::string& text) const {
    auto layout = adopt(gtk_widget_create_pango_layout(inner(), text.c_str()));
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    return width;
  }

  BalancedLabel* label_ = nullptr;
};

TEST_F(BalancedLabelTest, OneLineTextShrinksToItsWidthAndStaysCentred) {
  show_label("Set up Dictation");
  const int width = outer_width();
  int natural = 0;
  gtk_widget_measure(inner(), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
  ASSERT_LT(natural, width);
  EXPECT_NEAR(inner_width(), natural, 1);
  EXPECT_EQ(line_widths().size(), 1u);
  EXPECT_DOUBLE_EQ(inner_x(), (width - inner_width()) * 0.5);
}

TEST_F(BalancedLabelTest, TwoLineTextComesOutBalanced) {
  show_label("");
  const int width = outer_width();
  // Words until the text is a quarter longer than the width: at full width
  // it would take one full line and a short second one.
  std::string text;
  for (int i = 0; text_width(text) < width * 5 / 4; ++i)
    text += (i ? " " : "") + std::string(i % 2 ? "words" : "short");
  balanced_label_set_label(label_, text.c_str());
  settle();

  const auto lines = line_widths();
  ASSERT_EQ(lines.size(), 2u) << text;
  const int shorter = std::min(lines[0], lines[1]);
  const int longer = std::max(lines[0], lines[1]);
  EXPECT_GE(shorter * 10, longer * 7) << "lines of " << lines[0] << " and " << lines[1] << " px";
  EXPECT_LT(inner_width(), width * 3 / 4);
  // The narrowest width for two lines: one pixel less needs a third.
  EXPECT_GT(natural_height_at(inner_width() - 1), natural_height_at(inner_width()));
  EXPECT_DOUBLE_EQ(inner_x(), (width - inner_width()) * 0.5);
}

TEST_F(BalancedLabelTest, EmptyLabelIsOnePixelWideAndCentred) {
  show_label(nullptr);
  const int width = outer_width();
  EXPECT_EQ(inner_width(), 1);
  EXPECT_DOUBLE_EQ(inner_x(), (width - 1) * 0.5);
}

TEST_F(BalancedLabelTest, TextWiderThanAnyLineGetsTheFullWidth) {
  // A single word longer than the window: the minimum width is the full
  // width, so nothing is narrowed or moved.
  show_label("Supercalifragilisticexpialidocious-and-then-some-more-characters", 120);
  EXPECT_EQ(inner_width(), outer_width());
  EXPECT_DOUBLE_EQ(inner_x(), 0.0);
}

TEST_F(BalancedLabelTest, LabelPropertyIsPlainTextAndNotifiesOnChange) {
  auto* label = VESK_BALANCED_LABEL(g_object_ref_sink(balanced_label_new("<b>bold</b> & co")));
  const NotifyCount notified(label, "label");
  EXPECT_STREQ(gtk_label_get_text(balanced_label_get_inner(label)), "<b>bold</b> & co");
  EXPECT_FALSE(gtk_label_get_use_markup(balanced_label_get_inner(label)));
  EXPECT_TRUE(gtk_label_get_wrap(balanced_label_get_inner(label)));
  EXPECT_EQ(gtk_label_get_justify(balanced_label_get_inner(label)), GTK_JUSTIFY_CENTER);

  g_object_set(label, "label", "<b>bold</b> & co", nullptr);
  EXPECT_EQ(notified.count(), 0);
  g_object_set(label, "label", nullptr, nullptr);
  EXPECT_EQ(notified.count(), 1);
  char* read = nullptr;
  g_object_get(label, "label", &read, nullptr);
  EXPECT_STREQ(read, "");
  g_free(read);
  g_object_set(label, "label", "", nullptr);
  EXPECT_EQ(notified.count(), 1);
  g_object_unref(label);
}

} // namespace
} // namespace vesk::test
