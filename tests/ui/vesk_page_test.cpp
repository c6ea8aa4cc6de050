// VeskPage as its template builds it.
#include "ui/vesk_page.hpp"

#include "accessible_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::Contains;

class VeskPageTest : public UiTest {};

TEST_F(VeskPageTest, AFreshPageOffersAnInsensitiveSetUpAnEmptyDictationGroupAndNoModels) {
  VeskPage* page = vesk_page_new();
  GtkWindow* window = GTK_WINDOW(adw_window_new());
  // The window takes ownership of the page, so the page and the widgets fetched from it below rely
  // on the window staying alive.
  adw_window_set_content(ADW_WINDOW(window), GTK_WIDGET(page));
  // The page has to be on screen first: the drawable check below holds only for a widget that is
  // both visible and mapped.
  ASSERT_TRUE(present_and_wait(window));

  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(page)), "Vesk");
  auto preferences = vesk_page_preferences_page(page);
  EXPECT_STREQ(adw_preferences_page_get_title(preferences), "Vesk");
  EXPECT_STREQ(adw_preferences_page_get_icon_name(preferences), "audio-input-microphone-symbolic");
  EXPECT_STREQ(adw_preferences_group_get_title(vesk_page_shortcut_group(page)),
               "Keyboard shortcut");
  auto row = vesk_page_shortcut_row(page);
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.get())),
               "Press to start and stop");
  auto button = vesk_page_shortcut_button(page);
  EXPECT_STREQ(gtk_button_get_label(button), "Set up");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(button.get())));
  // Together with the check above: the button is shown, but cannot be pressed yet.
  EXPECT_TRUE(gtk_widget_is_drawable(GTK_WIDGET(button.get())));
  auto capture = vesk_page_capture_widgets(page);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(capture.stack), "idle");
  EXPECT_STREQ(gtk_label_get_text(capture.field), "Press a shortcut…");
  EXPECT_STREQ(gtk_button_get_label(capture.cancel), "Cancel");
  // No first child means that no keys are displayed while no shortcut is there.
  EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(vesk_page_shortcut_keys(page).get())), nullptr);

  auto settings = vesk_page_settings_group(page);
  EXPECT_STREQ(adw_preferences_group_get_title(settings), "Dictation");
  // The search looks for rows at any depth, because a preferences group has inner widgets of its
  // own even when nothing was added to it; testing for a first child would not show that it is
  // empty.
  EXPECT_EQ(find_widget(GTK_WIDGET(settings.get()),
                        [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); }),
            nullptr);
  auto model = vesk_page_model_group(page);
  EXPECT_STREQ(adw_preferences_group_get_title(model), "Model");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(model.get())));
  // gtk_widget_get_visible reads the widget's own flag and ignores its parents, so the button and
  // the hint must each be hidden themselves; a hidden group around them would not satisfy these
  // checks.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(vesk_page_install_button(page).get())));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(vesk_page_install_hint(page).get())));
  // The accessible label must be there already while the button is hidden.
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(vesk_page_install_button(page).get()),
                                  GTK_ACCESSIBLE_PROPERTY_LABEL, "Install more models"));
  // The title was read as a property above; here it must also appear in a label under the page,
  // among whatever other labels there are.
  EXPECT_THAT(label_texts(GTK_WIDGET(page)), Contains("Keyboard shortcut"));
}

} // namespace
} // namespace vesk::test
