// The windows' appearance: theme-name rules, the XSettings fallback against
// the toolkit and xfconfd, and real windows following a scripted portal.
#include "ui/appearance.hpp"
#include "bus_fixtures.hpp"
#include "freedesktop/session_bus.hpp"
#include "platform/platform.hpp"
#include "platform/xsettings_appearance.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vesk {
namespace {

// Pins the word rules for theme names. "dark" and "darker" count in any case when they stand as
// words of their own, so "Plain dark 2" is dark while "Darkly" and "Dark1" are not.
// "HighContrastInverse" is dark without holding the word, and the empty name is neither.
TEST(ThemeNames, DarkAndHighContrastFollowTheWordsOfTheName) {
  const struct {
    const char* name;
    bool dark;
    bool high_contrast;
  } cases[] = {
      {"Plain-dark", true, false},
      {"Plain-Darker", true, false},
      {"Plain dark 2", true, false},
      {"Darkly", false, false},
      {"Dark1", false, false},
      {"Adwaita", false, false},
      {"HighContrastInverse", true, true},
      {"HighContrast", false, true},
      {"Plain-high-contrast", false, true},
      {"Plain-HIGH-CONTRAST-dark", true, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(theme_prefers_dark(c.name), c.dark);
    EXPECT_EQ(theme_is_high_contrast(c.name), c.high_contrast);
  }
}

// Keeps the toolkit settings a test changes and puts them back.
class ToolkitSettingsTest : public test::UiTest {
protected:
  // g_object_get() hands out a newly allocated copy of the theme name, so theme_ belongs to the
  // fixture until TearDown() frees it.
  void SetUp() override {
    g_object_get(settings(), "gtk-theme-name", &theme_, "gtk-enable-animations", &animations_,
                 nullptr);
  }
  // Puts the saved values back before freeing the name, because g_object_set() still reads theme_.
  // The base class is torn down last, while the settings object has already been restored.
  void TearDown() override {
    g_object_set(settings(), "gtk-theme-name", theme_, "gtk-enable-animations", animations_,
                 nullptr);
    g_free(theme_);
    test::UiTest::TearDown();
  }
  static GtkSettings* settings() { return gtk_settings_get_default(); }
  static void set_theme(const char* name) {
    g_object_set(settings(), "gtk-theme-name", name, nullptr);
  }

private:
  char* theme_ = nullptr;
  // A gboolean and not a bool: g_object_get() writes a whole gboolean through the pointer it is
  // given.
  gboolean animations_ = TRUE;
};

// The cell lasts for the process: it is filled with a name that neither
// prefers dark nor asks for contrast, so the windows below are unaffected.
TEST_F(ToolkitSettingsTest, TheStartUpThemeNameIsCapturedOnce) {
  set_theme("Plain");
  capture_initial_theme_name();
  EXPECT_EQ(initial_theme_name(), "Plain");
  // The toolkit's name changes between the two captures. The second capture must leave the first
  // value standing, while read_gtk_theme_name() returns the current one.
  set_theme("Plain-dark");
  capture_initial_theme_name();
  EXPECT_EQ(initial_theme_name(), "Plain");
  EXPECT_EQ(read_gtk_theme_name(), "Plain-dark");
}

// The order of sources without an xfconf channel: the start-up name first, then the toolkit's
// current name. With "Plain-dark" captured, switching the toolkit to "HighContrast" still yields
// dark without high contrast.
TEST_F(ToolkitSettingsTest, TheStartUpNameStandsBeforeTheToolkitsCurrentOne) {
  int changes = 0;
  XsettingsAppearance captured(std::nullopt,
                               [] { return std::optional<std::string>("Plain-dark"); });
  Subscription subscription = captured.connect_changed([&] { ++changes; });
  set_theme("HighContrast");
  // The callback follows the setting and not the result: the appearance is still that of
  // "Plain-dark", yet the change is counted. It is also counted at once, with no main loop run in
  // between.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(captured.appearance(), (Appearance{std::nullopt, false, false, true}));

  XsettingsAppearance uncaptured(std::nullopt, [] { return std::optional<std::string>(); });
  set_theme("HighContrastInverse");
  // Both sources are alive here, but only the first has a callback, so this change adds one.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(uncaptured.appearance(), (Appearance{std::nullopt, false, true, true}));

  subscription.unsubscribe();
  set_theme("Adwaita");
  // The third theme change comes after unsubscribe(), so the count stays at 2.
  EXPECT_EQ(changes, 2);
}

// Each switch of the toolkit's animation setting shows in the very next appearance() and calls
// back once, giving two callbacks for off and on.
TEST_F(ToolkitSettingsTest, DisabledAnimationsMeanReducedMotion) {
  XsettingsAppearance source(std::nullopt, [] { return std::optional<std::string>("Adwaita"); });
  int changes = 0;
  Subscription subscription = source.connect_changed([&] { ++changes; });
  g_object_set(settings(), "gtk-enable-animations", FALSE, nullptr);
  EXPECT_TRUE(source.appearance().reduced_motion);
  g_object_set(settings(), "gtk-enable-animations", TRUE, nullptr);
  EXPECT_FALSE(source.appearance().reduced_motion);
  EXPECT_EQ(changes, 2);
}

// The "xsettings" channel of a real xfconfd on a bus of the test's own.
class XfconfThemeTest : public ToolkitSettingsTest {
protected:
  // ASSERT_TRUE leaves only this helper when the write fails. The test that called it is marked as
  // failed but runs on.
  void set_xfconf(const XfconfClient& on, const char* property, GVariant* value) {
    ASSERT_TRUE(on.set_xfconf_property(property, value)) << property;
  }

  // The order of these members matters: the client is built from the bus's connection and the
  // source from the client. Destruction runs the other way round, so the bus goes last.
  test::PrivateBus bus{{"org.xfce.Xfconf"}};
  XfconfClient client{std::string(xsettings_channel), retain(bus.connection())};
  XsettingsAppearance source{client, [] { return std::optional<std::string>("Plain-dark"); }};
};

TEST_F(XfconfThemeTest, XfconfsThemeNameComesFirst) {
  set_theme("Adwaita");
  // Three different names are in play so that the winner can be told from the result.
  // "Plain-highcontrast" gives contrast alone, the start-up "Plain-dark" would give dark, and the
  // toolkit's "Adwaita" neither.
  set_xfconf(client, "/Net/ThemeName", g_variant_new_string("Plain-highcontrast"));
  EXPECT_EQ(source.appearance(), (Appearance{std::nullopt, false, true, false}));

  // A name that is no text, or none at all, leaves the start-up name.
  set_xfconf(client, "/Net/ThemeName", g_variant_new_int32(3));
  EXPECT_EQ(source.theme_name(), "Plain-dark");
  ASSERT_TRUE(client.reset_xfconf_property("/Net/ThemeName", false));
  EXPECT_EQ(source.theme_name(), "Plain-dark");

  // So does a service that has gone, without a word.
  bus.stop();
  EXPECT_EQ(source.theme_name(), "Plain-dark");
  // With neither a reachable service nor a start-up name, the toolkit's current name is what
  // remains.
  XsettingsAppearance no_startup(client, [] { return std::optional<std::string>(); });
  EXPECT_EQ(no_startup.theme_name(), "Adwaita");
}

TEST_F(XfconfThemeTest, OnlyTheThemeNameOfItsChannelCallsBack) {
  int changes = 0;
  Subscription subscription = source.connect_changed([&] { ++changes; });
  // The same property name on another channel: a source that compared only the property would take
  // this change for its own.
  XfconfClient other(std::string("xfwm4"), retain(bus.connection()));

  // Signals arrive in order: the unrelated ones would have counted first.
  set_xfconf(client, "/Net/IconThemeName", g_variant_new_string("Plain"));
  set_xfconf(other, "/Net/ThemeName", g_variant_new_string("Plain"));
  set_xfconf(client, "/Net/ThemeName", g_variant_new_string("Plain"));
  ASSERT_TRUE(test::iterate_until([&] { return changes >= 1; }));
  EXPECT_EQ(changes, 1);

  // Removing the property is a change of the theme name too, and must call back like a write.
  ASSERT_TRUE(client.reset_xfconf_property("/Net/ThemeName", false));
  ASSERT_TRUE(test::iterate_until([&] { return changes >= 2; }));
  EXPECT_EQ(changes, 2);
}

// Windows under the thread's platform, whose portal is a scripted one on the
// harness's session bus, started before anything asks for the appearance.
class WindowAppearanceTest : public ToolkitSettingsTest {
protected:
  // The early return keeps the first portal when the suite is set up again in the same process, as
  // with --gtest_repeat.
  static void SetUpTestSuite() {
    if (portal())
      return;
    portal() = std::make_unique<test::ScriptedService>(test::fake_portal_argv());
    // The source reads the portal once and then follows its signals: make it
    // now, and let the bus take its match rule, so that every signal a test
    // sends finds it listening.
    current_platform()->appearance();
    test::round_trip(open_session_bus().value());
  }
  // Holds the one portal process for the whole suite. It is empty until SetUpTestSuite() fills it
  // through the reference, and lives until the process exits.
  static std::unique_ptr<test::ScriptedService>& portal() {
    static std::unique_ptr<test::ScriptedService> service;
    return service;
  }
  // Sets the three portal keys to 0 and waits until that has arrived, so that the next test starts
  // neutral. The wait comes before the toolkit settings are restored, so a test that turns
  // animations off must turn them on again itself, or reduced motion would persist and the wait
  // would fail.
  void TearDown() override {
    for (const char* key : {"color-scheme", "contrast", "reduced-motion"})
      EXPECT_EQ(emit(key, 0), "ok");
    EXPECT_TRUE(test::iterate_until([] {
      return current_appearance() == AppearanceFlags{} &&
             pick_color_scheme(*current_platform()) == ADW_COLOR_SCHEME_DEFAULT;
    }));
    ToolkitSettingsTest::TearDown();
  }
  // Sends one command line to the portal: emit("contrast", 1) writes "emit
  // org.freedesktop.appearance contrast u 1". The "ok" comes back over the pipe while the signal
  // travels over the bus, so callers still have to iterate until the change shows.
  static std::string emit(const char* key, unsigned value) {
    return portal()->command(std::string("emit org.freedesktop.appearance ") + key + " u " +
                             std::to_string(value));
  }
  // GTK keeps its own reference to a toplevel window, so the returned pointer is borrowed and
  // stays valid until gtk_window_destroy().
  static GtkWindow* new_window() {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 360, 200);
    return window;
  }
  static bool has_class(GtkWindow* window, const char* name) {
    return gtk_widget_has_css_class(GTK_WIDGET(window), name);
  }
};

TEST_F(WindowAppearanceTest, StyleSheetsParseWithoutErrors) {
  for (const char* path : {"/com/halvaren/Vesk/Config/ui/appearance.css",
                           "/com/halvaren/Vesk/Config/ui/appearance-gtk416.css"}) {
    SCOPED_TRACE(path);
    Ref<GtkCssProvider> provider = adopt(gtk_css_provider_new());
    std::vector<std::string> errors;
    // A provider reports bad CSS through this signal and not through a return value. The handler
    // has to be connected before loading, because parsing happens during the load.
    g_signal_connect(provider.get(), "parsing-error",
                     G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* section, GError* error,
                                    std::vector<std::string>* out) {
                       GCharPtr where(gtk_css_section_to_string(section));
                       out->push_back(std::string(where.get()) + ": " + error->message);
                     }),
                     &errors);
    gtk_css_provider_load_from_resource(provider, path);
    EXPECT_EQ(errors, std::vector<std::string>{});
  }
}

TEST_F(WindowAppearanceTest, StyleSheetsAndIconPathAreAddedOncePerDisplay) {
  GdkDisplay* display = gdk_display_get_default();
  // Earlier tests may have installed the styles on this display already, so the list is taken
  // after a call and then compared with later ones.
  install_appearance(new_window());
  const std::vector<GtkCssProvider*> first = installed_style_providers(display);
  // GTK 4.8 runs here: the sheet for 4.16 and newer stays out.
  EXPECT_EQ(first.size(), 1u);
  for (int i = 0; i < 3; ++i)
    install_appearance(new_window());
  EXPECT_EQ(installed_style_providers(display), first);

  StrvPtr paths(gtk_icon_theme_get_resource_path(gtk_icon_theme_get_for_display(display)));
  int ours = 0;
  // The path list may be null, which the loop condition covers. Counting the matches, and not just
  // finding one, is what exposes a repeated entry.
  for (char** path = paths.get(); path && *path; ++path)
    ours += std::string_view(*path) == "/com/halvaren/Vesk/Config/icons";
  EXPECT_EQ(ours, 1);
}

TEST_F(WindowAppearanceTest, WindowClassesAndSchemeFollowTheDesktop) {
  GtkWindow* window = new_window();
  install_appearance(window);
  ASSERT_TRUE(test::present_and_wait(window));
  EXPECT_FALSE(has_class(window, "reduced-motion"));
  EXPECT_FALSE(has_class(window, "high-contrast"));
  AdwStyleManager* style = adw_style_manager_get_default();

  // The steps build on each other and cannot be reordered freely. The portal has to give up
  // reduced motion before the toolkit's animation switch can show, and the last step checks that
  // dropping contrast leaves the toolkit's reduced motion in place.
  const struct {
    const char* name;
    std::function<void()> change;
    std::function<bool()> shows;
  } steps[] = {
      {"portal contrast", [] { ASSERT_EQ(emit("contrast", 1), "ok"); },
       [&] { return has_class(window, "high-contrast"); }},
      {"portal reduced motion", [] { ASSERT_EQ(emit("reduced-motion", 1), "ok"); },
       [&] { return has_class(window, "reduced-motion"); }},
      {"portal dark", [] { ASSERT_EQ(emit("color-scheme", 1), "ok"); },
       [&] { return adw_style_manager_get_color_scheme(style) == ADW_COLOR_SCHEME_FORCE_DARK; }},
      {"portal light", [] { ASSERT_EQ(emit("color-scheme", 2), "ok"); },
       [&] { return adw_style_manager_get_color_scheme(style) == ADW_COLOR_SCHEME_DEFAULT; }},
      {"portal leaves motion to the toolkit", [] { ASSERT_EQ(emit("reduced-motion", 0), "ok"); },
       [&] { return !has_class(window, "reduced-motion"); }},
      {"toolkit without animations",
       [] { g_object_set(settings(), "gtk-enable-animations", FALSE, nullptr); },
       [&] { return has_class(window, "reduced-motion"); }},
      {"portal contrast unset", [] { ASSERT_EQ(emit("contrast", 0), "ok"); },
       [&] { return !has_class(window, "high-contrast") && has_class(window, "reduced-motion"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_TRUE(test::iterate_until(step.shows));
  }
  // Seen without iterating, since the toolkit's notification is synchronous. It also has to happen
  // before TearDown() waits for a neutral appearance.
  g_object_set(settings(), "gtk-enable-animations", TRUE, nullptr);
  EXPECT_FALSE(has_class(window, "reduced-motion"));
}

TEST_F(WindowAppearanceTest, ADestroyedWindowIsLetGo) {
  GtkWindow* window = new_window();
  gpointer alive = window;
  // GObject sets the pointer to null when the window is finalized. A reference still held by the
  // appearance code would keep it set and let the wait run out.
  g_object_add_weak_pointer(G_OBJECT(window), &alive);
  install_appearance(window);
  GtkWindow* other = new_window();
  install_appearance(other);
  gtk_window_destroy(window);
  EXPECT_TRUE(test::iterate_until([&] { return alive == nullptr; }));

  // A change after the destruction makes the appearance code update its windows again, and the
  // surviving one must still follow.
  ASSERT_EQ(emit("contrast", 1), "ok");
  EXPECT_TRUE(test::iterate_until([&] { return has_class(other, "high-contrast"); }));
}

TEST_F(WindowAppearanceTest, AStyledWindowRenders) {
  ASSERT_EQ(emit("contrast", 1), "ok");
  // The contrast is in force before the window exists, so this covers the state applied at
  // installation and not a later update.
  ASSERT_TRUE(test::iterate_until([] { return current_appearance().high_contrast; }));
  GtkWindow* window = new_window();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 24);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);
  GtkWidget* keys = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  for (const char* key : {"Super", "J"}) {
    GtkWidget* cap = gtk_label_new(key);
    gtk_widget_add_css_class(cap, "keycap");
    gtk_box_append(GTK_BOX(keys), cap);
  }
  gtk_box_append(GTK_BOX(box), keys);
  GtkWidget* button = gtk_button_new_with_label("Change");
  gtk_widget_add_css_class(button, "outlined");
  gtk_box_append(GTK_BOX(box), button);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), "word, phrase", -1);
  gtk_widget_set_size_request(text, -1, 48);
  gtk_box_append(GTK_BOX(box), text);
  gtk_window_set_child(window, box);
  install_appearance(window);
  ASSERT_TRUE(test::present_and_wait(window));
  EXPECT_TRUE(has_class(window, "high-contrast"));

  // With the variable set, the picture is kept in that directory. Otherwise it goes into the
  // temporary one, which lasts to the end of the test.
  const char* keep = g_getenv("VESK_TEST_SCREENSHOT_DIR");
  test::TempDir dir;
  const std::filesystem::path png =
      std::filesystem::path(keep ? keep : dir.path().c_str()) / "appearance.png";
  EXPECT_TRUE(test::save_screenshot(GTK_WIDGET(window), png));
  EXPECT_GT(std::filesystem::file_size(png), 0u);
}

} // namespace
} // namespace vesk
