// CommandBox: the command breaks between its words, and a word wider than
// the box at its own separators, however narrow the window; the Copy
// button makes room for the widest word, and Copy puts the command
// unchanged on the clipboard with a toast.
#include "ui/command_box.hpp"
#include "ui/toast_overlay.hpp"

#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;

const std::string command = "gdbus call --session --dest com.halvaren.Vesk.Dictation "
                            "--object-path /com/halvaren/Vesk/Dictation --method "
                            "com.halvaren.Vesk.Dictation.Toggle";

std::vector<std::string> toast_titles(VeskToastOverlay* overlay) {
  std::vector<std::string> titles;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay), is_toast_widget))
    for (const std::string& text : label_texts(toast))
      if (!text.empty())
        titles.push_back(text);
  return titles;
}

class CommandBoxTest : public UiTest {
protected:
  // A box with the command in a toast overlay filling a window `width` px wide.
  CommandBox* show_box(int width) {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window_, width, 300);
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    box_ = command_box_new();
    // As tall as it asks to be, as on the shortcut step.
    gtk_widget_set_valign(GTK_WIDGET(box_), GTK_ALIGN_START);
    command_box_set_command(box_, command.c_str());
    vesk_toast_overlay_set_child(overlay_, GTK_WIDGET(box_));
    gtk_window_set_child(window_, GTK_WIDGET(overlay_));
    EXPECT_TRUE(present_and_wait(window_));
    return box_;
  }
  // The shown lines of the command, as its label's layout breaks them.
  std::vector<std::string> shown_lines() const {
    PangoLayout* layout = gtk_label_get_layout(command_box_get_label(box_));
    const char* text = pango_layout_get_text(layout);
    std::vector<std::string> lines;
    for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
      auto* line = static_cast<PangoLayoutLine*>(item->data);
      lines.emplace_back(text + line->start_index, static_cast<std::size_t>(line->length));
    }
    return lines;
  }

  GtkWindow* window_ = nullptr;
  VeskToastOverlay* overlay_ = nullptr;
  CommandBox* box_ = nullptr;
};

// The width of `text` in `label`'s font.
int text_width(GtkWidget* label, const std::string& text) {
  Ref<PangoLayout> layout = adopt(gtk_widget_create_pango_layout(label, text.c_str()));
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  return width;
}

// From a wide window to one narrower than the command's longest word
// (com.halvaren.Vesk.Dictation.Toggle): the lines break between words, and
// inside a word only where the box cannot hold it whole, before one of its
// dots or slashes. Every line is whole in view (nothing scrolls or is cut
// off under the first), and the text is the command unchanged: nothing is
// put into it to break it.
TEST_F(CommandBoxTest, TheCommandBreaksBetweenItsWordsAndALongWordAtItsSeparators) {
  for (const int width : {900, 480, 360, 200}) {
    SCOPED_TRACE(width);
    show_box(width);
    GtkWidget* label = GTK_WIDGET(command_box_get_label(box_));
    GtkWidget* scroller = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(label))), command);
    const int room = gtk_widget_get_width(label);
    const std::vector<std::string> lines = shown_lines();
    std::string joined;
    for (const std::string& line : lines) {
      if (!joined.empty() && joined.back() != ' ') {
        // Inside a word: before a separator, in a word wider than the box.
        EXPECT_TRUE(line.front() == '.' || line.front() == '/')
            << "a line begins inside a word: " << line;
        const std::size_t start =
            joined.rfind(' ') == std::string::npos ? 0 : joined.rfind(' ') + 1;
        const std::size_t end = command.find(' ', joined.size());
        const std::string word =
            command.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_GT(text_width(label, word), room) << "a word the box holds is broken: " << word;
      }
      joined += line;
    }
    EXPECT_EQ(joined, command);
    int lines_width = 0;
    int lines_height = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &lines_width,
                                &lines_height);
    EXPECT_LE(lines_width, gtk_widget_get_width(scroller));
    GtkAdjustment* sideways = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
    EXPECT_LE(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways));
    EXPECT_GE(gtk_widget_get_height(scroller),
              lines_height + gtk_widget_get_margin_top(label) + gtk_widget_get_margin_bottom(label))
        << lines.size() << " lines";
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window_)), width);
    gtk_window_destroy(window_);
  }
}

// Between the width that holds the widest word beside the Copy button and
// the one that holds it alone, the button goes under the command, and
// every word is in view: nothing scrolls. Wider, it stands beside.
TEST_F(CommandBoxTest, TheCopyButtonMakesRoomForTheWidestWord) {
  show_box(900);
  GtkWidget* label = GTK_WIDGET(command_box_get_label(box_));
  GtkWidget* button = GTK_WIDGET(command_box_get_copy_button(box_));
  int widest_word = 0;
  gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, &widest_word, nullptr, nullptr,
                     nullptr);
  const int button_width = gtk_widget_get_width(button);
  GtkWidget* row = gtk_widget_get_parent(button);
  const int margins = gtk_widget_get_margin_start(row) + gtk_widget_get_margin_end(row);
  gtk_window_destroy(window_);
  const struct {
    const char* what;
    int width;
    bool beside;
  } cases[] = {
      {"room for the word alone", widest_word + margins + 2, false},
      {"room for the word and the button", widest_word + margins + 6 + button_width + 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    show_box(c.width);
    label = GTK_WIDGET(command_box_get_label(box_));
    button = GTK_WIDGET(command_box_get_copy_button(box_));
    GtkWidget* scroller = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
    row = gtk_widget_get_parent(button);
    graphene_rect_t command_bounds;
    graphene_rect_t button_bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(scroller, row, &command_bounds));
    ASSERT_TRUE(gtk_widget_compute_bounds(button, row, &button_bounds));
    if (c.beside)
      EXPECT_GE(button_bounds.origin.x, command_bounds.origin.x + command_bounds.size.width);
    else
      EXPECT_GE(button_bounds.origin.y, command_bounds.origin.y + command_bounds.size.height);
    // Every line whole in view: the widest fits the scroller, which has
    // nothing to scroll.
    int lines_width = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &lines_width, nullptr);
    EXPECT_LE(lines_width, gtk_widget_get_width(scroller));
    GtkAdjustment* sideways = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
    EXPECT_LE(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways));
    std::string joined;
    for (const std::string& line : shown_lines())
      joined += line;
    EXPECT_EQ(joined, command);
    gtk_window_destroy(window_);
  }
}

TEST_F(CommandBoxTest, CopyPutsTheCommandUnchangedOnTheClipboardWithAToast) {
  show_box(480);
  GtkLabel* label = command_box_get_label(box_);
  EXPECT_TRUE(gtk_label_get_selectable(label));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(label), "monospace"));
  g_signal_emit_by_name(command_box_get_copy_button(box_), "clicked");
  EXPECT_EQ(read_clipboard_text(), command);
  settle();
  EXPECT_THAT(toast_titles(overlay_), ElementsAre("Command copied"));
  gtk_window_destroy(window_);
}

} // namespace
} // namespace vesk::test
