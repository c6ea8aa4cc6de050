// DiagnosticsPage: the About and Diagnostics tab's page, and the render that
// fills a new one from a finished report and puts it in place of the old one.
#pragma once

#include "ui/toast_overlay.hpp"
#include "diagnostics/report.hpp"
#include "ui/navigation_view.hpp"

#include <adwaita.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

G_BEGIN_DECLS

#define VESK_TYPE_DIAGNOSTICS_PAGE (diagnostics_page_get_type())
G_DECLARE_FINAL_TYPE(DiagnosticsPage, diagnostics_page, VESK, DIAGNOSTICS_PAGE, NavigationPage)

G_END_DECLS

// A new page (floating) as its template builds it: the set-up and warnings
// groups hidden, the report empty; registers the resource bundle first.
// Main thread.
DiagnosticsPage* diagnostics_page_new();

// The template children (borrowed).
AdwPreferencesPage* diagnostics_page_get_preferences_page(DiagnosticsPage* page);
AdwPreferencesGroup* diagnostics_page_get_setup_group(DiagnosticsPage* page);
AdwActionRow* diagnostics_page_get_setup_row(DiagnosticsPage* page);
GtkButton* diagnostics_page_get_setup_button(DiagnosticsPage* page);
AdwPreferencesGroup* diagnostics_page_get_warnings_group(DiagnosticsPage* page);
AdwPreferencesGroup* diagnostics_page_get_report_group(DiagnosticsPage* page);
GtkTextView* diagnostics_page_get_report_view(DiagnosticsPage* page);
GtkButton* diagnostics_page_get_copy_button(DiagnosticsPage* page);
GtkButton* diagnostics_page_get_refresh_button(DiagnosticsPage* page);

namespace vesk {

// Which of a page's controls holds its window's keyboard focus.
enum class DiagnosticsFocus { None, CopyButton, RefreshButton, ReportView };

// The control of `page` that its window's focus widget is, or None (also
// for a page in no window).
DiagnosticsFocus diagnostics_page_focus(DiagnosticsPage* page);

// Focuses the control of `page` that `focus` names; the refresh button
// hands the focus to the copy button while it is insensitive. None does
// nothing.
void restore_diagnostics_focus(DiagnosticsPage* page, DiagnosticsFocus focus);

// Tags each line of the report view's text whose value column n is above 0
// with "hang-{n}": an indent of minus the width of n spaces in the view's
// own font, so that wrapped continuation lines start under the value. The
// tags live in the view's tag table, one per column, made on first use.
void apply_hanging_indents(GtkTextView* view, const std::vector<std::size_t>& value_columns);

// Pango breaks a line after "-", "/" or "." as readily as at a space, which
// splits a version ("6.1.0-18-amd64") across lines, and a line may break
// between a number and its unit ("8.0 GiB"). Tags each such word, and each
// number with its unit, that fits a value's narrowest column with "whole",
// which allows no break inside it; longer ones keep their breaks, since
// they cannot fit on one line anyway. The text itself is unchanged.
void keep_short_words_whole(GtkTextView* view);

// What a render connects the page's buttons to.
struct DiagnosticsPageHandlers {
  std::function<void()> refresh;      // the Refresh button asks for a refresh
  VeskToastOverlay* toasts = nullptr; // where Copy says it copied (borrowed)
};

// Fills a new page from `report`: the Refresh button (insensitive while
// `refreshing`), the Copy button (copying this render's text), the warning
// rows, the report with its hanging indents and the set-up group for the
// statuses it leads on from, described by the report's way out when it has
// one. Main thread.
void fill_diagnostics_page(DiagnosticsPage* page, const DiagnosticsReport& report, bool refreshing,
                           DiagnosticsPageHandlers handlers);

// One render: remembers which control of the page `navigation` shows has
// the focus, fills a new page, makes it the only page of `navigation` and
// focuses the same control on it. Gives the new page (borrowed: the view
// holds it). Main thread.
DiagnosticsPage* show_diagnostics_report(NavigationView* navigation,
                                         const DiagnosticsReport& report, bool refreshing,
                                         DiagnosticsPageHandlers handlers);

// The Copy button's click: the text on the clipboard of `widget`'s display
// and the toast "Diagnostics copied to clipboard" on `toasts` (none: no
// toast). Main thread.
void copy_diagnostics_clicked(GtkWidget* widget, std::string_view report_text,
                              VeskToastOverlay* toasts);

} // namespace vesk
