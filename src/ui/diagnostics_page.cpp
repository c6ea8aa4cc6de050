// DiagnosticsPage: the template-built About and Diagnostics page, its render
// from a finished report, the hanging indents of the report and the copy.
#include "ui/diagnostics_page.hpp"

#include "diagnostics/warnings.hpp"
#include "ui/accessible_announce.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_rows.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/info_row.hpp"
#include "ui/row_layout.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _DiagnosticsPage {
  NavigationPage parent_instance;
  // Template children, borrowed.
  AdwPreferencesPage* preferences_page;
  AdwPreferencesGroup* setup_group;
  AdwPreferencesGroup* warnings_group;
  AdwPreferencesGroup* report_group;
  GtkTextView* report_view;
  GtkButton* copy_button;
  GtkButton* refresh_button;
  AdwActionRow* setup_row;
  GtkButton* setup_button;
  // While the report is shown: its window's frame clock (owned) and the
  // handler that fits the report's indents after each layout.
  GdkFrameClock* fit_clock;
  gulong fit_handler;
};

G_DEFINE_FINAL_TYPE(DiagnosticsPage, diagnostics_page, VESK_TYPE_NAVIGATION_PAGE)

namespace vesk {
namespace {

// A value keeps at least this many columns beside its label: room for the
// longest word a report holds ("scaling_max_freq),") and the space after
// it, which a line that the word fills exactly would otherwise carry over
// to the next as a break inside the text. A view too narrow for
// that (a narrow window, a large text) starts the wrapped lines of a
// labelled line under the label instead, up to narrow_hang_columns in but
// no less deep than the report's entries, so that its value is not left a
// word, or a piece of one, a line.
constexpr std::size_t min_value_columns = 19;
constexpr std::size_t narrow_hang_columns = 8;
constexpr std::size_t entry_columns = 4;

// The room the view lays the report's text out in: the advance of one
// column of its monospace font and the width a line of text gets, both in
// Pango units. Read from what the view itself lays out with: the font its
// last style update gave it and its text window (the view's width less
// any border windows) less its left and right margins.
struct ReportColumns {
  int advance = 0;
  int width = 0;
};

// Columns measured at once: a single space rounds to whole pixels with
// some fonts, and the rounding, times a line, would miscount the columns.
constexpr int sampled_columns = 64;

ReportColumns report_columns(GtkTextView* view) {
  const std::string spaces(sampled_columns, ' ');
  Ref<PangoLayout> layout = adopt(gtk_widget_create_pango_layout(GTK_WIDGET(view), spaces.c_str()));
  int sample = 0;
  pango_layout_get_size(layout, &sample, nullptr);
  GdkRectangle visible{};
  gtk_text_view_get_visible_rect(view, &visible);
  const int text_width =
      visible.width - gtk_text_view_get_left_margin(view) - gtk_text_view_get_right_margin(view);
  return {std::max(1, (sample + sampled_columns - 1) / sampled_columns),
          std::max(0, text_width) * PANGO_SCALE};
}

// The indent of the lines whose value starts at `column`: minus the width
// of that many columns, or of fewer when the view (once it has a width)
// leaves the value too little room. In whole pixels, rounded away from the
// text so that a continuation line never starts left of its value.
int hang_indent(const ReportColumns& room, std::size_t column) {
  const std::size_t columns = static_cast<std::size_t>(room.width / room.advance);
  std::size_t hang = column;
  if (columns > 0 && columns < column + min_value_columns) {
    const std::size_t spare = columns > min_value_columns ? columns - min_value_columns : 0;
    hang = std::min(column, std::clamp(spare, entry_columns, narrow_hang_columns));
  }
  const int hang_width = static_cast<int>(hang) * room.advance;
  return -((hang_width + PANGO_SCALE - 1) / PANGO_SCALE);
}

// The report's "hang-N" tags and the column N of each.
using HangTags = std::vector<std::pair<GtkTextTag*, std::size_t>>;

// Sets each "hang-N" tag of the view to the indent its room gives now.
void refit_hanging_indents(GtkTextView* view) {
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(view));
  HangTags tags;
  gtk_text_tag_table_foreach(
      table,
      [](GtkTextTag* tag, gpointer data) {
        char* raw = nullptr;
        g_object_get(tag, "name", &raw, nullptr);
        const GCharPtr name(raw);
        std::size_t column = 0;
        if (name && std::sscanf(name.get(), "hang-%zu", &column) == 1)
          static_cast<HangTags*>(data)->emplace_back(tag, column);
      },
      &tags);
  if (tags.empty())
    return;
  const ReportColumns room = report_columns(view);
  bool changed = false;
  for (const auto& [tag, column] : tags) {
    const int indent = hang_indent(room, column);
    int now = 0;
    g_object_get(tag, "indent", &now, nullptr);
    if (now != indent) {
      g_object_set(tag, "indent", indent, nullptr);
      changed = true;
    }
  }
  // The view lays its lines out again, and sets its scroll bars to them,
  // only in its allocation: without one it would paint its new lines with
  // the old lines' sizes.
  if (changed)
    gtk_widget_queue_resize(GTK_WIDGET(view));
}

} // namespace
} // namespace vesk

namespace {

// Every layout of the window the shown report is in: the view has just
// been given its width and its font (a new text size restyles it in the
// same phase), so its indents are fitted to them there and then. A changed
// indent asks for another layout, which the frame clock runs before it
// paints: no frame shows the report fitted to a width or a text size it no
// longer has, and nothing waits on an idle that busier sources could hold
// back. Connected after the window's own layout handler.
void fit_report_after_layout(GdkFrameClock*, DiagnosticsPage* page) {
  vesk::refit_hanging_indents(page->report_view);
}

void stop_fitting_report(DiagnosticsPage* page) {
  if (!page->fit_clock)
    return;
  g_signal_handler_disconnect(page->fit_clock, std::exchange(page->fit_handler, 0));
  g_object_unref(std::exchange(page->fit_clock, nullptr));
}

// A shown report follows its window's layouts; a hidden one (another tab)
// is fitted when it is shown again, in the layout that gives it its width.
void start_fitting_report(DiagnosticsPage* page) {
  stop_fitting_report(page);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(page->report_view));
  if (!clock)
    return;
  page->fit_clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  page->fit_handler =
      g_signal_connect_after(clock, "layout", G_CALLBACK(fit_report_after_layout), page);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
}

void diagnostics_page_dispose(GObject* object) {
  auto* page = VESK_DIAGNOSTICS_PAGE(object);
  stop_fitting_report(page);
  gtk_widget_dispose_template(GTK_WIDGET(object), VESK_TYPE_DIAGNOSTICS_PAGE);
  G_OBJECT_CLASS(diagnostics_page_parent_class)->dispose(object);
}

} // namespace

static void diagnostics_page_class_init(DiagnosticsPageClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  G_OBJECT_CLASS(klass)->dispose = diagnostics_page_dispose;
  gtk_widget_class_set_template_from_resource(widget_class,
                                              "/com/halvaren/Vesk/Config/ui/diagnostics-page.ui");
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, preferences_page);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, setup_group);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, warnings_group);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, report_group);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, report_view);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, copy_button);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, refresh_button);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, setup_row);
  gtk_widget_class_bind_template_child(widget_class, DiagnosticsPage, setup_button);
}

static void diagnostics_page_init(DiagnosticsPage* page) {
  gtk_widget_init_template(GTK_WIDGET(page));
  vesk::require_template_child(page, page->preferences_page, ADW_TYPE_PREFERENCES_PAGE,
                               "preferences_page");
  vesk::require_template_child(page, page->setup_group, ADW_TYPE_PREFERENCES_GROUP, "setup_group");
  vesk::require_template_child(page, page->warnings_group, ADW_TYPE_PREFERENCES_GROUP,
                               "warnings_group");
  vesk::require_template_child(page, page->report_group, ADW_TYPE_PREFERENCES_GROUP,
                               "report_group");
  vesk::require_template_child(page, page->report_view, GTK_TYPE_TEXT_VIEW, "report_view");
  vesk::require_template_child(page, page->copy_button, GTK_TYPE_BUTTON, "copy_button");
  vesk::require_template_child(page, page->refresh_button, GTK_TYPE_BUTTON, "refresh_button");
  // Named and described by the template; their icons say nothing of their
  // own. The descriptions are the template's, set again here so that a
  // toast announced on them (the copy's confirmation) gives them back.
  vesk::hide_icons_from_assistive_technologies(GTK_WIDGET(page->copy_button));
  vesk::hide_icons_from_assistive_technologies(GTK_WIDGET(page->refresh_button));
  vesk::set_accessible_description(GTK_WIDGET(page->refresh_button),
                                   _("Check this computer, Vesk and every model again."));
  vesk::set_accessible_description(GTK_WIDGET(page->copy_button),
                                   _("Copies a privacy-safe diagnostic report to the clipboard. "
                                     "Does not include audio, transcripts, or filesystem paths."));
  vesk::require_template_child(page, page->setup_row, ADW_TYPE_ACTION_ROW, "setup_row");
  vesk::require_template_child(page, page->setup_button, GTK_TYPE_BUTTON, "setup_button");
  vesk::fit_row_to_width(page->setup_row);
  vesk::keep_words_whole_under(GTK_WIDGET(page->preferences_page));
  g_signal_connect_object(page->report_view, "map", G_CALLBACK(start_fitting_report), page,
                          G_CONNECT_SWAPPED);
  g_signal_connect_object(page->report_view, "unmap", G_CALLBACK(stop_fitting_report), page,
                          G_CONNECT_SWAPPED);
}

DiagnosticsPage* diagnostics_page_new() {
  vesk::ensure_ui_resources();
  return VESK_DIAGNOSTICS_PAGE(g_object_new(VESK_TYPE_DIAGNOSTICS_PAGE, nullptr));
}

AdwPreferencesPage* diagnostics_page_get_preferences_page(DiagnosticsPage* page) {
  return page->preferences_page;
}
AdwPreferencesGroup* diagnostics_page_get_setup_group(DiagnosticsPage* page) {
  return page->setup_group;
}
AdwActionRow* diagnostics_page_get_setup_row(DiagnosticsPage* page) {
  return page->setup_row;
}
GtkButton* diagnostics_page_get_setup_button(DiagnosticsPage* page) {
  return page->setup_button;
}
AdwPreferencesGroup* diagnostics_page_get_warnings_group(DiagnosticsPage* page) {
  return page->warnings_group;
}
AdwPreferencesGroup* diagnostics_page_get_report_group(DiagnosticsPage* page) {
  return page->report_group;
}
GtkTextView* diagnostics_page_get_report_view(DiagnosticsPage* page) {
  return page->report_view;
}
GtkButton* diagnostics_page_get_copy_button(DiagnosticsPage* page) {
  return page->copy_button;
}
GtkButton* diagnostics_page_get_refresh_button(DiagnosticsPage* page) {
  return page->refresh_button;
}

namespace vesk {
namespace {

// The Copy button's closure: the text of its own render, so that a copy
// after the facts changed but before the next render copies what is shown.
void set_accessible_label(GtkWidget* widget, const char* label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

// A tooltip becomes the widget's accessible description too (GTK 4.8 sets
// it from the tooltip), so the longer description the template gives is
// put back after it.
void set_tooltip_keeping_description(GtkWidget* widget, const char* tooltip,
                                     const char* description) {
  gtk_widget_set_tooltip_text(widget, tooltip);
  set_accessible_description(GTK_WIDGET(widget), description);
}

void add_warning_row(AdwPreferencesGroup* group, const PerformanceWarning& warning) {
  // A warning is read, not pressed: the keyboard passes it by.
  GtkWidget* row = info_row_new();
  // Row titles are markup by default; these texts carry measured figures
  // and translations, never markup.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), warning.summary.c_str());
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), warning.advice.c_str());
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
  gtk_widget_add_css_class(icon, "warning");
  adw_action_row_add_prefix(ADW_ACTION_ROW(row), icon);
  adw_preferences_group_add(group, row);
}

// The group title of the statuses that the Set up button leads on from;
// none for the others (a model that is only not connected is chosen on the
// General tab, and an unknown status offers nothing).
std::optional<std::string> setup_group_title(SetupStatus status) {
  switch (status) {
  case SetupStatus::DictationNotInstalled:
  case SetupStatus::NoModelInstalled:
  case SetupStatus::NoInputMethod:
    return setup_status_label(status);
  case SetupStatus::NoModelConnected:
  case SetupStatus::AllReady:
  case SetupStatus::StatusUnavailable:
    return std::nullopt;
  }
  return std::nullopt;
}

GtkWidget* control_of(DiagnosticsPage* page, DiagnosticsFocus focus) {
  switch (focus) {
  case DiagnosticsFocus::CopyButton:
    return GTK_WIDGET(diagnostics_page_get_copy_button(page));
  case DiagnosticsFocus::RefreshButton:
    return GTK_WIDGET(diagnostics_page_get_refresh_button(page));
  case DiagnosticsFocus::ReportView:
    return GTK_WIDGET(diagnostics_page_get_report_view(page));
  case DiagnosticsFocus::None:
    return nullptr;
  }
  return nullptr;
}

} // namespace

DiagnosticsFocus diagnostics_page_focus(DiagnosticsPage* page) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(page));
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus)
    return DiagnosticsFocus::None;
  for (DiagnosticsFocus control : {DiagnosticsFocus::CopyButton, DiagnosticsFocus::RefreshButton,
                                   DiagnosticsFocus::ReportView})
    if (focus == control_of(page, control))
      return control;
  return DiagnosticsFocus::None;
}

void restore_diagnostics_focus(DiagnosticsPage* page, DiagnosticsFocus focus) {
  if (focus == DiagnosticsFocus::RefreshButton &&
      !gtk_widget_get_sensitive(GTK_WIDGET(diagnostics_page_get_refresh_button(page))))
    focus = DiagnosticsFocus::CopyButton;
  if (GtkWidget* control = control_of(page, focus))
    gtk_widget_grab_focus(control);
}

void apply_hanging_indents(GtkTextView* view, const std::vector<std::size_t>& value_columns) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  const int lines = gtk_text_buffer_get_line_count(buffer);
  for (std::size_t line = 0; line < value_columns.size() && line < std::size_t(lines); ++line) {
    const std::size_t column = value_columns[line];
    if (column == 0)
      continue;
    const std::string name = "hang-" + std::to_string(column);
    GtkTextTag* tag = gtk_text_tag_table_lookup(table, name.c_str());
    if (!tag)
      tag = gtk_text_buffer_create_tag(buffer, name.c_str(), "indent",
                                       hang_indent(report_columns(view), column), nullptr);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, static_cast<int>(line));
    end = start;
    if (!gtk_text_iter_ends_line(&end))
      gtk_text_iter_forward_to_line_end(&end);
    gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
  }
}

namespace {

// A word of the report's text: where it is and what it says.
struct ReportWord {
  GtkTextIter start;
  GtkTextIter end;
  std::string text;
};

std::vector<ReportWord> report_words(GtkTextBuffer* buffer) {
  std::vector<ReportWord> words;
  GtkTextIter at;
  gtk_text_buffer_get_start_iter(buffer, &at);
  while (!gtk_text_iter_is_end(&at)) {
    if (g_unichar_isspace(gtk_text_iter_get_char(&at))) {
      gtk_text_iter_forward_char(&at);
      continue;
    }
    GtkTextIter end = at;
    while (!gtk_text_iter_is_end(&end) && !g_unichar_isspace(gtk_text_iter_get_char(&end)))
      gtk_text_iter_forward_char(&end);
    GCharPtr text(gtk_text_buffer_get_text(buffer, &at, &end, FALSE));
    words.push_back({at, end, text.str()});
    at = end;
  }
  return words;
}

bool is_number(std::string_view word) {
  return !word.empty() && g_ascii_isdigit(word.front()) &&
         word.find_first_not_of("0123456789.,") == std::string_view::npos;
}

// The units the report gives numbers in, with what may follow one.
bool is_unit(std::string_view word) {
  while (!word.empty() && (word.back() == ',' || word.back() == ')' || word.back() == ';'))
    word.remove_suffix(1);
  static constexpr std::array<std::string_view, 16> units = {
      "B",   "kB",  "KB", "MB",  "GB",  "TB",  "KiB", "MiB",
      "GiB", "TiB", "Hz", "kHz", "MHz", "GHz", "s",   "ms"};
  return std::find(units.begin(), units.end(), word) != units.end();
}

bool breaks_inside(std::string_view word) {
  return std::any_of(word.begin(), word.end(),
                     [](char c) { return !g_ascii_isalnum(c) && (c & 0x80) == 0; });
}

} // namespace

void keep_short_words_whole(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextTag* whole = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "whole");
  if (!whole)
    whole = gtk_text_buffer_create_tag(buffer, "whole", "allow-breaks", FALSE, nullptr);
  const std::vector<ReportWord> words = report_words(buffer);
  const auto fits = [](const GtkTextIter& start, const GtkTextIter& end) {
    return gtk_text_iter_get_line(&start) == gtk_text_iter_get_line(&end) &&
           gtk_text_iter_get_line_offset(&end) - gtk_text_iter_get_line_offset(&start) <=
               static_cast<int>(min_value_columns);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const ReportWord& word = words[i];
    // A size with its unit ("8.0 GiB") is one word to the reader.
    if (i + 1 < words.size() && is_number(word.text) && is_unit(words[i + 1].text) &&
        fits(word.start, words[i + 1].end)) {
      gtk_text_buffer_apply_tag(buffer, whole, &word.start, &words[i + 1].end);
      ++i;
      continue;
    }
    if (breaks_inside(word.text) && fits(word.start, word.end))
      gtk_text_buffer_apply_tag(buffer, whole, &word.start, &word.end);
  }
}

void fill_diagnostics_page(DiagnosticsPage* page, const DiagnosticsReport& report, bool refreshing,
                           DiagnosticsPageHandlers handlers) {
  GtkWidget* refresh = GTK_WIDGET(diagnostics_page_get_refresh_button(page));
  gtk_widget_set_sensitive(refresh, !refreshing);
  set_tooltip_keeping_description(refresh, _("Refresh diagnostics"),
                                  _("Check this computer, Vesk and every model again."));
  set_accessible_label(refresh, _("Refresh diagnostics"));
  connect(refresh, "clicked", [refresh = std::move(handlers.refresh)](GtkButton*) {
    if (refresh)
      refresh();
  });

  GtkWidget* copy = GTK_WIDGET(diagnostics_page_get_copy_button(page));
  set_tooltip_keeping_description(
      copy, _("Copy privacy-safe diagnostics"),
      _("Copies a privacy-safe diagnostic report to the clipboard. Does not include audio, "
        "transcripts, or filesystem paths."));
  set_accessible_label(copy, _("Copy diagnostics"));
  // The toast overlay may be gone, or never given: the copy still happens.
  connect(
      copy, "clicked",
      [text = report.text, toasts = WeakRef<VeskToastOverlay>(handlers.toasts)](GtkButton* button) {
        Ref<VeskToastOverlay> overlay = toasts.get();
        copy_diagnostics_clicked(GTK_WIDGET(button), text, overlay.get());
      });

  AdwPreferencesGroup* warnings = diagnostics_page_get_warnings_group(page);
  for (const PerformanceWarning& warning : report.warnings)
    add_warning_row(warnings, warning);
  gtk_widget_set_visible(GTK_WIDGET(warnings), !report.warnings.empty());

  GtkTextView* view = diagnostics_page_get_report_view(page);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), report.text.c_str(),
                           static_cast<int>(report.text.size()));
  apply_hanging_indents(view, report.value_columns);
  keep_short_words_whole(view);
  set_accessible_label(GTK_WIDGET(view), _("Diagnostic report"));

  AdwPreferencesGroup* setup = diagnostics_page_get_setup_group(page);
  if (std::optional<std::string> title = setup_group_title(report.setup_status)) {
    adw_preferences_group_set_title(setup, escape_markup(*title).c_str());
    // Where the set-up cannot put it right, the group says what can, and
    // offers no set-up that would fail the same way again.
    adw_preferences_group_set_description(
        setup, report.setup_way_out ? escape_markup(*report.setup_way_out).c_str() : nullptr);
    // The group's boxed list keeps its frame with no row shown in it, so
    // the list goes with its only row.
    GtkWidget* row = GTK_WIDGET(diagnostics_page_get_setup_row(page));
    gtk_widget_set_visible(row, !report.setup_way_out);
    if (GtkWidget* list = gtk_widget_get_parent(row); list && GTK_IS_LIST_BOX(list))
      gtk_widget_set_visible(list, !report.setup_way_out);
    gtk_widget_set_visible(GTK_WIDGET(setup), TRUE);
  } else {
    gtk_widget_set_visible(GTK_WIDGET(setup), FALSE);
  }
}

DiagnosticsPage* show_diagnostics_report(NavigationView* navigation,
                                         const DiagnosticsReport& report, bool refreshing,
                                         DiagnosticsPageHandlers handlers) {
  DiagnosticsFocus focus = DiagnosticsFocus::None;
  NavigationPage* previous = navigation_view_get_visible_page(navigation);
  if (previous && VESK_IS_DIAGNOSTICS_PAGE(previous))
    focus = diagnostics_page_focus(VESK_DIAGNOSTICS_PAGE(previous));
  Ref<DiagnosticsPage> page =
      adopt(VESK_DIAGNOSTICS_PAGE(g_object_ref_sink(diagnostics_page_new())));
  fill_diagnostics_page(page, report, refreshing, std::move(handlers));
  navigation_view_replace(navigation, {VESK_NAVIGATION_PAGE(page.get())});
  restore_diagnostics_focus(page, focus);
  return page.get();
}

void copy_diagnostics_clicked(GtkWidget* widget, std::string_view report_text,
                              VeskToastOverlay* toasts) {
  const std::string text(report_text);
  gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), text.c_str());
  if (toasts)
    add_text_toast(toasts, _("Diagnostics copied to clipboard"));
}

} // namespace vesk
