// What Orca itself says as a user goes through the main window and the
// wizard by keyboard (XTEST through the test's display): a failed switch
// and a failed set-up install are spoken, no class name is said anywhere on
// the way, and after a switch, after Next and after the failure report
// closes the focus is where the user was, so that the next Tab goes on
// from there; the settings-unavailable page's Details, a word added to the
// vocabulary or refused, and an install's progress in the install dialog
// are spoken too; a toast rewritten in place is spoken each time, a failure
// waits for a user slower than a message's time-out, and a row said with a
// failure is said with its own description again once the user has moved
// on. Orca's own log says what it handed to speech.
#include "screen_reader.hpp"
#include "screen_reader_fixture.hpp"

#include "adapters/drup_backend.hpp"
#include "app/application.hpp"
#include "app/main_window.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "platform-core/product.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "setup/setup_wizard.hpp"
#include "log_checks.hpp"
#include "scripted_components.hpp"
#include "model_views/install_control.hpp"
#include "ui/backend_page.hpp"
#include "ui/install_models_dialog.hpp"
#include "ui/status_page.hpp"
#include "ui/navigation_view.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/toast_slots.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

// The words of what Orca said that are names of registered classes
// ("GtkStackPage", "GtkImage", "BalancedLabel"), with the utterance.
std::vector<std::string> spoken_class_names(const std::vector<std::string>& utterances) {
  std::vector<std::string> found;
  for (const std::string& said : utterances) {
    std::string words = said;
    for (char& c : words)
      if (!g_ascii_isalnum(c) && c != '_')
        c = ' ';
    std::istringstream in(words);
    for (std::string word; in >> word;)
      if (g_type_from_name(word.c_str()) != 0)
        found.push_back(word + " in '" + said + "'");
  }
  return found;
}

TEST(SpokenClassNames, AreTheWordsThatNameAClass) {
  g_type_ensure(GTK_TYPE_STACK_PAGE);
  g_type_ensure(GTK_TYPE_IMAGE);
  EXPECT_THAT(spoken_class_names({"GtkStackPage panel.", "GtkImage Back push button.",
                                  "Details push button.", "Changing to Whisper failed"}),
              ::testing::ElementsAre("GtkStackPage in 'GtkStackPage panel.'",
                                     "GtkImage in 'GtkImage Back push button.'"));
}

class ScreenReaderTest : public ScreenReaderFixture {
protected:
  ScreenReaderTest() : ScreenReaderFixture("Reader") {}

  // Presses Tab until `reached` holds for the focus widget (`limit` presses
  // at the most), each once Orca has said where the last one went; whether
  // it did.
  bool tab_until(ScreenReader& reader, GtkWidget* window,
                 const std::function<bool(GtkWidget*)>& reached, int limit = 40) {
    passed.clear();
    for (int press = 0; press < limit; ++press) {
      GtkWidget* focus = focus_of(window);
      passed += std::string(focus ? G_OBJECT_TYPE_NAME(focus) : "none") + " ";
      if (focus && reached(focus))
        return true;
      if (!reader.press(window, GDK_KEY_Tab))
        return false;
    }
    GtkWidget* focus = focus_of(window);
    return focus && reached(focus);
  }

  // Tabs to `target` as tab_until does; a failure tells the focus widgets
  // passed and what Orca said.
  ::testing::AssertionResult tab_to(ScreenReader& reader, GtkWidget* window, GtkWidget* target) {
    if (tab_until(reader, window, [&](GtkWidget* focus) { return focus == target; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "passed " << passed << "\n" << reader.transcript();
  }

  // Types `text` key by key, then Enter, each key once Orca has caught up.
  bool type_and_enter(ScreenReader& reader, GtkWidget* window, const std::string& text) {
    for (const char c : text)
      if (!reader.press(window, gdk_unicode_to_keyval(static_cast<guint32>(c))))
        return false;
    return reader.press(window, GDK_KEY_Return);
  }

  std::string passed; // the focus widgets' classes on the last Tab walk
};

// Scrolls the page that holds the focus of `window` so that the focus is
// in view (after a resize GTK 4.8 leaves the scroll where it was).
void scroll_to_focus(GtkWindow* window) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  GtkWidget* scrolled = focus ? gtk_widget_get_ancestor(focus, GTK_TYPE_SCROLLED_WINDOW) : nullptr;
  GtkWidget* content =
      scrolled ? gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scrolled)) : nullptr;
  const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t at;
  if (!content || !gtk_widget_compute_point(focus, content, &origin, &at))
    return;
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  gtk_adjustment_set_value(adjustment, at.y - gtk_adjustment_get_page_size(adjustment) / 3);
}

// When VESK_SHOTS_DIR names a directory: `window` 900 and 360 px wide, in
// the light and the dark style, with text at its own size and half as
// large again, scrolled to its focus, as "{name}-{width}-{style}-{text}.png"
// there. Otherwise nothing.
void shoot_each_text_size(GtkWindow* window, const std::string& name) {
  const char* dir = std::getenv("VESK_SHOTS_DIR");
  if (!dir || !*dir)
    return;
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  AdwStyleManager* style = adw_style_manager_get_default();
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  const int base = dpi > 0 ? dpi : 96 * 1024;
  int width_before = 0;
  int height_before = 0;
  gtk_window_get_default_size(window, &width_before, &height_before);
  for (const auto& [factor, text] : {std::pair{1.0, "text1x"}, std::pair{1.5, "text1.5x"}}) {
    g_object_set(settings, "gtk-xft-dpi", static_cast<int>(base * factor), nullptr);
    for (const int width : {900, 360}) {
      gtk_window_set_default_size(window, width, 600);
      for (const bool dark : {false, true}) {
        adw_style_manager_set_color_scheme(style, dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                       : ADW_COLOR_SCHEME_FORCE_LIGHT);
        settle();
        scroll_to_focus(window);
        settle();
        save_screenshot(GTK_WIDGET(window), std::filesystem::path(dir) /
                                                (name + "-" + std::to_string(width) +
                                                 (dark ? "-dark-" : "-light-") + text + ".png"));
      }
    }
  }
  adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
  gtk_window_set_default_size(window, width_before, height_before);
  settle();
}

GtkWidget* chooser_row(GtkWidget* window, const char* title) {
  return find_widget(window, [&](GtkWidget* widget) {
    return ADW_IS_ACTION_ROW(widget) &&
           g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), title) == 0;
  });
}

TEST_F(ScreenReaderTest, TheMainWindowSpeaksAFailedSwitchAndKeepsTheFocus) {
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  // Tab to Whisper's row in the chooser, as a user does (of a group of
  // radios only the active one is a Tab stop).
  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  ASSERT_TRUE(tab_to(*reader, window, whisper));
  ASSERT_TRUE(reader->wait_for_text(0, "Whisper")) << reader->transcript();

  // Space chooses it; the machine refuses the switch.
  machine->refuse_switch = true;
  const std::size_t before_switch = reader->mark();
  VeskToastOverlay* overlay = main_window_get_overlay(main_window);
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper failed"))
      << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
  settle();
  {
    SCOPED_TRACE("after the switch");
    EXPECT_EQ(focus_of(window), whisper);
    const std::vector<std::string> said = reader->spoken_since(before_switch);
    EXPECT_EQ(std::count(said.begin(), said.end(), "Changing to Whisper failed"), 1)
        << reader->transcript();
  }

  // The next Tab goes on in Whisper's row (its languages button), and Orca
  // says where it went.
  const std::size_t before_tab = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
  GtkWidget* next = focus_of(window);
  EXPECT_TRUE(next && next != whisper && gtk_widget_is_ancestor(next, whisper))
      << (next ? G_OBJECT_TYPE_NAME(next) : "no focus");
  EXPECT_TRUE(reader->wait_for_text(before_tab, "push button")) << reader->transcript();

  // Back on the row, Orca reads it as it is: the failure was said once,
  // with the focus, and the row's own description (its subtitle) is back.
  const std::string own_description = adw_action_row_get_subtitle(ADW_ACTION_ROW(whisper));
  ASSERT_FALSE(own_description.empty());
  const std::size_t before_back = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab, GDK_SHIFT_MASK));
  EXPECT_EQ(focus_of(window), whisper);
  EXPECT_TRUE(reader->wait_for_text(before_back, "Whisper")) << reader->transcript();
  EXPECT_TRUE(reader->wait_for_text(before_back, own_description))
      << "the row's own description is not back\n"
      << reader->transcript();
  settle();
  for (const std::string& said : reader->spoken_since(before_back))
    EXPECT_EQ(said.find("Changing to Whisper failed"), std::string::npos)
        << "said again with the row: " << said << "\n"
        << reader->transcript();

  // The failure report, opened from the toast and closed again, gives the
  // focus back to where the user was when the failure was shown.
  GtkWidget* details = find_button_labelled(GTK_WIDGET(overlay), "Details");
  ASSERT_NE(details, nullptr);
  g_signal_emit_by_name(details, "clicked");
  ASSERT_TRUE(iterate_until([&] { return window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
  gtk_window_destroy(window_visible_dialog(GTK_WINDOW(window)));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), whisper);

  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in the main window:\n%s", reader->transcript().c_str());
}

// A switch heard from start to end: Space on a row says that the change
// has begun, the row keeps the focus while it runs (a Tab goes on inside
// it, not back to the page tabs), the radio is read as selected only once
// the switch is done, and its end is said in words. A second window opened
// meanwhile reads the row as changing, not as chosen.
TEST_F(ScreenReaderTest, AModelSwitchIsSaidAsItStartsRunsAndEndsAndKeepsTheFocus) {
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  ASSERT_TRUE(tab_to(*reader, window, whisper));
  const auto selected_whisper = [](const std::string& said) {
    return said.find("Whisper") != std::string::npos &&
           said.find("not selected") == std::string::npos &&
           said.find("selected") != std::string::npos;
  };

  // The switch waits until the test lets it end.
  machine->hold = true;
  const std::size_t before_switch = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper")) << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return machine->switch_plans.load() > 0; }));
  settle();
  {
    SCOPED_TRACE("while the switch runs");
    GtkWidget* focus = focus_of(window);
    EXPECT_TRUE(focus && (focus == whisper || gtk_widget_is_ancestor(focus, whisper)))
        << (focus ? G_OBJECT_TYPE_NAME(focus) : "no focus");
    const std::size_t before_tab = reader->mark();
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
    GtkWidget* next = focus_of(window);
    EXPECT_TRUE(next && gtk_widget_is_ancestor(next, whisper))
        << (next ? G_OBJECT_TYPE_NAME(next) : "no focus") << "\n"
        << reader->transcript();
    EXPECT_TRUE(reader->wait_for_text(before_tab, "push button")) << reader->transcript();
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab, GDK_SHIFT_MASK));
    EXPECT_EQ(focus_of(window), whisper);
    // Back on the row, it says that it is busy changing.
    EXPECT_TRUE(reader->wait_for_text(before_tab, "Changing model")) << reader->transcript();
    shoot_each_text_size(GTK_WINDOW(window), "orca-switch-running");
  }

  // A second window, opened while the switch runs.
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  GtkWidget* second = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    for (GList* it = gtk_application_get_windows(app()); it; it = it->next)
      if (it->data != window && VESK_IS_MAIN_WINDOW(it->data))
        second = GTK_WIDGET(it->data);
    // Its Model tab says that the connections are changing: the chooser
    // is what shows.
    return second && chooser_row(second, "Whisper");
  }));
  settle();
  ASSERT_TRUE(focus_window(GTK_WINDOW(second)));
  GtkWidget* second_whisper = chooser_row(second, "Whisper");
  const std::size_t in_second = reader->mark();
  ASSERT_TRUE(tab_to(*reader, second, second_whisper));
  EXPECT_TRUE(reader->wait_for_text(in_second, "Changing model")) << reader->transcript();
  settle();
  for (const std::string& said : reader->spoken_since(in_second))
    EXPECT_FALSE(selected_whisper(said)) << "said as chosen in the second window: " << said;
  // Back in the first window the user finds the row again, which still has
  // its focus there.
  const Ref<GtkWindow> second_window = retain(GTK_WINDOW(second));
  ASSERT_TRUE(focus_window(GTK_WINDOW(window)));
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab)) << reader->log_tail(60);
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab, GDK_SHIFT_MASK)) << reader->log_tail(60);
  ASSERT_EQ(focus_of(window), whisper);
  for (const std::string& said : reader->spoken_since(before_switch))
    EXPECT_FALSE(selected_whisper(said)) << "said as chosen while changing: " << said << "\n"
                                         << reader->transcript();

  // The end, in words; now the radio is chosen.
  const std::size_t before_end = reader->mark();
  machine->hold = false;
  EXPECT_TRUE(reader->wait_for_text(before_end, "Changed to Whisper")) << reader->transcript();
  GtkWidget* radio = find_widget(whisper, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
  ASSERT_NE(radio, nullptr);
  EXPECT_TRUE(iterate_until([&] { return gtk_check_button_get_active(GTK_CHECK_BUTTON(radio)); }));
  settle();
  GtkWidget* focus = focus_of(window);
  EXPECT_TRUE(focus && (focus == whisper || gtk_widget_is_ancestor(focus, whisper)))
      << (focus ? G_OBJECT_TYPE_NAME(focus) : "no focus");
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca hearing a switch:\n%s", reader->transcript().c_str());
  gtk_window_destroy(second_window);
}

// The General tab's Dictation group holds six controls of every kind: it is
// not said to be a list of two items (the count of its plain rows).
TEST_F(ScreenReaderTest, TheDictationGroupIsNotCountedAsAListOfTwo) {
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  GtkWidget* link = find_widget(window, [](GtkWidget* widget) {
    return g_strcmp0(gtk_widget_get_name(widget), "vocabulary-link") == 0;
  });
  ASSERT_NE(link, nullptr);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(tab_to(*reader, window, link));
  ASSERT_TRUE(reader->wait_for_text(0, "When to transcribe")) << reader->transcript();
  const std::vector<std::string> said = reader->spoken();
  const auto dictation = std::find_if(
      said.begin(), said.end(), [](const std::string& it) { return it.starts_with("Dictation"); });
  ASSERT_NE(dictation, said.end()) << reader->transcript();
  ASSERT_NE(dictation + 1, said.end());
  for (const std::string& entering : {dictation[0], dictation[1]})
    EXPECT_EQ(entering.find("List with"), std::string::npos) << reader->transcript();
  EXPECT_THAT(spoken_class_names(said), IsEmpty()) << reader->transcript();
}

// The General tab without the dictation settings: Details is said as a
// button that is collapsed, then expanded, and Tab goes on past it.
TEST_F(ScreenReaderTest, TheSettingsUnavailablePageSaysDetailsAndTabGoesOn) {
  expect_log(G_LOG_LEVEL_WARNING, "settings unavailable: *");
  MainWindowServices services = main_window_services(G_APPLICATION(app()));
  services.open_settings = [] {
    return vesk::expected<WindowSettings, SettingsStoreError>(
        vesk::unexpected(SettingsStoreError::schema_unavailable()));
  };
  MainWindow* main_window = open_main_window(std::move(services));
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  GtkWidget* details = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    NavigationPage* shown =
        navigation_view_get_visible_page(main_window_get_general_nav(main_window));
    details = VESK_IS_STATUS_PAGE(shown)
                  ? GTK_WIDGET(status_page_get_details_button(VESK_STATUS_PAGE(shown)))
                  : nullptr;
    return details != nullptr;
  }));
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  ASSERT_TRUE(tab_to(*reader, window, details));
  EXPECT_TRUE(reader->wait_for_text(0, "Details collapsed push button")) << reader->transcript();
  // The page's message comes with its one Tab stop.
  EXPECT_TRUE(reader->wait_for_text(0, "Vesk Settings could not start")) << reader->transcript();
  const std::size_t before_space = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_space, "expanded")) << reader->transcript();

  // On to the text it shows, and on again, off the page.
  const std::size_t before_tab = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
  GtkWidget* text = focus_of(window);
  EXPECT_TRUE(text && GTK_IS_LABEL(text)) << (text ? G_OBJECT_TYPE_NAME(text) : "no focus");
  EXPECT_TRUE(reader->wait_for_text(before_tab, "GSettings schema")) << reader->transcript();
  shoot_each_text_size(GTK_WINDOW(window), "orca-unavailable-details-focused");
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
  GtkWidget* after = focus_of(window);
  EXPECT_TRUE(after && after != details && after != text)
      << (after ? G_OBJECT_TYPE_NAME(after) : "no focus");
  // The text is read as it is, neither as selected on the way in nor as
  // unselected on the way out.
  for (const std::string& said : reader->spoken_since(before_tab))
    EXPECT_EQ(said.find("selected"), std::string::npos) << said << "\n" << reader->transcript();
  // The error's own text names GSettings: it is what the page shows.
  std::vector<std::string> said = reader->spoken();
  std::erase_if(said, [](const std::string& it) { return it.starts_with("GSettings schema"); });
  EXPECT_THAT(spoken_class_names(said), IsEmpty()) << reader->transcript();
  std::printf("Orca on the settings-unavailable page:\n%s", reader->transcript().c_str());
}

// The vocabulary's editor by keyboard: the hundredth word is said as added,
// with the count, and the next one is refused in words, once.
TEST_F(ScreenReaderTest, TheVocabularySaysAnAddedWordAndARefusal) {
  // A blinking cursor in the focused field keeps the main context busy, so
  // that each key's wait for a quiet loop would take its whole limit.
  struct NoBlink {
    NoBlink() { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr); }
    ~NoBlink() { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, nullptr); }
  } no_blink;
  {
    Ref<GSettings> settings = adopt(g_settings_new("com.halvaren.Vesk.Dictation"));
    std::vector<std::string> words;
    for (int i = 1; i <= 99; ++i)
      words.push_back("word" + std::to_string(i));
    std::vector<const char*> strv;
    for (const std::string& word : words)
      strv.push_back(word.c_str());
    strv.push_back(nullptr);
    ASSERT_TRUE(g_settings_set_strv(settings, "vocabulary", strv.data()));
    g_settings_sync();
  }
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  GtkWidget* link = find_widget(window, [](GtkWidget* widget) {
    return g_strcmp0(gtk_widget_get_name(widget), "vocabulary-link") == 0;
  });
  ASSERT_NE(link, nullptr);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(tab_to(*reader, window, link));
  ASSERT_TRUE(reader->press(window, GDK_KEY_Return));
  GtkWidget* field = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    NavigationPage* page =
        navigation_view_get_visible_page(main_window_get_general_nav(main_window));
    GtkWidget* row =
        page ? find_widget(GTK_WIDGET(page),
                           [](GtkWidget* widget) {
                             return ADW_IS_ENTRY_ROW(widget) && gtk_widget_get_mapped(widget);
                           })
             : nullptr;
    field = row ? GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(row))) : nullptr;
    return field != nullptr;
  }));
  ASSERT_TRUE(tab_to(*reader, window, field));

  const std::size_t before_add = reader->mark();
  ASSERT_TRUE(type_and_enter(*reader, window, "kernel"));
  EXPECT_TRUE(reader->wait_for_text(before_add, "Added kernel. The list has 100 words or phrases."))
      << reader->transcript();
  const std::size_t before_refusal = reader->mark();
  ASSERT_TRUE(type_and_enter(*reader, window, "lexicon"));
  const char* refusal = "The list holds at most 100 words. Remove one to add another.";
  EXPECT_TRUE(reader->wait_for_text(before_refusal, refusal)) << reader->transcript();
  settle();
  const std::vector<std::string> said = reader->spoken_since(before_refusal);
  EXPECT_EQ(std::count(said.begin(), said.end(), refusal), 1) << reader->transcript();
  EXPECT_EQ(focus_of(window), field);
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in the vocabulary:\n%s", reader->transcript().c_str());
}

// The vocabulary's list by keyboard, with more words stored than get a row:
// Tab and Shift+Tab reach it at the same stops, a few however long it is
// (one word's row, which Up and Down move along, and its Remove button),
// and each removal is said with what is left, a second Return on the next
// Remove button as well as the first.
TEST_F(ScreenReaderTest, TheVocabularyIsReachedAlikeBothWaysAndSaysEachRemoval) {
  {
    Ref<GSettings> settings = adopt(g_settings_new("com.halvaren.Vesk.Dictation"));
    std::vector<std::string> words;
    for (int i = 1; i <= 300; ++i)
      words.push_back("word" + std::to_string(i));
    std::vector<const char*> strv;
    for (const std::string& word : words)
      strv.push_back(word.c_str());
    strv.push_back(nullptr);
    ASSERT_TRUE(g_settings_set_strv(settings, "vocabulary", strv.data()));
    g_settings_sync();
  }
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  GtkWidget* link = find_widget(window, [](GtkWidget* widget) {
    return g_strcmp0(gtk_widget_get_name(widget), "vocabulary-link") == 0;
  });
  ASSERT_NE(link, nullptr);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(tab_to(*reader, window, link));
  ASSERT_TRUE(reader->press(window, GDK_KEY_Return));
  GtkWidget* page = nullptr;
  GtkWidget* add_row = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    page = GTK_WIDGET(navigation_view_get_visible_page(main_window_get_general_nav(main_window)));
    add_row = page ? find_widget(page,
                                 [](GtkWidget* widget) {
                                   return ADW_IS_ENTRY_ROW(widget) && gtk_widget_get_mapped(widget);
                                 })
                   : nullptr;
    return add_row != nullptr;
  }));
  GtkWidget* field = GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(add_row)));
  ASSERT_TRUE(tab_to(*reader, window, field));
  // Every row of the page's list after the add row is a word's (or says
  // how many more there are).
  const auto in_words = [&](GtkWidget* widget) {
    GtkWidget* row = widget ? gtk_widget_get_ancestor(widget, ADW_TYPE_ACTION_ROW) : nullptr;
    return row && gtk_widget_is_ancestor(row, page) && !gtk_widget_is_ancestor(widget, add_row);
  };
  const auto is_remove = [](GtkWidget* widget) { return widget && GTK_IS_BUTTON(widget); };

  // Around the window once each way, from the field back to it.
  const auto walk = [&](GdkModifierType modifiers, std::vector<std::string>& stops) {
    for (int press = 0; press < 80; ++press) {
      if (!reader->press(window, GDK_KEY_Tab, modifiers))
        return false;
      GtkWidget* focus = focus_of(window);
      if (focus == field)
        return true;
      if (in_words(focus))
        stops.push_back(std::string(is_remove(focus) ? "remove " : "row ") +
                        adw_preferences_row_get_title(ADW_PREFERENCES_ROW(
                            gtk_widget_get_ancestor(focus, ADW_TYPE_ACTION_ROW))));
    }
    return false;
  };
  std::vector<std::string> forward;
  std::vector<std::string> backward;
  ASSERT_TRUE(walk(GdkModifierType(0), forward)) << reader->transcript();
  ASSERT_TRUE(walk(GDK_SHIFT_MASK, backward)) << reader->transcript();
  std::reverse(backward.begin(), backward.end());
  EXPECT_THAT(forward, ::testing::ElementsAre("row word1", "remove word1",
                                              "row 100 more words or phrases are not shown"));
  EXPECT_EQ(forward, backward) << "the list is reached the same way both ways";

  // Down moves along the words; Tab then reaches that word's Remove button.
  ASSERT_TRUE(tab_until(*reader, window,
                        [&](GtkWidget* focus) { return in_words(focus) && !is_remove(focus); }));
  ASSERT_TRUE(reader->press(window, GDK_KEY_Down));
  const std::size_t before_tab = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
  EXPECT_TRUE(reader->wait_for_text(before_tab, "Remove word2")) << reader->transcript();
  shoot_each_text_size(GTK_WINDOW(window), "orca-vocabulary-remove-focused");

  // Return removes the word, and again the next one, each said.
  const std::size_t before_remove = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Return));
  EXPECT_TRUE(
      reader->wait_for_text(before_remove, "Removed word2. The list has 299 words or phrases."))
      << reader->transcript();
  const std::size_t before_second = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Return));
  EXPECT_TRUE(
      reader->wait_for_text(before_second, "Removed word3. The list has 298 words or phrases."))
      << reader->transcript();
  EXPECT_TRUE(in_words(focus_of(window)));
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in a long vocabulary:\n%s", reader->transcript().c_str());
}

// An install from "Install more models", by keyboard: its start, its
// percent and its failure are said in the dialog, where the focus is.
TEST_F(ScreenReaderTest, TheInstallDialogSaysAnInstallsProgressAndItsFailure) {
  GtkWidget* dialog = nullptr;
  GtkWidget* button = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_install_dialog_at_funasr(dialog, button));
  // The install's change is read as downloading until the test lets it end.
  machine->set_held_progress(5);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(dialog));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(tab_to(*reader, dialog, button));
  ASSERT_TRUE(reader->wait_for_text(0, "Install FunASR push button")) << reader->transcript();

  const std::size_t before_install = reader->mark();
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing…")) << reader->transcript();
  machine->set_held_progress(42);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing 42%")) << reader->transcript();
  machine->set_install_failure(std::string("no space left on device"));
  machine->set_held_progress(std::nullopt);
  expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-funasr failed: *");
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing FunASR failed"))
      << reader->transcript();
  settle();
  const std::vector<std::string> said = reader->spoken_since(before_install);
  EXPECT_EQ(std::count(said.begin(), said.end(), "Installing 42%"), 1) << reader->transcript();
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in the install dialog:\n%s", reader->transcript().c_str());
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// A failure's Details are reached by keys alone, however many Tab presses
// away they are and however slow the reader: the failure toast has no
// time-out, and waits for its reader. Space opens the
// report, Escape closes it, and the focus is back on the row the user chose.
TEST_F(ScreenReaderTest, TheFailureToastsDetailsAreReachedByKeysAndTheFocusComesBack) {
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  ASSERT_TRUE(tab_to(*reader, window, whisper));
  machine->refuse_switch = true;
  const std::size_t before_switch = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper failed"))
      << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
  settle();
  ASSERT_EQ(focus_of(window), whisper);

  // The user is slower than a message's time-out: a message shown after
  // the failure comes and goes by its time-out before they set off for the
  // Details, and the failure still waits for them.
  VeskToastOverlay* overlay = main_window_get_overlay(main_window);
  struct Gone {
    bool dismissed = false;
  } gone;
  const Ref<AdwToast> message =
      show_slot_toast(overlay, ToastKind::Notice, "Diagnostics copied to clipboard");
  ASSERT_NE(adw_toast_get_timeout(message), 0u);
  g_signal_connect(message.get(), "dismissed",
                   G_CALLBACK(+[](AdwToast*, Gone* g) { g->dismissed = true; }), &gone);
  ASSERT_TRUE(iterate_until([&] { return gone.dismissed; }, std::chrono::seconds(120)));

  // Back in front, the failure outwaits a toast's default time-out too: the
  // user reaches it in their own time, however long it takes.
  const std::chrono::seconds default_timeout(adw_toast_get_timeout(adopt(adw_toast_new("")).get()));
  ASSERT_GT(default_timeout.count(), 0);
  ASSERT_TRUE(iterate_until(
      [&] { return find_button_labelled(GTK_WIDGET(overlay), "Details") != nullptr; }));
  AdwToast* failure = vesk_toast_overlay_get_shown_toast(overlay);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(adw_toast_get_timeout(failure), 0u) << "the failure has a time-out";
  struct Waited {
    bool over = false;
  } waited;
  g_timeout_add_once(
      static_cast<guint>(
          std::chrono::milliseconds(default_timeout + std::chrono::seconds(1)).count()),
      +[](gpointer data) { static_cast<Waited*>(data)->over = true; }, &waited);
  ASSERT_TRUE(iterate_until([&] { return waited.over; }, std::chrono::seconds(120)));
  EXPECT_EQ(vesk_toast_overlay_get_shown_toast(overlay), failure)
      << "the failure went before its reader reached it";

  // On through the rest of the window's stops to the toast's Details.
  const std::size_t before_tabs = reader->mark();
  ASSERT_TRUE(tab_until(
      *reader, window,
      [&](GtkWidget* focus) {
        return focus == find_button_labelled(GTK_WIDGET(overlay), "Details");
      },
      120))
      << passed;
  EXPECT_TRUE(reader->wait_for_text(before_tabs, "Details push button")) << reader->transcript();

  // Space opens the report over the window; it takes the keyboard as a
  // window manager would give it.
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  Ref<GtkWindow> report;
  ASSERT_TRUE(iterate_until([&] {
    report = window_visible_dialog(GTK_WINDOW(window));
    return static_cast<bool>(report);
  }));
  ASSERT_TRUE(focus_window(report));
  WeakRef<GtkWindow> weak_report(report.get());
  report.reset();
  ASSERT_TRUE(reader->press(GTK_WIDGET(weak_report.get().get()), GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), whisper);
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
}

// A toast rewritten in place is said each time: the same switch failing
// again (its toast takes the newer report), and "Report an Issue…", whose
// message toast ends as "Could not open the web browser" where no browser
// is set up.
TEST_F(ScreenReaderTest, ARewrittenToastIsSaidEachTime) {
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  ASSERT_TRUE(tab_to(*reader, window, whisper));
  machine->refuse_switch = true;
  const char* failure = "Changing to Whisper failed";
  const std::size_t before_switches = reader->mark();
  const auto times_said = [&](const char* text) {
    const std::vector<std::string> said = reader->spoken_since(before_switches);
    return std::count(said.begin(), said.end(), text);
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("switch " + std::to_string(attempt));
    ASSERT_TRUE(reader->press(window, GDK_KEY_space));
    EXPECT_TRUE(reader->wait_for(before_switches, [&](const std::string&) {
      return times_said(failure) == attempt;
    })) << reader->transcript();
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
    settle();
    ASSERT_EQ(focus_of(window), whisper);
  }
  VeskToastOverlay* overlay = main_window_get_overlay(main_window);
  EXPECT_EQ(vesk_toast_overlay_get_queued(overlay), 0u) << "one toast for the same failure";

  const std::size_t before_report = reader->mark();
  gtk_widget_activate_action(window, "win.report-issue", nullptr);
  EXPECT_TRUE(reader->wait_for_text(before_report, "Could not open the web browser"))
      << reader->transcript();
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca hearing rewritten toasts:\n%s", reader->transcript().c_str());
}

TEST_F(ScreenReaderTest, TheWizardSpeaksEveryStepTheProgressAndAFailedInstall) {
  machine->nothing_installed = true;
  machine->set_install_held("vesk", true);
  machine->set_install_held("vesk-parakeet", true);
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  auto timer = std::make_shared<ListeningTimer>(std::make_shared<MainLoopTimer>());
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(probe_fake_setup_status({}, false)), ports, nullptr, {}, {},
      timer);
  Ref<OnboardingWindow> onboarding = retain(wizard->onboarding_window());
  Ref<OnboardingComponents> components = retain(wizard->components_step());
  wizard.reset(); // the window owns it
  GtkWidget* window = GTK_WIDGET(onboarding.get());
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  timer->listen_to(reader.get());
  // The timer stops listening before the reader goes, whichever way the
  // test ends.
  const std::unique_ptr<ListeningTimer, void (*)(ListeningTimer*)> unlisten(
      timer.get(), [](ListeningTimer* listening) { listening->listen_to(nullptr); });

  // Welcome: Tab to Next, Space.
  GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
  ASSERT_TRUE(tab_to(*reader, window, forward));
  ASSERT_TRUE(reader->wait_for_text(0, "Next push button")) << reader->transcript();
  // The welcome step's text comes with the focused Next.
  EXPECT_TRUE(
      reader->wait_for_text(0, "Dictation runs locally, with no data leaving your computer."))
      << reader->transcript();
  const std::size_t before_next = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_TRUE(
      iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "components"; }));
  settle();
  GtkWidget* install = GTK_WIDGET(get_components_install_button(components).get());
  {
    SCOPED_TRACE("after Next");
    EXPECT_EQ(focus_of(window), install);
    EXPECT_TRUE(reader->wait_for_text(before_next, "Install all components"))
        << reader->transcript();
  }

  // Installing, with its progress, said on the focused install button.
  const std::size_t before_install = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing Dictation app"))
      << reader->transcript();
  machine->set_held_progress(42);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing Dictation app (42%)"))
      << reader->transcript();
  machine->set_held_progress(std::nullopt);
  machine->set_install_held("vesk", false);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing speech-to-text model"))
      << reader->transcript();

  // The model's install fails: its toast is said, once, and the focus
  // stays on the install button.
  machine->set_install_failure(std::string("no space left on device"));
  machine->set_install_held("vesk-parakeet", false);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing the speech-to-text model failed"))
      << reader->transcript();
  settle();
  {
    SCOPED_TRACE("after the failure");
    const std::vector<std::string> said = reader->spoken_since(before_install);
    EXPECT_EQ(std::count(said.begin(), said.end(), "Installing the speech-to-text model failed"), 1)
        << reader->transcript();
    EXPECT_EQ(focus_of(window), install);
  }

  // Again, and it goes through to the shortcut step, which Orca reads.
  machine->set_install_failure(std::nullopt);
  const std::size_t before_retry = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_TRUE(iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "shortcut"; },
                            std::chrono::seconds(90)))
      << reader->transcript();
  settle();
  EXPECT_NE(focus_of(window), nullptr);
  EXPECT_TRUE(reader->wait_for_text(before_retry, "How to dictate")) << reader->transcript();
  const std::size_t on_shortcut = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
  EXPECT_TRUE(reader->wait_for(on_shortcut, [](const std::string& said) { return said != "tab "; }))
      << reader->transcript();

  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in the wizard:\n%s", reader->transcript().c_str());
  gtk_window_destroy(GTK_WINDOW(window));
}

// The components step where the input method cannot be set up here: the
// line that says why and what the user can do is no Tab stop, so Orca says
// it as it appears, with the focus. On XFCE over a .xinputrc im-config
// leaves alone it is there before any install; on KDE's Wayland session it
// comes with the refusal, whose toast is quiet since the step keeps it. (Orca says a description
// set on the focused widget both with the focus, when the page changes with it, and as its change.)
TEST_F(ScreenReaderTest, TheComponentsStepSaysWhyTheInputMethodCannotBeSetUp) {
  const auto ibus = [](SetUpObstacle obstacle) {
    return ScriptedComponents::Entry{
        {"ibus", DesktopComponentKind::InputMethod},
        DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotRunning),
        obstacle,
        DesktopComponentError::step_failed(
            "ibus start --type kde-wayland",
            "command exited with status 1: type argument must be \"direct\" or \"systemd\"",
            FailedStepKind::Command)};
  };
  const auto facts = [](bool installed, SetUpObstacle obstacle) {
    SetupFacts facts;
    facts.user_daemons = installed;
    facts.vesk_installed = installed;
    facts.model_installed = installed;
    facts.status_surface = std::nullopt;
    facts.input_method = DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotRunning);
    facts.input_method_obstacle = obstacle;
    return facts;
  };
  const struct {
    const char* name;
    SetUpObstacle obstacle;
    bool nothing_installed; // the step offers the install, which Space runs
    std::string said;       // a part of what Orca says of the line
  } cases[] = {
      {"before any install", SetUpObstacle::HandWrittenXinputrc, false,
       "im-config leaves ~/.xinputrc alone"},
      {"after the refusal", SetUpObstacle::KwinCannotStartIbus, true,
       "This version of IBus cannot work with KDE Plasma on Wayland"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine->nothing_installed = c.nothing_installed;
    SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                           std::make_shared<ScriptedComponents>(
                               std::vector<ScriptedComponents::Entry>{ibus(c.obstacle)}),
                           nullptr};
    auto timer = std::make_shared<ListeningTimer>(std::make_shared<MainLoopTimer>());
    std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
        app(), probe_component_states(facts(!c.nothing_installed, c.obstacle)), ports, nullptr, {},
        {}, timer);
    Ref<OnboardingWindow> onboarding = retain(wizard->onboarding_window());
    Ref<OnboardingComponents> components = retain(wizard->components_step());
    wizard.reset(); // the window owns it
    GtkWidget* window = GTK_WIDGET(onboarding.get());
    ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
    // A reader of each case's own, which never hears of the last case's
    // window: Debian's Orca, handling the focus of a window that has gone
    // as the next one opens, can end on it.
    std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
    ASSERT_TRUE(reader);
    timer->listen_to(reader.get());
    const std::unique_ptr<ListeningTimer, void (*)(ListeningTimer*)> unlisten(
        timer.get(), [](ListeningTimer* listening) { listening->listen_to(nullptr); });

    GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
    ASSERT_TRUE(tab_to(*reader, window, forward));
    std::size_t before = reader->mark();
    ASSERT_TRUE(reader->press(window, GDK_KEY_space));
    ASSERT_TRUE(
        iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "components"; }));
    settle();
    if (c.nothing_installed) {
      GtkWidget* install = GTK_WIDGET(get_components_install_button(components).get());
      ASSERT_TRUE(reader->wait_for_text(before, "Install all components")) << reader->transcript();
      EXPECT_EQ(focus_of(window), install);
      before = reader->mark();
      ASSERT_TRUE(reader->press(window, GDK_KEY_space));
      EXPECT_TRUE(reader->wait_for_text(before, "Setting up the input method failed"))
          << reader->transcript();
    }
    EXPECT_TRUE(reader->wait_for_text(before, c.said)) << reader->transcript();
    EXPECT_TRUE(reader->wait_for_text(before, "Select Next to go on without it"))
        << reader->transcript();
    settle();
    const std::vector<std::string> said = reader->spoken_since(before);
    // The refusal's heading comes with the line, not again in a toast of
    // its own: the step keeps the failure, so its toast is quiet.
    std::set<std::string> with_heading;
    for (const std::string& line : said)
      if (line.find("Setting up the input method failed") != std::string::npos)
        with_heading.insert(line);
    EXPECT_EQ(with_heading.size(), c.nothing_installed ? 1u : 0u) << reader->transcript();
    EXPECT_THAT(spoken_class_names(said), IsEmpty()) << reader->transcript();
    std::printf("Orca on the components step, %s:\n%s", c.name, reader->transcript().c_str());
    EXPECT_TRUE(reader->running()) << reader->why_ended();
    timer->listen_to(nullptr);
    reader.reset();
    gtk_window_destroy(GTK_WINDOW(window));
    settle();
  }
}

// The chooser by Tab: the model in use is said once as a chosen radio, and
// "not selected" is only ever a radio's own state, never a row's (GTK 4.8
// gives every list box row a selection state, which Orca says).
TEST_F(ScreenReaderTest, TheModelInUseIsSaidAsTheChosenRadioAndNoRowAsUnselected) {
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  GtkWidget* parakeet = chooser_row(window, "Parakeet");
  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_TRUE(parakeet && whisper);
  const auto in_row = [](GtkWidget* focus, GtkWidget* row) {
    return focus && (focus == row || gtk_widget_is_ancestor(focus, row));
  };
  // Up to the first stop of the chooser, then through both rows; what Orca
  // says after a Tab's echo belongs to the stop the Tab reached.
  std::size_t mark = reader->mark();
  ASSERT_TRUE(tab_until(
      *reader, window,
      [&](GtkWidget* focus) { return in_row(focus, parakeet) || in_row(focus, whisper); }))
      << passed << "\n"
      << reader->transcript();
  std::vector<std::string> in_parakeet;
  std::vector<std::string> in_chooser;
  std::string stops; // each stop's class and what was said there
  for (int press = 0; press < 12; ++press) {
    GtkWidget* focus = focus_of(window);
    if (!in_row(focus, parakeet) && !in_row(focus, whisper))
      break;
    std::vector<std::string> said = reader->spoken_since(mark);
    const auto echo = std::find(said.rbegin(), said.rend(), "tab ");
    said.erase(said.begin(), echo.base());
    stops += std::string(G_OBJECT_TYPE_NAME(focus)) + ": ";
    for (const std::string& it : said) {
      stops += it + " | ";
      in_chooser.push_back(it);
      if (in_row(focus, parakeet))
        in_parakeet.push_back(it);
    }
    stops += "\n";
    mark = reader->mark();
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab)) << reader->transcript();
  }
  settle();
  const std::string& heard = stops;
  for (const std::string& said : in_chooser)
    if (said.find("not selected") != std::string::npos)
      EXPECT_NE(said.find("radio button"), std::string::npos)
          << "a row said as not selected: '" << said << "'\n"
          << heard;
  for (const std::string& said : in_parakeet)
    EXPECT_EQ(said.find("not selected"), std::string::npos)
        << "the model in use said as not selected: '" << said << "'\n"
        << heard;
  // Said on the stops of Parakeet's row, after its name ("Parakeet.").
  const auto chosen = [](const std::string& said) {
    return said.find("radio button") != std::string::npos &&
           said.find("not selected") == std::string::npos &&
           (said.find("selected") != std::string::npos ||
            said.find("checked") != std::string::npos);
  };
  EXPECT_EQ(std::count_if(in_parakeet.begin(), in_parakeet.end(), chosen), 1) << heard;
  EXPECT_THAT(spoken_class_names(in_chooser), IsEmpty()) << heard;
  std::printf("Orca in the chooser:\n%s", heard.c_str());
}

// The components step before anything is installed, walked by Tab both
// ways: every stop is said by name, no class name on the way; then a
// failed install in the install dialog is said as a sentence of its own,
// not run together with what Orca says next.
TEST_F(ScreenReaderTest, TheComponentsStepNamesItsTextsBeforeAnyInstall) {
  machine->nothing_installed = true;
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  auto timer = std::make_shared<ListeningTimer>(std::make_shared<MainLoopTimer>());
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(probe_fake_setup_status({}, false)), ports, nullptr, {}, {},
      timer);
  Ref<OnboardingWindow> onboarding = retain(wizard->onboarding_window());
  wizard.reset(); // the window owns it
  GtkWidget* window = GTK_WIDGET(onboarding.get());
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  timer->listen_to(reader.get());
  const std::unique_ptr<ListeningTimer, void (*)(ListeningTimer*)> unlisten(
      timer.get(), [](ListeningTimer* listening) { listening->listen_to(nullptr); });
  GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
  ASSERT_TRUE(tab_to(*reader, window, forward));
  const std::size_t before_next = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_TRUE(
      iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "components"; }));
  settle();
  ASSERT_TRUE(reader->wait_for_text(before_next, "Install all components")) << reader->transcript();
  for (const GdkModifierType way : {GdkModifierType(0), GDK_SHIFT_MASK})
    for (int press = 0; press < 8; ++press)
      ASSERT_TRUE(reader->press(window, GDK_KEY_Tab, way)) << reader->transcript();
  settle();
  const std::vector<std::string> said = reader->spoken_since(before_next);
  EXPECT_THAT(spoken_class_names(said), IsEmpty()) << reader->transcript();
  std::printf("Orca on the components step before any install:\n%s", reader->transcript().c_str());
  timer->listen_to(nullptr);
  reader.reset();
  gtk_window_destroy(GTK_WINDOW(window));
  settle();
}

TEST_F(ScreenReaderTest, AFailedInstallInTheDialogIsASentenceOfItsOwn) {
  GtkWidget* dialog = nullptr;
  GtkWidget* button = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_install_dialog_at_funasr(dialog, button));
  machine->set_held_progress(5);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(dialog));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(tab_to(*reader, dialog, button));
  const std::size_t before_install = reader->mark();
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing…")) << reader->transcript();
  machine->set_install_failure(std::string("no space left on device"));
  machine->set_held_progress(std::nullopt);
  expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-funasr failed: *");
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing FunASR failed"))
      << reader->transcript();
  settle();
  // On to the next control and back, as a user listening on does.
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_Tab));
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_Tab, GDK_SHIFT_MASK));
  settle();
  // The failure ends its sentence wherever Orca says it: what follows it in
  // the same utterance is a new sentence.
  for (const std::string& said : reader->spoken_since(before_install)) {
    const std::size_t at = said.find("Installing FunASR failed");
    if (at == std::string::npos)
      continue;
    const std::string rest = said.substr(at + std::string("Installing FunASR failed").size());
    EXPECT_TRUE(rest.empty() || rest.starts_with("."))
        << "run together with what follows: '" << said << "'\n"
        << reader->transcript();
  }
  std::printf("Orca after a failed install in the dialog:\n%s", reader->transcript().c_str());
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// A chord the desktop keeps for itself is refused in the capture: the
// refusal is said as it appears, once for each refused press.
TEST_F(ScreenReaderTest, TheCaptureSaysARefusedChordOnce) {
  ShortcutStepUnderReader shown;
  ASSERT_NO_FATAL_FAILURE(open_shortcut_step(Conflict{"Lock screen", true, "gnome"}, shown));
  GtkWidget* window = shown.window;
  ScreenReader* reader = shown.reader.get();
  GtkWidget* cancel = shown.cancel;
  const std::shared_ptr<FakeDesktopShortcuts>& port = shown.port;
  const std::size_t before_capture = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_EQ(focus_of(window), cancel);
  ASSERT_TRUE(reader->wait_for_text(before_capture, "Press the new shortcut…"))
      << reader->transcript();

  const std::string refusal =
      "Super + L is reserved for “Lock screen”. Press a different shortcut.";
  const std::size_t before_refusals = reader->mark();
  const auto times_said = [&] {
    const std::vector<std::string> said = reader->spoken_since(before_refusals);
    return std::count_if(said.begin(), said.end(), [&](const std::string& it) {
      return it.find(refusal) != std::string::npos;
    });
  };
  const int binds = port->count("bind");
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("refused press " + std::to_string(press));
    ASSERT_TRUE(reader->press(window, GDK_KEY_l, GDK_SUPER_MASK));
    EXPECT_TRUE(reader->wait_for(before_refusals, [&](const std::string&) {
      return times_said() >= press;
    })) << reader->transcript();
    settle();
    EXPECT_EQ(times_said(), press) << reader->transcript();
    EXPECT_EQ(focus_of(window), cancel);
  }
  EXPECT_EQ(port->count("bind"), binds) << "a refused chord was bound";
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca hearing a refused chord:\n%s", reader->transcript().c_str());
  gtk_window_destroy(GTK_WINDOW(window));
}

} // namespace
} // namespace vesk::test
