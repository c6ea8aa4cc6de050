// Screenshots of the vocabulary's page holding a list another program
// stored, 20 000 words long, light and dark, wide and narrow: its top and
// its end, where the words without a row are counted. For a person to look
// at; taken only when VESK_SCREENSHOT_DIR names the directory to write them
// into. Not a test (the suite does not run it).
#include "general_tab_fixture.hpp"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

class VocabularyShots : public UiTest {
protected:
  void SetUp() override {
    const char* dir = g_getenv("VESK_SCREENSHOT_DIR");
    if (!dir || !*dir)
      GTEST_SKIP() << "VESK_SCREENSHOT_DIR is not set";
    dir_ = dir;
  }
  void TearDown() override {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
  }

  std::filesystem::path dir_;
};

GtkScrolledWindow* page_scroller(GtkWidget* page) {
  return GTK_SCROLLED_WINDOW(
      find_widget(page, [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); }));
}

TEST_F(VocabularyShots, ALongVocabularyAtItsTopAndItsEnd) {
  std::string list;
  for (int i = 1; i <= 20'000; ++i)
    list += (i > 1 ? ", 'word" : "'word") + std::to_string(i) + "'";
  for (const int width : {900, 360}) {
    SCOPED_TRACE(width);
    GeneralTab tab;
    write_file(tab.home_.path() / "config/glib-2.0/settings/keyfile",
               "[com/halvaren/Vesk/Dictation]\nvocabulary=[" + list + "]\n");
    tab.show(width, 700);
    g_signal_emit_by_name(tab.row("Vocabulary"), "activated");
    settle();
    GtkWidget* page = find_widget(GTK_WIDGET(tab.view_), [](GtkWidget* w) {
      return ADW_IS_PREFERENCES_GROUP(w) && g_strcmp0(gtk_widget_get_name(w), "vocabulary") == 0;
    });
    ASSERT_NE(page, nullptr);
    GtkScrolledWindow* scroller =
        page_scroller(GTK_WIDGET(gtk_widget_get_ancestor(page, ADW_TYPE_PREFERENCES_PAGE)));
    ASSERT_NE(scroller, nullptr);
    for (const bool dark : {false, true}) {
      adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                         dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                              : ADW_COLOR_SCHEME_FORCE_LIGHT);
      for (const bool end : {false, true}) {
        GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(scroller);
        gtk_adjustment_set_value(adjustment, end ? gtk_adjustment_get_upper(adjustment) : 0);
        settle(50ms, 2s);
        const std::string name = "vocabulary-long-" + std::to_string(width) +
                                 (dark ? "-dark" : "-light") + (end ? "-end" : "-top") + ".png";
        EXPECT_TRUE(save_screenshot(GTK_WIDGET(tab.window_), dir_ / name)) << name;
      }
    }
    gtk_window_destroy(tab.window_);
    settle();
  }
}

} // namespace
} // namespace vesk::test
