// The failure report, "Install more models" and the Diagnostics report laid
// out as a phone's window and a large text scale lay them out: 360 and 900
// pixels wide, at the text scales 1 and 1.5. Each fits its window, and no
// label or report line breaks inside a word or a number. With
// VESK_SHOTS_DIR set, each layout is also written there, light and dark,
// for a person to look at.
#include "backends/language_texts.hpp"
#include "diagnostics/report.hpp"
#include "model_views/install_control.hpp"
#include "model_views/model_installs.hpp"
#include "ui/appearance.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/install_models_dialog.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"
#include "diagnostics_sample.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

// The narrowest column the report gives a value: a word of up to this many
// characters fits on a line.
constexpr std::size_t report_value_columns = 18;

// GtkSettings' gtk-xft-dpi of a text scale of 1 (96 dpi, in 1024ths).
constexpr int dpi_at_scale_one = 96 * 1024;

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

// Whether a line starting at byte `at` of `text` parts a number from its
// unit ("8.0 | GiB"), which a break opportunity at the space allows.
bool parts_a_size(std::string_view text, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\n'))
    --before;
  if (before == at || before == 0 || !g_ascii_isdigit(text[before - 1]))
    return false;
  std::size_t end = at;
  while (end < text.size() && g_ascii_isalpha(text[end]))
    ++end;
  return is_size_unit(text.substr(at, end - at));
}

// Whether a line starting at byte `at` of `text` splits a word of at most
// `columns` characters after a "-", "/" or "." in it ("6.1.0-18-|amd64"),
// which would fit whole on a line of its own.
bool splits_a_short_word(std::string_view text, std::size_t at, std::size_t columns) {
  if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n')
    return false;
  std::size_t start = at;
  while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\n')
    --start;
  std::size_t end = at;
  while (end < text.size() && text[end] != ' ' && text[end] != '\n')
    ++end;
  const std::string word(text.substr(start, end - start));
  return static_cast<std::size_t>(g_utf8_strlen(word.c_str(), -1)) <= columns;
}

// The places where `layout` starts a line where its text has no break
// opportunity: inside a word or a number (Pango's fall-back to breaking
// between characters, or between a number and its unit held by a no-break
// space).
std::vector<std::string> breaks_inside_words(PangoLayout* layout, const std::string& what) {
  const std::string text = pango_layout_get_text(layout);
  int attr_count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attr_count);
  std::vector<std::string> faults;
  for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
    const auto* line = static_cast<const PangoLayoutLine*>(item->data);
    if (line->start_index <= 0)
      continue;
    const glong offset = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + line->start_index);
    const auto at = static_cast<std::size_t>(line->start_index);
    if (offset < attr_count && !attrs[offset].is_line_break)
      faults.push_back(what + " breaks inside a word at " + around(text, at));
    else if (parts_a_size(text, at))
      faults.push_back(what + " parts a size at " + around(text, at));
  }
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

// What does not fit in `window`: a visible widget that reaches past its
// right edge, a label cut off or broken inside a word, a report line broken
// inside a word.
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
    const std::string what =
        std::string(G_OBJECT_TYPE_NAME(widget)) + " " + gtk_widget_get_css_name(widget) +
        (GTK_IS_LABEL(widget) ? " \"" + std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\""
                              : std::string());
    // A pixel of a border or an outline may stand out.
    if (bounds.origin.x + bounds.size.width > static_cast<float>(width) + 1.5f)
      faults.push_back(what + " reaches " +
                       std::to_string(static_cast<int>(bounds.origin.x + bounds.size.width)) +
                       " px in a window " + std::to_string(width) + " px wide");
    if (GTK_IS_LABEL(widget)) {
      PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(widget));
      PangoRectangle logical;
      pango_layout_get_pixel_extents(layout, nullptr, &logical);
      if (!pango_layout_is_ellipsized(layout) && logical.width > gtk_widget_get_width(widget) + 1)
        faults.push_back(what + " needs " + std::to_string(logical.width) + " px and has " +
                         std::to_string(gtk_widget_get_width(widget)));
      for (std::string& fault : breaks_inside_words(layout, what))
        faults.push_back(std::move(fault));
    }
    if (GTK_IS_TEXT_VIEW(widget))
      for (std::string& fault : breaks_inside_words(GTK_TEXT_VIEW(widget)))
        faults.push_back(std::move(fault));
  }
  return faults;
}

// A report as a failed install writes it: a long message with an address
// and the package names (whose hyphens the dialog joins to the next word).
const char* const install_details =
    "Request: POST /v2/drups/vesk-indicconformer (install, latest/edge)\n"
    "Message: cannot install \"vesk-indicconformer\": got unexpected HTTP status code 404 via "
    "GET to \"https://store.example/api/v1/drups/download/vesk-indicconformer\"\n"
    "\n"
    "Completed operations:\n"
    "  drup run vesk-parakeet.modelctl set sleep-idle-seconds=600 --assume-yes --no-restart\n"
    "    Exit status: 0";

class NarrowLayoutTest : public UiTest {
protected:
  void SetUp() override {
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi_before_, nullptr);
  }
  void TearDown() override {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi_before_, nullptr);
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    UiTest::TearDown();
  }

  // A window of `width` by 720 pixels, shown.
  GtkWindow* parent_window(int width) {
    GtkWindow* window = GTK_WINDOW(adw_window_new());
    gtk_window_set_title(window, "Vesk Settings");
    gtk_window_set_default_size(window, width, 720);
    // The application's style sheets (the pill's, the outlined buttons'),
    // as the program's windows have them.
    install_appearance(window);
    return window;
  }

  // With VESK_SHOTS_DIR set: `window` as "{name}-light.png" and
  // "{name}-dark.png" there.
  static void shoot_styles(GtkWidget* window, const std::string& name) {
    const char* dir = std::getenv("VESK_SHOTS_DIR");
    if (!dir || !*dir)
      return;
    for (const bool dark : {false, true}) {
      adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                         dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                              : ADW_COLOR_SCHEME_FORCE_LIGHT);
      settle(std::chrono::milliseconds(100), std::chrono::milliseconds(500));
      EXPECT_TRUE(save_screenshot(window, std::filesystem::path(dir) /
                                              (name + (dark ? "-dark" : "-light") + ".png")))
          << name;
    }
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
  }

  int dpi_before_ = 0;
};

// Shows one of the three windows over (or in) `parent` and gives the
// window to check: the dialog, or the parent itself.
using Scene = std::function<GtkWidget*(GtkWindow* parent)>;

GtkWidget* failure_report(GtkWindow* parent) {
  EXPECT_TRUE(present_and_wait(parent));
  OperationErrorDialog* dialog =
      operation_error_dialog_new("Installing IndicConformer failed",
                                 "The model could not be downloaded. Check the network "
                                 "connection and try again.",
                                 install_details);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(parent));
  EXPECT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  return GTK_WIDGET(dialog);
}

GtkWidget* install_dialog(GtkWindow* parent) {
  EXPECT_TRUE(present_and_wait(parent));
  InstallModelsDialog* dialog = install_models_dialog_new();
  // Japanese: FunASR is the better model, first, with its pill; on a
  // machine with an NVIDIA adapter Parakeet's size is "up to".
  const InstallOfferState offer{{ModelFamily::FunAsr, ModelFamily::Parakeet,
                                 ModelFamily::IndicConformer, ModelFamily::Whisper},
                                std::string("ja"),
                                ModelFamily::FunAsr};
  const std::vector<InstallDialogRow> rows =
      build_install_dialog_rows(dialog, offer, true, [](ModelFamily) {});
  for (const InstallDialogRow& row : rows) {
    if (row.family == ModelFamily::FunAsr)
      set_install_control_state(row.control, std::nullopt, install_progress_label(46), false);
    else
      show_install_offer(row.control, "Install", "Install");
  }
  present_dialog(GTK_WINDOW(dialog), GTK_WIDGET(parent));
  EXPECT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  return GTK_WIDGET(dialog);
}

GtkWidget* diagnostics_report(GtkWindow* parent) {
  GtkWidget* navigation = navigation_view_new();
  adw_window_set_content(ADW_WINDOW(parent), navigation);
  DiagnosticsPage* page = show_diagnostics_report(
      VESK_NAVIGATION_VIEW(navigation), build_diagnostics(everything_collected()), false, {});
  EXPECT_TRUE(present_and_wait(parent));
  // The report in view, below the warnings, as a user scrolls to it.
  GtkWidget* report = GTK_WIDGET(diagnostics_page_get_report_group(page));
  GtkWidget* scroller = gtk_widget_get_ancestor(report, GTK_TYPE_SCROLLED_WINDOW);
  graphene_point_t top;
  const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  if (scroller &&
      gtk_widget_compute_point(report, gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller)),
                               &origin, &top))
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)),
                             top.y);
  return GTK_WIDGET(parent);
}

TEST_F(NarrowLayoutTest, EachWindowFitsWithoutBreakingAWordAtEachWidthAndTextScale) {
  const struct {
    const char* name;
    Scene show;
  } scenes[] = {
      {"failure-report", failure_report},
      {"install-models", install_dialog},
      {"diagnostics-report", diagnostics_report},
  };
  for (const auto& scene : scenes)
    for (const int width : {900, 360})
      for (const double scale : {1.0, 1.5}) {
        const std::string name = std::string(scene.name) + "-" + std::to_string(width) +
                                 (scale > 1 ? "-large-text" : "-normal-text");
        SCOPED_TRACE(name);
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi",
                     static_cast<int>(dpi_at_scale_one * scale), nullptr);
        GtkWindow* parent = parent_window(width);
        GtkWidget* shown = scene.show(parent);
        ASSERT_NE(shown, nullptr);
        // Let every breakpoint and width-dependent layout settle.
        settle(std::chrono::milliseconds(100), std::chrono::milliseconds(500));
        EXPECT_LE(gtk_widget_get_width(shown), width);
        int minimum = 0;
        gtk_widget_measure(shown, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr,
                           nullptr);
        EXPECT_LE(minimum, width) << "the window asks for more than the screen has";
        EXPECT_THAT(layout_faults(shown), IsEmpty());
        shoot_styles(shown, name);
        if (shown != GTK_WIDGET(parent))
          gtk_window_destroy(GTK_WINDOW(shown));
        gtk_window_destroy(parent);
        settle();
      }
}

} // namespace
} // namespace vesk::test
