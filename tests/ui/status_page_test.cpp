// StatusPage: template texts, literal descriptions and the details section.
#include "ui/status_page.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

class StatusPageTest : public UiTest {
protected:
  // The page in a presented window, so labels are laid out as shown.
  StatusPage* show_page() {
    page_ = status_page_new();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window, GTK_WIDGET(page_));
    EXPECT_TRUE(present_and_wait(window));
    return page_;
  }
  StatusPage* page_ = nullptr;
};

std::vector<GtkWidget*> expanders_of(StatusPage* page) {
  return find_widgets(GTK_WIDGET(page), [](GtkWidget* w) { return GTK_IS_EXPANDER(w); });
}

TEST_F(StatusPageTest, ShowsItsTemplateTextsUntilSet) {
  StatusPage* page = show_page();
  AdwStatusPage* status = status_page_get_status(page);
  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(page)), "Vesk");
  EXPECT_STREQ(adw_status_page_get_title(status), "Loading Vesk Settings");
  EXPECT_STREQ(adw_status_page_get_description(status), "Reading the installed settings schema…");
  EXPECT_TRUE(expanders_of(page).empty());
}

TEST_F(StatusPageTest, ContentShowsMarkupCharactersLiterally) {
  StatusPage* page = show_page();
  set_status_page_content(page, "Vesk Settings Unavailable",
                          "Could not read <b>schema</b> & \"keys\"", "dialog-error-symbolic");
  AdwStatusPage* status = status_page_get_status(page);
  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(page)), "Vesk Settings Unavailable");
  EXPECT_STREQ(adw_status_page_get_title(status), "Vesk Settings Unavailable");
  EXPECT_STREQ(adw_status_page_get_icon_name(status), "dialog-error-symbolic");
  settle();
  const auto texts = label_texts(GTK_WIDGET(page));
  EXPECT_THAT(texts, Contains("Could not read <b>schema</b> & \"keys\""));
  EXPECT_THAT(texts, Not(Contains("Could not read schema & \"keys\"")));

  set_status_page_content(page, "Model", "Plain", std::nullopt);
  EXPECT_EQ(adw_status_page_get_icon_name(status), nullptr);
  set_status_page_content(page, "Model", "Plain", "");
  EXPECT_EQ(adw_status_page_get_icon_name(status), nullptr);
}

TEST_F(StatusPageTest, DetailsAreOneCollapsedSectionReplacedOnEachCall) {
  StatusPage* page = show_page();
  set_status_page_details(page, "first <error> & text");
  set_status_page_details(page, "settings unavailable: schema com.halvaren.Vesk.Dictation missing");
  settle();
  const auto expanders = expanders_of(page);
  ASSERT_EQ(expanders.size(), 1u);
  GtkExpander* expander = GTK_EXPANDER(expanders.front());
  EXPECT_STREQ(gtk_expander_get_label(expander), "Details");
  EXPECT_FALSE(gtk_expander_get_expanded(expander));
  GtkLabel* label = GTK_LABEL(gtk_expander_get_child(expander));
  EXPECT_STREQ(gtk_label_get_text(label),
               "settings unavailable: schema com.halvaren.Vesk.Dictation missing");
  EXPECT_TRUE(gtk_label_get_selectable(label));
  EXPECT_TRUE(gtk_label_get_wrap(label));
  EXPECT_EQ(gtk_label_get_wrap_mode(label), PANGO_WRAP_WORD_CHAR);
  EXPECT_EQ(gtk_label_get_xalign(label), 0.0f);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(label), "monospace"));
  EXPECT_THAT(label_texts(GTK_WIDGET(page)), Not(Contains("first <error> & text")));
  // The status itself is kept.
  EXPECT_STREQ(adw_status_page_get_title(status_page_get_status(page)), "Loading Vesk Settings");
}

} // namespace
} // namespace vesk::test
