// The layout checks of narrow windows and large text.
#include "layout_checks.hpp"

#include "platform-core/glib_ptr.hpp"
#include "probes/window_driving.hpp"
#include "ui/command_box.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <adwaita.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vesk::test {

namespace {

// The narrowest column the Diagnostics report gives a value: a word of up
// to this many characters fits on a line.
constexpr std::size_t report_value_columns = 18;

// A few words either side of byte `at` of `text`, with "|" where the line
// breaks, for messages.
std::string around(const std::string& text, std::size_t at) {
  const std::size_t from = at > 16 ? at - 16 : 0;
  std::string before = text.substr(from, at - from);
  std::string after = text.substr(at, 16);
  for (std::string* part : {&before, &after})
    for (char& c : *part)
      if (c == '\n')
        c = ' ';
  return "\"" + before + "|" + after + "\"";
}

bool is_size_unit(std::string_view word) {
  for (std::string_view unit : {"B", "kB", "KB", "MB", "GB", "KiB", "MiB", "GiB", "TiB"})
    if (word == unit)
      return true;
  return false;
}

bool is_space_at(std::string_view text, std::size_t at) {
  return text[at] == ' ' || text[at] == '\n';
}

// Whether a line starting at byte `at` of `text` parts a number from its
// unit ("8.0 | GiB"), which a break opportunity at the space allows.
bool parts_a_size(std::string_view text, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && is_space_at(text, before - 1))
    --before;
  if (before == at || before == 0 || !g_ascii_isdigit(text[before - 1]))
    return false;
  std::size_t end = at;
  while (end < text.size() && g_ascii_isalpha(text[end]))
    ++end;
  return is_size_unit(text.substr(at, end - at));
}

// Whether a line starting at byte `at` of `text` starts right after a
// hyphen, a dash or a slash inside a word ("speech-|to-text"), where
// Pango's line breaking allows a break that parts the word.
bool parts_a_joined_word(std::string_view text, std::size_t at) {
  if (at == 0 || is_space_at(text, at - 1) || is_space_at(text, at))
    return false;
  const char* start = text.data();
  const char* joint = g_utf8_find_prev_char(start, start + at);
  if (!joint || joint == start || is_space_at(text, static_cast<std::size_t>(joint - start) - 1))
    return false;
  const gunichar c = g_utf8_get_char(joint);
  return c == '-' || c == 0x2010 || c == 0x2013 || c == '/';
}

// Whether a line starting at byte `at` of `text` splits a word of at most
// `columns` characters after a "-", "/" or "." in it ("6.1.0-18-|amd64"),
// which would fit whole on a line of its own.
bool splits_a_short_word(std::string_view text, std::size_t at, std::size_t columns) {
  if (at == 0 || is_space_at(text, at - 1))
    return false;
  std::size_t start = at;
  while (start > 0 && !is_space_at(text, start - 1))
    --start;
  std::size_t end = at;
  while (end < text.size() && !is_space_at(text, end))
    ++end;
  const std::string word(text.substr(start, end - start));
  return static_cast<std::size_t>(g_utf8_strlen(word.c_str(), -1)) <= columns;
}

// The byte offsets where `layout`'s lines after the first start.
std::vector<std::size_t> line_starts(PangoLayout* layout) {
  std::vector<std::size_t> starts;
  for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
    const auto* line = static_cast<const PangoLayoutLine*>(item->data);
    if (line->start_index > 0)
      starts.push_back(static_cast<std::size_t>(line->start_index));
  }
  return starts;
}

// The places where `layout` starts a line where its text has no break
// opportunity: inside a word or a number (Pango's fall-back to breaking
// between characters, or between a number and its unit held by a no-break
// space), or, in prose, where a hyphenated word is parted at its hyphen.
std::vector<std::string> breaks_inside_words(PangoLayout* layout, const std::string& what,
                                             bool prose) {
  const std::string text = pango_layout_get_text(layout);
  int attr_count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attr_count);
  std::vector<std::string> faults;
  for (const std::size_t at : line_starts(layout)) {
    const glong offset = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + at);
    if (offset < attr_count && !attrs[offset].is_line_break)
      faults.push_back(what + " breaks inside a word at " + around(text, at));
    else if (parts_a_size(text, at))
      faults.push_back(what + " parts a size at " + around(text, at));
    else if (prose && parts_a_joined_word(text, at))
      faults.push_back(what + " parts a hyphenated word at " + around(text, at));
  }
  return faults;
}

// A command breaks between its words, or inside a word before one of its
// own separators ("com.halvaren.Vesk|.Dictation"): nowhere else.
std::vector<std::string> command_breaks(PangoLayout* layout, const std::string& what) {
  const std::string text = pango_layout_get_text(layout);
  std::vector<std::string> faults;
  for (const std::size_t at : line_starts(layout))
    if (!is_space_at(text, at - 1) && text[at] != '.' && text[at] != '/')
      faults.push_back(what + " breaks the command elsewhere than at a separator at " +
                       around(text, at));
  return faults;
}

// The same for a text view's wrapped lines, read from its display lines.
std::vector<std::string> breaks_inside_words(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter iter;
  gtk_text_buffer_get_start_iter(buffer, &iter);
  std::vector<std::string> faults;
  while (gtk_text_view_forward_display_line(view, &iter) && !gtk_text_iter_is_end(&iter)) {
    if (gtk_text_iter_starts_line(&iter))
      continue;
    GtkTextIter start = iter;
    gtk_text_iter_set_line_offset(&start, 0);
    GtkTextIter end = start;
    if (!gtk_text_iter_ends_line(&end))
      gtk_text_iter_forward_to_line_end(&end);
    const GCharPtr line(gtk_text_iter_get_text(&start, &end));
    const int chars = static_cast<int>(g_utf8_strlen(line.get(), -1));
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
    pango_get_log_attrs(line.get(), -1, -1, pango_language_get_default(), attrs.data(), chars + 1);
    const int offset = gtk_text_iter_get_line_offset(&iter);
    const std::string text = line.str();
    const std::size_t at =
        static_cast<std::size_t>(g_utf8_offset_to_pointer(text.c_str(), offset) - text.c_str());
    if (!attrs[static_cast<std::size_t>(offset)].is_line_break)
      faults.push_back("the report breaks inside a word at " + around(text, at));
    else if (parts_a_size(text, at))
      faults.push_back("the report parts a size at " + around(text, at));
    else if (splits_a_short_word(text, at, report_value_columns))
      faults.push_back("the report splits a short word at " + around(text, at));
  }
  return faults;
}

std::string describe(GtkWidget* widget) {
  std::string what =
      std::string(G_OBJECT_TYPE_NAME(widget)) + " " + gtk_widget_get_css_name(widget);
  if (GTK_IS_LABEL(widget))
    what += " \"" + std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\"";
  return what;
}

void check_label(GtkLabel* label, const std::string& what, std::vector<std::string>& faults) {
  GtkWidget* widget = GTK_WIDGET(label);
  PangoLayout* layout = gtk_label_get_layout(label);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  if (pango_layout_is_ellipsized(layout))
    faults.push_back(what + " is cut short to " + std::to_string(gtk_widget_get_width(widget)) +
                     " px");
  GtkWidget* command = gtk_widget_get_ancestor(widget, VESK_TYPE_COMMAND_BOX);
  if (command) {
    // The command's scroller: every line in view, nothing out of sight.
    GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    GtkAdjustment* sideways =
        scroller ? gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)) : nullptr;
    if (logical.width > (scroller ? gtk_widget_get_width(scroller) : 0) + 1 ||
        (sideways && gtk_adjustment_get_upper(sideways) > gtk_adjustment_get_page_size(sideways)))
      faults.push_back(what + " scrolls: " + std::to_string(logical.width) + " px in " +
                       std::to_string(scroller ? gtk_widget_get_width(scroller) : 0));
    for (std::string& fault : command_breaks(layout, what))
      faults.push_back(std::move(fault));
    return;
  }
  if (!pango_layout_is_ellipsized(layout) && logical.width > gtk_widget_get_width(widget) + 1)
    faults.push_back(what + " needs " + std::to_string(logical.width) + " px and has " +
                     std::to_string(gtk_widget_get_width(widget)));
  // A report in monospace (a failure's details) breaks its paths and
  // names at their slashes and hyphens where a line cannot hold them.
  const bool prose = !gtk_widget_has_css_class(widget, "monospace");
  for (std::string& fault : breaks_inside_words(layout, what, prose))
    faults.push_back(std::move(fault));
}

} // namespace

TextScale::TextScale(double scale) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_get(settings, "gtk-xft-dpi", &dpi_before_, nullptr);
  g_object_set(settings, "gtk-xft-dpi", static_cast<int>(dpi_at_scale_one * scale), nullptr);
}

TextScale::~TextScale() {
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi_before_, nullptr);
}

std::vector<std::string> layout_faults(GtkWidget* window) {
  std::vector<std::string> faults;
  const int width = gtk_widget_get_width(window);
  for (GtkWidget* widget : find_widgets(window, [&](GtkWidget* w) {
         // A scroll bar's indicator overlays the edge by design.
         return w != window && gtk_widget_get_mapped(w) && gtk_widget_get_child_visible(w) &&
                !gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLBAR);
       })) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, window, &bounds))
      continue;
    const std::string what = describe(widget);
    // A pixel of a border or an outline may stand out.
    if (bounds.origin.x + bounds.size.width > static_cast<float>(width) + 1.5f)
      faults.push_back(what + " reaches " +
                       std::to_string(static_cast<int>(bounds.origin.x + bounds.size.width)) +
                       " px in a window " + std::to_string(width) + " px wide");
    if (GTK_IS_LABEL(widget))
      check_label(GTK_LABEL(widget), what, faults);
    if (GTK_IS_TEXT_VIEW(widget))
      for (std::string& fault : breaks_inside_words(GTK_TEXT_VIEW(widget)))
        faults.push_back(std::move(fault));
  }
  return faults;
}

std::vector<std::string> shown_lines(GtkLabel* label) {
  PangoLayout* layout = gtk_label_get_layout(label);
  const std::string text = pango_layout_get_text(layout);
  std::vector<std::string> lines;
  for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
    const auto* line = static_cast<const PangoLayoutLine*>(item->data);
    lines.push_back(text.substr(static_cast<std::size_t>(line->start_index),
                                static_cast<std::size_t>(line->length)));
  }
  return lines;
}

void shoot_light_and_dark(GtkWidget* widget, const std::string& name) {
  const char* dir = std::getenv("VESK_SHOTS_DIR");
  if (!dir || !*dir)
    return;
  AdwStyleManager* style = adw_style_manager_get_default();
  for (const bool dark : {false, true}) {
    adw_style_manager_set_color_scheme(style, dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                   : ADW_COLOR_SCHEME_FORCE_LIGHT);
    settle();
    EXPECT_TRUE(save_screenshot(widget, std::filesystem::path(dir) /
                                            (name + (dark ? "-dark" : "-light") + ".png")))
        << name;
  }
  adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
  settle();
}

std::string layout_name(int width, double scale) {
  return std::to_string(width) + (scale > 1 ? "-large-text" : "-normal-text");
}

} // namespace vesk::test
