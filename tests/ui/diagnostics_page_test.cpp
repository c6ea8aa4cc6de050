// DiagnosticsPage: what a render shows (the set-up group per status, the
// warning rows, the report with its hanging indents), the Refresh and Copy
// buttons, the accessible texts, and the focus kept from one render to the
// next.
#include "ui/diagnostics_page.hpp"

#include "accessible_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A report as build_diagnostics gives it: every value in column 20, as with
// an untranslated "Shell extension" entry.
DiagnosticsReport sample_report(SetupStatus status = SetupStatus::AllReady,
                                std::vector<PerformanceWarning> warnings = {}) {
  // The text has nine lines and value_columns one entry for each, so a line added to one needs an
  // entry in the other. The text also ends with a newline, which line_tags relies on.
  DiagnosticsReport report;
  report.text = "Vesk Settings 0.3.3\n"
                "Onboarding: Ready\n"
                "\n"
                "Daemon:\n"
                "    Version         1.0\n"
                "    Shell extension active, user copy (a long detail that wraps onto the next "
                "line of the view when the window is narrow enough to make it)\n"
                "\n"
                "Problems:\n"
                "  (none)\n";
  report.value_columns = {0, 0, 0, 0, 20, 20, 0, 0, 2};
  report.warnings = std::move(warnings);
  report.setup_status = status;
  return report;
}

std::string buffer_text(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // FALSE leaves invisible text out. The call returns a newly allocated string, which GCharPtr
  // owns from here on.
  GCharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  return text.str();
}

// The names of the hanging indents' tags ("hang-{n}") of a tag list.
std::vector<std::string> hang_tag_names(GSList* tags) {
  std::vector<std::string> names;
  for (GSList* item = tags; item; item = item->next) {
    // A tag made without a name leaves this null, and such a tag is skipped below.
    char* name = nullptr;
    g_object_get(item->data, "name", &name, nullptr);
    if (name && g_str_has_prefix(name, "hang-"))
      names.emplace_back(name);
    // g_object_get hands out a copy of the string, so it is freed for each tag, also for those
    // that do not match; g_free accepts null.
    g_free(name);
  }
  return names;
}

// The names of the hanging indents' tags on every line of the view, one
// entry per line. (The words kept whole have tags of their own.)
std::vector<std::vector<std::string>> line_tags(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  std::vector<std::vector<std::string>> lines;
  // GTK counts an empty line after the final newline. The sample report therefore has 10 buffer
  // lines, and the loop visits the 9 that have an entry in value_columns.
  for (int line = 0; line < gtk_text_buffer_get_line_count(buffer) - 1; ++line) {
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_line(buffer, &start, line);
    GSList* tags = gtk_text_iter_get_tags(&start);
    std::vector<std::string> names = hang_tag_names(tags);
    // Only the list belongs to the caller; the tags in it stay with the buffer's tag table.
    g_slist_free(tags);
    // The tag reaches the end of its line.
    if (!names.empty()) {
      GtkTextIter end = start;
      // On an empty line this call would run on to the end of the next line, so it is made only
      // where a hanging tag was found at the start.
      gtk_text_iter_forward_to_line_end(&end);
      GtkTextIter last = end;
      // The end iterator stands on the newline, past the text, so one step back gives the last
      // visible character, whose tags are compared with those of the first.
      if (gtk_text_iter_backward_char(&last)) {
        GSList* end_tags = gtk_text_iter_get_tags(&last);
        EXPECT_EQ(hang_tag_names(end_tags), names) << "line " << line;
        g_slist_free(end_tags);
      }
    }
    lines.push_back(std::move(names));
  }
  return lines;
}

int space_width(GtkWidget* widget, std::size_t count) {
  // The layout takes the font of the given widget, so a width measured for the report view is in
  // its monospace font, whatever the rest of the window uses.
  Ref<PangoLayout> layout =
      adopt(gtk_widget_create_pango_layout(widget, std::string(count, ' ').c_str()));
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  return width;
}

std::vector<std::pair<std::string, std::string>> warning_rows(DiagnosticsPage* page) {
  // The rows are listed in the order find_widgets returns them, and the caller compares that order
  // too. Besides collecting the texts, this helper checks every row it meets, so a test that calls
  // it also tests the focus rules and the icon.
  std::vector<std::pair<std::string, std::string>> rows;
  for (GtkWidget* row : find_widgets(GTK_WIDGET(diagnostics_page_get_warnings_group(page)),
                                     [](GtkWidget* w) { return ADW_IS_ACTION_ROW(w); })) {
    // A null subtitle becomes an empty string below, because a std::string cannot be built from
    // null.
    const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    rows.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)),
                      subtitle ? subtitle : "");
    // A warning is read, not pressed: no Tab stop that does nothing.
    EXPECT_FALSE(gtk_widget_get_focusable(row));
    EXPECT_FALSE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row)));
    GtkWidget* icon = find_widget(row, [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
    EXPECT_NE(icon, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so a missing icon is reported
    // above and its checks are skipped here.
    if (icon) {
      EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(icon)), "dialog-warning-symbolic");
      EXPECT_TRUE(gtk_widget_has_css_class(icon, "warning"));
    }
  }
  return rows;
}

std::vector<std::string> toast_titles(VeskToastOverlay* overlay) {
  std::vector<std::string> titles;
  for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay), [](GtkWidget* w) {
         // The match is on the registered type name as text. If that type were renamed, this would
         // still compile and return an empty list.
         return g_strcmp0(G_OBJECT_TYPE_NAME(w), "VeskToastWidget") == 0;
       }))
    for (const std::string& text : label_texts(toast))
      if (!text.empty()) // the button's label, on a toast without one
        titles.push_back(text);
  return titles;
}

// A window like the main one: a toast overlay around the Diagnostics tab's
// navigation view, and the "win.setup" action the Set up button names.
class DiagnosticsPageTest : public UiTest {
protected:
  DiagnosticsPageTest() {
    // The window is built but not presented here. Tests that need it on screen, such as those
    // about focus, the clipboard or measured widths, call present_and_wait first.
    window_ = GTK_WINDOW(adw_application_window_new(nullptr));
    gtk_window_set_default_size(window_, 800, 700);
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    navigation_ = VESK_NAVIGATION_VIEW(navigation_view_new());
    vesk_toast_overlay_set_child(overlay_, GTK_WIDGET(navigation_));
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), GTK_WIDGET(overlay_));
    Ref<GSimpleAction> setup = adopt(g_simple_action_new("setup", nullptr));
    // The handler counts into a member of the fixture through a plain pointer, so the action must
    // not be activated after the fixture is gone.
    g_signal_connect(
        setup.get(), "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); }),
        &setup_activations_);
    // An application window exposes its own actions under the "win." prefix, so "setup" here is
    // what a button reaches as "win.setup". The map takes its own reference, and the local one may
    // go at the end of the constructor.
    g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(setup.get()));
  }

  DiagnosticsPage* render(const DiagnosticsReport& report, bool refreshing = false) {
    // The page comes back as a borrowed pointer. The next render puts another page in the
    // navigation view, so tests fetch the page and its widgets again after each call. A click on
    // Refresh only raises refreshes_; it renders nothing by itself.
    DiagnosticsPage* page = show_diagnostics_report(navigation_, report, refreshing,
                                                    {[this] { ++refreshes_; }, overlay_});
    settle();
    return page;
  }

  GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(window_)); }

  GtkWindow* window_ = nullptr;
  VeskToastOverlay* overlay_ = nullptr;
  NavigationView* navigation_ = nullptr;
  // GoogleTest builds a new fixture for each test, so both counters start at zero every time.
  int refreshes_ = 0;
  int setup_activations_ = 0;
};

TEST_F(DiagnosticsPageTest, TemplateBuildsHiddenGroupsAndAnEmptyReadOnlyReport) {
  // A new widget has a floating reference. Sinking it gives this test a real one to adopt, since
  // the page is never put into a window that would own it.
  Ref<DiagnosticsPage> page =
      adopt(VESK_DIAGNOSTICS_PAGE(g_object_ref_sink(diagnostics_page_new())));
  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(page.get())),
               "About and Diagnostics");
  AdwPreferencesPage* preferences = diagnostics_page_get_preferences_page(page);
  EXPECT_STREQ(adw_preferences_page_get_title(preferences), "About and Diagnostics");
  EXPECT_STREQ(adw_preferences_page_get_icon_name(preferences), "dialog-information-symbolic");
  // Both optional groups start hidden, so a page that has not yet been given a report shows
  // neither an empty set-up row nor an empty warnings group.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(diagnostics_page_get_setup_group(page))));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(diagnostics_page_get_warnings_group(page))));
  AdwPreferencesGroup* report = diagnostics_page_get_report_group(page);
  EXPECT_STREQ(adw_preferences_group_get_title(report), "Diagnostics");
  EXPECT_STREQ(adw_preferences_group_get_description(report),
               "No audio, transcript, or filesystem path is ever included.");
  GtkTextView* view = diagnostics_page_get_report_view(page);
  EXPECT_FALSE(gtk_text_view_get_editable(view));
  EXPECT_FALSE(gtk_text_view_get_cursor_visible(view));
  EXPECT_TRUE(gtk_text_view_get_monospace(view));
  EXPECT_EQ(gtk_text_view_get_wrap_mode(view), GTK_WRAP_WORD_CHAR);
  EXPECT_EQ(buffer_text(view), "");
  // The group's header suffix holds Refresh, then Copy.
  GtkWidget* refresh = GTK_WIDGET(diagnostics_page_get_refresh_button(page));
  EXPECT_EQ(gtk_widget_get_next_sibling(refresh),
            GTK_WIDGET(diagnostics_page_get_copy_button(page)));
  EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(refresh)), "view-refresh-symbolic");
  EXPECT_STREQ(gtk_button_get_icon_name(diagnostics_page_get_copy_button(page)),
               "edit-copy-symbolic");
}

TEST_F(DiagnosticsPageTest, ButtonsAndReportTellAssistiveTechnologiesWhatTheyAre) {
  DiagnosticsPage* page = render(sample_report());
  // Each button and the report has both a label and a description, checked separately because the
  // tooltips further down are different texts: Copy is labelled "Copy diagnostics" but its tooltip
  // reads "Copy privacy-safe diagnostics".
  const struct {
    GtkWidget* widget;
    GtkAccessibleProperty property;
    const char* text;
  } cases[] = {
      {GTK_WIDGET(diagnostics_page_get_refresh_button(page)), GTK_ACCESSIBLE_PROPERTY_LABEL,
       "Refresh diagnostics"},
      {GTK_WIDGET(diagnostics_page_get_refresh_button(page)), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
       "Check this computer, Vesk and every model again."},
      {GTK_WIDGET(diagnostics_page_get_copy_button(page)), GTK_ACCESSIBLE_PROPERTY_LABEL,
       "Copy diagnostics"},
      {GTK_WIDGET(diagnostics_page_get_copy_button(page)), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
       "Copies a privacy-safe diagnostic report to the clipboard. Does not include audio, "
       "transcripts, or filesystem paths."},
      {GTK_WIDGET(diagnostics_page_get_report_view(page)), GTK_ACCESSIBLE_PROPERTY_LABEL,
       "Diagnostic report"},
      {GTK_WIDGET(diagnostics_page_get_report_view(page)), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
       "Read-only privacy-safe diagnostic text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    // The helper puts its reason into why, which is printed only on failure, next to the expected
    // text from the trace.
    EXPECT_TRUE(has_accessible_text(c.widget, c.property, c.text, &why)) << why;
  }
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(diagnostics_page_get_refresh_button(page))),
               "Refresh diagnostics");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(diagnostics_page_get_copy_button(page))),
               "Copy privacy-safe diagnostics");
}

TEST_F(DiagnosticsPageTest, SetUpGroupLeadsOnOnlyFromWhatTheWizardInstalls) {
  ASSERT_TRUE(present_and_wait(window_));
  // A null title means the status offers no set-up. NoModelConnected is one of those, while
  // NoModelInstalled is not: a model that is installed but not connected does not lead to the
  // wizard.
  const struct {
    SetupStatus status;
    const char* title; // none: the group stays hidden
  } cases[] = {
      {SetupStatus::DictationNotInstalled, "Dictation is not installed"},
      {SetupStatus::NoModelInstalled, "No model installed"},
      {SetupStatus::NoModelConnected, nullptr},
      {SetupStatus::NoInputMethod, "No input method set up"},
      {SetupStatus::AllReady, nullptr},
      {SetupStatus::StatusUnavailable, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(setup_status_label(c.status));
    DiagnosticsPage* page = render(sample_report(c.status));
    AdwPreferencesGroup* group = diagnostics_page_get_setup_group(page);
    // This stops the test on a mismatch, because the checks below make sense only for a visible
    // group.
    ASSERT_EQ(gtk_widget_get_visible(GTK_WIDGET(group)), c.title != nullptr);
    if (!c.title)
      continue;
    EXPECT_STREQ(adw_preferences_group_get_title(group), c.title);
    // The first visible group, with one row and its suggested Set up button.
    GtkWidget* first = find_widget(GTK_WIDGET(page), [](GtkWidget* w) {
      return ADW_IS_PREFERENCES_GROUP(w) && gtk_widget_get_visible(w);
    });
    EXPECT_EQ(first, GTK_WIDGET(group));
    const auto rows =
        find_widgets(GTK_WIDGET(group), [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); });
    ASSERT_EQ(rows.size(), 1u);
    AdwActionRow* row = diagnostics_page_get_setup_row(page);
    EXPECT_EQ(rows.front(), GTK_WIDGET(row));
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), "Set up Dictation");
    GtkButton* button = diagnostics_page_get_setup_button(page);
    // With the button as the row's activatable widget, pressing anywhere on the row does the same
    // as pressing the button.
    EXPECT_EQ(adw_action_row_get_activatable_widget(row), GTK_WIDGET(button));
    EXPECT_STREQ(gtk_button_get_label(button), "Set up");
    EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(button)), "win.setup");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(button), "suggested-action"));
    // The counter runs on through the loop, so each case compares with its own starting value: the
    // three visible cases take it from 0 to 1, 2 and 3.
    const int before = setup_activations_;
    g_signal_emit_by_name(button, "clicked");
    EXPECT_EQ(setup_activations_, before + 1);
  }
}

TEST_F(DiagnosticsPageTest, WarningsBecomeRowsInTheirOrder) {
  // A report without warnings comes first, so that the later render has to turn the hidden group
  // visible.
  DiagnosticsPage* page = render(sample_report());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(diagnostics_page_get_warnings_group(page))));
  EXPECT_THAT(warning_rows(page), IsEmpty());

  page = render(sample_report(
      SetupStatus::AllReady,
      {{"The system is short of memory (10.00% of the last 10 s stalled)",
        "Dictation will stutter. Close applications until the machine stops swapping."},
       {"Disk activity is stalling <the> system & more", "Wait for the transfer."},
       {"The microphone has a large DC offset (-40 dBFS)", "Try another input."}}));
  AdwPreferencesGroup* group = diagnostics_page_get_warnings_group(page);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(group)));
  EXPECT_STREQ(adw_preferences_group_get_title(group), "Performance warnings");
  EXPECT_STREQ(adw_preferences_group_get_description(group),
               "Something on this machine can make dictation slow or inaccurate.");
  // Texts are shown literally, whatever characters they hold.
  EXPECT_THAT(
      warning_rows(page),
      ElementsAre(
          std::pair<std::string, std::string>(
              "The system is short of memory (10.00% of the last 10 s stalled)",
              "Dictation will stutter. Close applications until the machine stops swapping."),
          std::pair<std::string, std::string>("Disk activity is stalling <the> system & more",
                                              "Wait for the transfer."),
          std::pair<std::string, std::string>("The microphone has a large DC offset (-40 dBFS)",
                                              "Try another input.")));
  // The title property alone does not show what is drawn. The label must hold the same characters,
  // so "<the>" and "&" may be neither parsed as markup nor shown as escapes.
  const auto labels = label_texts(GTK_WIDGET(group));
  EXPECT_THAT(labels, ::testing::Contains("Disk activity is stalling <the> system & more"));
}

TEST(KeepShortWordsWhole, TagsVersionsAndSizesThatFitAValueColumnButNotLongerWords) {
  GtkTextView* view = GTK_TEXT_VIEW(g_object_ref_sink(gtk_text_view_new()));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  // The first line mixes plain words and a bare number, which stay untagged ("kernel", "16",
  // "threads"), with a 15-character version and a size. The second starts with a 43-character
  // address, too long to keep whole, and its "2.0" is parted from "GiB" by the newline.
  const std::string text = "kernel 6.1.0-18-amd64, 8.0 GiB swap, 16 threads\n"
                           "https://store.example/api/v1/drups/download 2.0\nGiB";
  gtk_text_buffer_set_text(buffer, text.c_str(), -1);
  keep_short_words_whole(view);
  GtkTextTag* whole = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "whole");
  ASSERT_NE(whole, nullptr);
  // It starts as TRUE so that a property that could not be read fails the check instead of passing
  // it.
  gboolean allow_breaks = TRUE;
  g_object_get(whole, "allow-breaks", &allow_breaks, nullptr);
  EXPECT_FALSE(allow_breaks);
  std::vector<std::string> spans;
  GtkTextIter at;
  gtk_text_buffer_get_start_iter(buffer, &at);
  // The search ignores a toggle at the starting position. This works because the text begins with
  // the untagged "kernel": the first toggle found opens a span and the next closes it. A tagged
  // first word would shift the pairs and collect the gaps instead.
  while (gtk_text_iter_forward_to_tag_toggle(&at, whole)) {
    GtkTextIter end = at;
    gtk_text_iter_forward_to_tag_toggle(&end, whole);
    GCharPtr span(gtk_text_iter_get_text(&at, &end));
    spans.push_back(span.str());
    // Going on from the span's end makes the next toggle an opening one again. The untagged space
    // after "8.0 GiB" is what keeps "swap," a span of its own.
    at = end;
  }
  // Not a word too long for a line, nor a number and its unit a line's end
  // parts already ("2.0" stays whole on its own), nor a number and a word.
  EXPECT_THAT(spans, ElementsAre("6.1.0-18-amd64,", "8.0 GiB", "swap,", "2.0"));
  g_object_unref(view);
}

TEST_F(DiagnosticsPageTest, LinesWithAValueColumnHangUnderIt) {
  ASSERT_TRUE(present_and_wait(window_));
  const DiagnosticsReport report = sample_report();
  DiagnosticsPage* page = render(report);
  GtkTextView* view = diagnostics_page_get_report_view(page);
  EXPECT_EQ(buffer_text(view), report.text);
  EXPECT_THAT(line_tags(view),
              ElementsAre(IsEmpty(), IsEmpty(), IsEmpty(), IsEmpty(), ElementsAre("hang-20"),
                          ElementsAre("hang-20"), IsEmpty(), IsEmpty(), ElementsAre("hang-2")));
  // One tag per column, measured in the view's own monospace font.
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(view));
  EXPECT_EQ(gtk_text_tag_table_get_size(table), 3); // and "whole"
  for (const auto& [name, columns] :
       std::vector<std::pair<std::string, std::size_t>>{{"hang-20", 20}, {"hang-2", 2}}) {
    SCOPED_TRACE(name);
    GtkTextTag* tag = gtk_text_tag_table_lookup(table, name.c_str());
    ASSERT_NE(tag, nullptr);
    int indent = 0;
    // A negative indent leaves the first line at the margin and moves the wrapped ones in by that
    // amount, so a long value continues under its own column.
    g_object_get(tag, "indent", &indent, nullptr);
    const int width = space_width(GTK_WIDGET(view), columns);
    // If the measured width were 0, an indent of 0 would pass the comparison below without any
    // hanging.
    EXPECT_GT(width, 0);
    EXPECT_EQ(indent, -width);
  }
  // A monospace font: twenty spaces are as wide as twenty letters.
  Ref<PangoLayout> letters =
      adopt(gtk_widget_create_pango_layout(GTK_WIDGET(view), std::string(20, 'm').c_str()));
  int letters_width = 0;
  pango_layout_get_pixel_size(letters, &letters_width, nullptr);
  EXPECT_EQ(letters_width, space_width(GTK_WIDGET(view), 20));
}

TEST_F(DiagnosticsPageTest, RefreshIsInsensitiveWhileARefreshRunsAndAsksForOneWhenClicked) {
  DiagnosticsPage* page = render(sample_report(), /*refreshing=*/true);
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(diagnostics_page_get_refresh_button(page))));
  // The second render brings a new page, so the button is fetched from it again rather than kept
  // from the first one.
  page = render(sample_report(), /*refreshing=*/false);
  GtkButton* refresh = diagnostics_page_get_refresh_button(page);
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(refresh)));
  g_signal_emit_by_name(refresh, "clicked");
  EXPECT_EQ(refreshes_, 1);
}

TEST_F(DiagnosticsPageTest, CopyPutsThisRendersTextOnTheClipboardWithAToast) {
  ASSERT_TRUE(present_and_wait(window_));
  const DiagnosticsReport shown = sample_report();
  DiagnosticsPage* page = render(shown);
  // The button keeps the text it was rendered with.
  Ref<GtkButton> copy = retain(diagnostics_page_get_copy_button(page));
  g_signal_emit_by_name(copy.get(), "clicked");
  EXPECT_EQ(read_clipboard_text(), shown.text);
  // The toast is looked for only after the main loop has settled. The clipboard was compared above
  // with the whole text, final newline included.
  settle();
  EXPECT_THAT(toast_titles(overlay_), ElementsAre("Diagnostics copied to clipboard"));
}

TEST_F(DiagnosticsPageTest, TheFocusStaysOnTheSameControlAcrossRenders) {
  ASSERT_TRUE(present_and_wait(window_));
  // Each row gives the control focused before the render, whether the next render shows a running
  // refresh, and the control that must have the focus afterwards. Only the last row expects a
  // different one.
  const struct {
    const char* name;
    DiagnosticsFocus focused;
    bool refreshing_next;
    DiagnosticsFocus expected;
  } cases[] = {
      {"copy", DiagnosticsFocus::CopyButton, false, DiagnosticsFocus::CopyButton},
      {"report", DiagnosticsFocus::ReportView, true, DiagnosticsFocus::ReportView},
      {"refresh", DiagnosticsFocus::RefreshButton, false, DiagnosticsFocus::RefreshButton},
      // An insensitive Refresh hands the focus to Copy.
      {"refresh while refreshing", DiagnosticsFocus::RefreshButton, true,
       DiagnosticsFocus::CopyButton},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosticsPage* before = render(sample_report());
    restore_diagnostics_focus(before, c.focused);
    settle();
    // The case stops here if the focus did not arrive where it was put, since the result after the
    // next render would then prove nothing.
    ASSERT_EQ(diagnostics_page_focus(before), c.focused);
    DiagnosticsPage* after = render(sample_report(), c.refreshing_next);
    // Were the same page kept, its focus would stay without being restored, so the test insists on
    // a new one.
    ASSERT_NE(after, before);
    // The stack holds the new page alone: a render replaces the old page and does not push on top
    // of it, so repeated refreshes leave no pages to go back through.
    EXPECT_EQ(navigation_view_get_navigation_stack(navigation_),
              std::vector<NavigationPage*>{VESK_NAVIGATION_PAGE(after)});
    EXPECT_EQ(diagnostics_page_focus(after), c.expected);
  }
  // No focus on the page: a render takes none.
  DiagnosticsPage* page = render(sample_report());
  // Clearing the focus at the window gives DiagnosticsFocus::None, and the render after it must
  // leave the window without a focused widget rather than pick a default.
  gtk_root_set_focus(GTK_ROOT(window_), nullptr);
  EXPECT_EQ(diagnostics_page_focus(page), DiagnosticsFocus::None);
  page = render(sample_report());
  EXPECT_EQ(focus(), nullptr);
}

} // namespace
} // namespace vesk::test
