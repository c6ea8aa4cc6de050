// StatusPage: template texts, literal descriptions and the details section.
#include "ui/status_page.hpp"
#include "accessible_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Each test calls show_page for a fresh page in its own window, changes it through the page's
// setters, then checks both the page's accessors and the widget tree below it. Where a test reads
// label texts after a change, it calls settle() first; properties such as the title and icon name
// are read straight after the setter.
class StatusPageTest : public UiTest {
protected:
  // The page in a presented window, so labels are laid out as shown.
  StatusPage* show_page() {
    // page_ is a plain pointer: the window holds the page as its child, so the pointer is good
    // only as long as that window lives.
    page_ = status_page_new();
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window, GTK_WIDGET(page_));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return the page.
    EXPECT_TRUE(present_and_wait(window));
    return page_;
  }
  StatusPage* page_ = nullptr;
};

std::vector<GtkWidget*> revealers_of(StatusPage* page) {
  return find_widgets(GTK_WIDGET(page), [](GtkWidget* w) { return GTK_IS_REVEALER(w); });
}

TEST_F(StatusPageTest, ShowsItsTemplateTextsUntilSet) {
  StatusPage* page = show_page();
  AdwStatusPage* status = status_page_get_status(page);
  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(page)), "Vesk");
  EXPECT_STREQ(adw_status_page_get_title(status), "Loading Vesk Settings");
  EXPECT_STREQ(adw_status_page_get_description(status), "Reading the installed settings schema…");
  // Before any details are set the section does not exist at all, rather than being there and
  // hidden, so its button getter gives null.
  EXPECT_TRUE(revealers_of(page).empty());
  EXPECT_EQ(status_page_get_details_button(page), nullptr);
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
  // AdwStatusPage reads its description as Pango markup; this is the text that would show if the
  // tags were taken as formatting.
  EXPECT_THAT(texts, Not(Contains("Could not read schema & \"keys\"")));

  // The icon set above makes this null a real clearing. The empty string after it must also give
  // null, not an empty icon name.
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
  const auto revealers = revealers_of(page);
  // Two calls must leave one revealer, not two. The ASSERT also guards front(), which is undefined
  // on an empty vector.
  ASSERT_EQ(revealers.size(), 1u);
  GtkRevealer* revealer = GTK_REVEALER(revealers.front());
  EXPECT_EQ(status_page_get_details_revealer(page), revealer);
  GtkButton* button = status_page_get_details_button(page);
  ASSERT_NE(button, nullptr);
  EXPECT_THAT(label_texts(GTK_WIDGET(button)), ElementsAre("Details"));
  EXPECT_FALSE(gtk_revealer_get_reveal_child(revealer));
  // reveal-child is only the requested state; child-visible tells whether GTK really shows the
  // label.
  EXPECT_FALSE(gtk_widget_get_child_visible(gtk_revealer_get_child(revealer)));
  GtkLabel* label = GTK_LABEL(gtk_revealer_get_child(revealer));
  EXPECT_STREQ(gtk_label_get_text(label),
               "settings unavailable: schema com.halvaren.Vesk.Dictation missing");
  EXPECT_TRUE(gtk_label_get_selectable(label));
  EXPECT_TRUE(gtk_label_get_wrap(label));
  // WORD_CHAR breaks between words, but inside one that is too long for the line, such as a schema
  // id.
  EXPECT_EQ(gtk_label_get_wrap_mode(label), PANGO_WRAP_WORD_CHAR);
  EXPECT_EQ(gtk_label_get_xalign(label), 0.0f);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(label), "monospace"));
  EXPECT_THAT(label_texts(GTK_WIDGET(page)), Not(Contains("first <error> & text")));
  // The status itself is kept.
  EXPECT_STREQ(adw_status_page_get_title(status_page_get_status(page)), "Loading Vesk Settings");
}

// What a reader is told of the section: a button named "Details" that
// controls the text, collapsed until clicked, expanded after, and
// collapsed again by a second click; the text takes the focus only while
// it shows.
TEST_F(StatusPageTest, TheDetailsButtonTellsWhetherItIsExpanded) {
  StatusPage* page = show_page();
  set_status_page_details(page, "the schema is not installed");
  settle();
  GtkButton* button = status_page_get_details_button(page);
  ASSERT_NE(button, nullptr);
  GtkRevealer* revealer = status_page_get_details_revealer(page);
  GtkWidget* label = gtk_revealer_get_child(revealer);
  GtkAccessible* accessible = GTK_ACCESSIBLE(button);
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Details"));
  EXPECT_EQ(gtk_accessible_get_accessible_role(accessible), GTK_ACCESSIBLE_ROLE_BUTTON);
  gtk_test_accessible_assert_relation(accessible, GTK_ACCESSIBLE_RELATION_CONTROLS, label, nullptr);
  // Each value is the state expected before that pass's click: collapsed, expanded, collapsed. The
  // third click expands the section again, and nothing checks it.
  for (const bool expanded : {false, true, false}) {
    SCOPED_TRACE(expanded ? "expanded" : "collapsed");
    gtk_test_accessible_assert_state(accessible, GTK_ACCESSIBLE_STATE_EXPANDED, expanded);
    // The accessible state must be right at once after a click, but child-revealed changes only
    // when the revealer's transition ends, so this part waits.
    EXPECT_TRUE(iterate_until([&] {
      return gtk_revealer_get_child_revealed(revealer) == expanded &&
             gtk_widget_get_child_visible(label) == expanded;
    }));
    g_signal_emit_by_name(button, "clicked");
  }
}

} // namespace
} // namespace vesk::test
