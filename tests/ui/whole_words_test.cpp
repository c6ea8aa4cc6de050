// Labels that wrap between words only: hyphenated words and slashes kept
// whole at every width, the text and the label's own attributes left as
// they are, a new text kept whole too, which labels a page's walk reaches,
// and the header bar's title that wraps instead of being cut.
#include "ui/whole_words.hpp"

#include "layout_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

class WholeWordsTest : public UiTest {
protected:
  // A wrapping label alone in a presented window.
  GtkLabel* show_label(const char* text) {
    label_ = GTK_LABEL(gtk_label_new(text));
    gtk_label_set_wrap(label_, TRUE);
    gtk_label_set_xalign(label_, 0);
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, 400, 200);
    gtk_window_set_child(window_, GTK_WIDGET(label_));
    EXPECT_TRUE(present_and_wait(window_));
    return label_;
  }

  int natural_width() const {
    int natural = 0;
    gtk_widget_measure(GTK_WIDGET(label_), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural,
                       nullptr, nullptr);
    return natural;
  }

  // The label's allow-breaks attributes, as the text they cover.
  std::vector<std::string> unbroken_spans() const {
    std::vector<std::string> spans;
    PangoAttrList* list = gtk_label_get_attributes(label_);
    if (!list)
      return spans;
    const std::string text = gtk_label_get_text(label_);
    GSList* attributes = pango_attr_list_get_attributes(list);
    for (GSList* item = attributes; item; item = item->next) {
      const auto* attribute = static_cast<PangoAttribute*>(item->data);
      if (attribute->klass->type == PANGO_ATTR_ALLOW_BREAKS &&
          !reinterpret_cast<const PangoAttrInt*>(attribute)->value)
        spans.push_back(
            text.substr(attribute->start_index, attribute->end_index - attribute->start_index));
    }
    g_slist_free_full(attributes, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return spans;
  }

  // Whether the label has an attribute of `type` over bytes [start, end).
  bool has_attribute(PangoAttrType type, guint start, guint end) const {
    PangoAttrList* list = gtk_label_get_attributes(label_);
    bool found = false;
    GSList* attributes = list ? pango_attr_list_get_attributes(list) : nullptr;
    for (GSList* item = attributes; item; item = item->next) {
      const auto* attribute = static_cast<PangoAttribute*>(item->data);
      found = found || (attribute->klass->type == type && attribute->start_index == start &&
                        attribute->end_index == end);
    }
    g_slist_free_full(attributes, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return found;
  }

  GtkLabel* label_ = nullptr;
  GtkWindow* window_ = nullptr;
};

// From the widest word's width to one line, a pixel at a time: no line of
// the label's text starts inside a word or after the hyphen or slash of
// one; the label shown at a few of those widths has no fault; and the text
// is the one given, with nothing put into it.
TEST_F(WholeWordsTest, NoWidthBreaksAWordOrAHyphenatedWord) {
  const char* const texts[] = {
      "Dictation requires the optimal speech-to-text model for your computer.",
      "Installing the speech-to-text model failed",
      "Turn use-vad on and/or off for two-thirds of a minute",
      "Super + O is reserved for “Toggle automatic screen orientation”. Press a different "
      "shortcut.",
      "Recognizes punctuation, capitalization and ninety-nine languages",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    show_label(text);
    keep_words_whole(label_);
    int minimum = 0;
    gtk_widget_measure(GTK_WIDGET(label_), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr,
                       nullptr, nullptr);
    const int natural = natural_width();
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(label_));
    for (int width = minimum; width <= natural; ++width) {
      pango_layout_set_width(layout, width * PANGO_SCALE);
      for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
        const int start = static_cast<const PangoLayoutLine*>(item->data)->start_index;
        ASSERT_TRUE(start == 0 || text[start - 1] == ' ')
            << "at " << width << " px a line starts at \"" << text + start << "\"";
      }
    }
    g_object_unref(layout);
    for (const int width : {minimum, (minimum + natural) / 2, natural}) {
      gtk_window_set_default_size(window_, width, 200);
      settle();
      EXPECT_THAT(layout_faults(GTK_WIDGET(window_)), IsEmpty()) << "at " << width << " px";
    }
    EXPECT_STREQ(gtk_label_get_text(label_), text);
    EXPECT_EQ(gtk_label_get_wrap_mode(label_), PANGO_WRAP_WORD);
    gtk_window_destroy(window_);
  }
}

// The label's own attributes stay; the allow-breaks follow the text and the
// attributes as they change, and calling it again adds nothing.
TEST_F(WholeWordsTest, TheLabelsAttributesStayAndANewTextIsKeptWholeToo) {
  show_label("Use speech-to-text here");
  PangoAttrList* own = pango_attr_list_new();
  PangoAttribute* bold = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
  bold->start_index = 0;
  bold->end_index = 3;
  pango_attr_list_insert(own, bold);
  gtk_label_set_attributes(label_, own);
  pango_attr_list_unref(own);
  keep_words_whole(label_);
  keep_words_whole(label_);
  EXPECT_THAT(unbroken_spans(), ::testing::ElementsAre("speech-to-text"));
  EXPECT_TRUE(has_attribute(PANGO_ATTR_WEIGHT, 0, 3));

  gtk_label_set_label(label_, "Both and/or neither: ninety-nine");
  EXPECT_THAT(unbroken_spans(), ::testing::ElementsAre("and/or", "ninety-nine"));
  EXPECT_TRUE(has_attribute(PANGO_ATTR_WEIGHT, 0, 3));

  // New attributes of the label's own: theirs, and the words still whole.
  PangoAttrList* other = pango_attr_list_new();
  PangoAttribute* scale = pango_attr_scale_new(1.2);
  scale->start_index = 5;
  scale->end_index = 8;
  pango_attr_list_insert(other, scale);
  gtk_label_set_attributes(label_, other);
  pango_attr_list_unref(other);
  EXPECT_THAT(unbroken_spans(), ::testing::ElementsAre("and/or", "ninety-nine"));
  EXPECT_TRUE(has_attribute(PANGO_ATTR_SCALE, 5, 8));
  EXPECT_FALSE(has_attribute(PANGO_ATTR_WEIGHT, 0, 3));

  // A lone hyphen or slash between spaces, or at a word's end, joins nothing.
  gtk_label_set_label(label_, "a - b / c d- /e");
  EXPECT_THAT(unbroken_spans(), IsEmpty());
}

// The walk reaches the wrapping labels under a widget, the widget itself
// included, and leaves one-line labels and those in monospace (commands,
// which break by rules of their own) as they were.
TEST_F(WholeWordsTest, TheWalkReachesWrappingLabelsButNotMonospaceOrOneLineOnes) {
  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(root);
  const auto add = [&](GtkWidget* parent, bool wrap) {
    GtkWidget* label = gtk_label_new("speech-to-text");
    gtk_label_set_wrap(GTK_LABEL(label), wrap);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_box_append(GTK_BOX(parent), label);
    return GTK_LABEL(label);
  };
  GtkLabel* wrapping = add(root, true);
  GtkLabel* one_line = add(root, false);
  GtkWidget* command = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(command, "monospace");
  gtk_box_append(GTK_BOX(root), command);
  GtkLabel* monospace = add(command, true);
  keep_words_whole_under(root);
  EXPECT_EQ(gtk_label_get_wrap_mode(wrapping), PANGO_WRAP_WORD);
  EXPECT_EQ(gtk_label_get_wrap_mode(one_line), PANGO_WRAP_WORD_CHAR);
  EXPECT_EQ(gtk_label_get_wrap_mode(monospace), PANGO_WRAP_WORD_CHAR);

  GtkWidget* alone = gtk_label_new("a label");
  g_object_ref_sink(alone);
  gtk_label_set_wrap(GTK_LABEL(alone), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(alone), PANGO_WRAP_CHAR);
  keep_words_whole_under(alone);
  EXPECT_EQ(gtk_label_get_wrap_mode(GTK_LABEL(alone)), PANGO_WRAP_WORD);
  g_object_unref(alone);
  g_object_unref(root);
}

// The header bar's title: the window's title on one line where the bar has
// room (not two short lines), wrapped where it has not, never ellipsized,
// and following the window's title.
TEST_F(WholeWordsTest, TheWindowTitleTakesOneLineWhereItFitsAndWrapsWhereNot) {
  GtkWindow* window = GTK_WINDOW(adw_window_new());
  gtk_window_set_title(window, "Vesk Settings");
  GtkWidget* bar = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar), wrapped_window_title_new(window));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), bar);
  adw_window_set_content(ADW_WINDOW(window), box);
  gtk_window_set_default_size(window, 360, 200);
  ASSERT_TRUE(present_and_wait(window));
  GtkLabel* title = GTK_LABEL(find_widget(
      bar, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "title"); }));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(shown_lines(title), (std::vector<std::string>{"Vesk Settings"}));

  gtk_window_set_title(window, "Vesk Settings for the dictation of a long window title here");
  settle();
  EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(title)), 1);
  EXPECT_THAT(layout_faults(GTK_WIDGET(window)), IsEmpty());
  gtk_window_destroy(window);
}

} // namespace
} // namespace vesk::test
