// The platform per profile, one per thread with its warnings once per
// thread, and the colour scheme it picks.
#include "child_process.hpp"
#include "gnome/gnome_fixtures.hpp"
#include "platform/platform.hpp"
#include "platform/desktop_support.hpp"
#include "platform/gnome/gnome_components.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/host_components.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(PlatformFactory, BuildsEachProfilesPorts) {
  test::PrivateContext context;
  const struct {
    PlatformProfile profile;
  } cases[] = {{PlatformProfile::Gnome},
               {PlatformProfile::Xfce},
               {PlatformProfile::Kde},
               {PlatformProfile::Generic}};
  for (const auto& c : cases) {
    SCOPED_TRACE(profile_name(c.profile));
    std::shared_ptr<Platform> platform = build_platform(c.profile);
    EXPECT_EQ(platform->profile(), c.profile);
    ASSERT_NE(platform->components(), nullptr);
    EXPECT_FALSE(platform->has_appearance());
  }

  // Each desktop's own adapters. The harness's session bus is reachable and
  // GNOME's schemas are installed, so every desktop gets its shortcut port.
  std::shared_ptr<Platform> gnome = build_platform(PlatformProfile::Gnome);
  EXPECT_NE(dynamic_cast<GnomeComponents*>(gnome->components().get()), nullptr);
  EXPECT_NE(dynamic_cast<GnomeShortcuts*>(gnome->shortcuts().get()), nullptr);
  std::shared_ptr<Platform> xfce = build_platform(PlatformProfile::Xfce);
  EXPECT_NE(dynamic_cast<HostComponents*>(xfce->components().get()), nullptr);
  EXPECT_NE(dynamic_cast<XfceShortcuts*>(xfce->shortcuts().get()), nullptr);
  std::shared_ptr<Platform> kde = build_platform(PlatformProfile::Kde);
  EXPECT_NE(dynamic_cast<HostComponents*>(kde->components().get()), nullptr);
  EXPECT_NE(dynamic_cast<KdeShortcuts*>(kde->shortcuts().get()), nullptr);
  // The host components tell the desktops apart by their input method.
  auto kinds = [](const std::shared_ptr<Platform>& p) {
    std::vector<DesktopComponentKind> out;
    for (const DesktopComponent& c : p->components()->components())
      out.push_back(c.kind);
    return out;
  };
  EXPECT_EQ(kinds(xfce), kinds(kde));
  EXPECT_FALSE(kinds(xfce).empty());

  std::shared_ptr<Platform> generic = build_platform(PlatformProfile::Generic);
  EXPECT_EQ(generic->shortcuts(), nullptr);
  EXPECT_TRUE(generic->components()->components().empty());
  EXPECT_EQ(test::block_on(generic->components()->status("vesk-hud-host")),
            DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled));
  auto set_up = test::block_on(generic->components()->set_up("ibus"));
  ASSERT_TRUE(set_up && !set_up->has_value());
  EXPECT_EQ(set_up->error(), DesktopComponentError::unknown_component("ibus"));
}

// An appearance source that prefers dark or not and counts how often it was
// made.
struct CountingFactory {
  bool dark = false;
  int made = 0;

  AppearanceFactory factory() {
    return [this](PlatformProfile) -> std::shared_ptr<AppearanceSource> {
      ++made;
      struct Fixed final : AppearanceSource {
        explicit Fixed(bool dark) : dark(dark) {}
        Appearance appearance() override { return {std::nullopt, false, false, dark}; }
        Subscription connect_changed(std::function<void()>) override { return {}; }
        bool dark;
      };
      return std::make_shared<Fixed>(dark);
    };
  }
};

// The GNOME port reads chords on the display's keymap (the harness's display
// has a US one): "Above_Tab" is the key above Tab and a digit is the key of
// its shifted symbol.
TEST(PlatformFactory, TheGnomePortReadsChordsOnTheDisplaysKeymap) {
  test::PrivateContext context;
  const KeymapKeys keymap = display_keymap_keys();
  EXPECT_EQ(keymap.above_tab, 49u);
  const auto key = [&](std::uint32_t keycode) {
    const auto found = std::find_if(keymap.keys.begin(), keymap.keys.end(),
                                    [&](const KeymapKey& k) { return k.keycode == keycode; });
    return found == keymap.keys.end() ? KeymapKey{} : *found;
  };
  EXPECT_EQ(key(10).levels.front(), static_cast<std::uint32_t>(GDK_KEY_1));
  EXPECT_EQ(key(10).shifted, static_cast<std::uint32_t>(GDK_KEY_exclam));
  EXPECT_EQ(key(87).levels, (std::vector<std::uint32_t>{GDK_KEY_KP_End, GDK_KEY_KP_1}));
  // Neither the keypad's 1 nor Menu has a level of Shift's own.
  EXPECT_EQ(key(87).shifted, 0u);
  EXPECT_EQ(key(135).shifted, 0u);
  EXPECT_EQ(keymap.modifiers.at("hyper"), keymap.modifiers.at("super"));

  Ref<GSettings> media_keys = adopt(g_settings_new("org.gnome.settings-daemon.plugins.media-keys"));
  const char* const home[] = {"<Super>Above_Tab", nullptr};
  const char* const search[] = {"<Super><Shift>1", nullptr};
  g_settings_set_strv(media_keys, "home", home);
  g_settings_set_strv(media_keys, "search", search);
  std::shared_ptr<Platform> gnome = build_platform(PlatformProfile::Gnome);
  ASSERT_TRUE(gnome->shortcuts());
  const std::vector<Conflict> above_tab = gnome->shortcuts()->conflicts("<Super>grave").value();
  const std::vector<Conflict> shifted =
      gnome->shortcuts()->conflicts("<Shift><Super>exclam").value();
  g_settings_reset(media_keys, "home");
  g_settings_reset(media_keys, "search");
  ASSERT_EQ(above_tab.size(), 1u);
  EXPECT_EQ(above_tab[0].action, "Home folder");
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0].action, "Search");
}

// What each key of the display types, unshifted, with Shift and with each
// combination of the chord modifiers, is what xkbcommon's keymap of the
// same layout says (the harness's display has a US one): KDE's port reads
// presses on the one, its tests on the other. Alt with Print is Sys_Req.
TEST(PlatformFactory, TheDisplaysKeymapSaysWhatEveryKeyTypesWithTheModifiers) {
  test::PrivateContext context;
  const KeymapKeys display = display_keymap_keys();
  const KeymapKeys us = test::keymap_of_layout("us");
  int compared = 0;
  for (const KeymapKey& key : us.keys) {
    if (key.keycode > 255 || key.layout != 0)
      continue;
    const auto found =
        std::find_if(display.keys.begin(), display.keys.end(),
                     [&](const KeymapKey& k) { return k.keycode == key.keycode && k.layout == 0; });
    SCOPED_TRACE(key.keycode);
    ASSERT_NE(found, display.keys.end());
    EXPECT_EQ(found->levels.front(), key.levels.front());
    EXPECT_EQ(found->shifted, key.shifted);
    EXPECT_EQ(found->typed, key.typed);
    ++compared;
  }
  EXPECT_GT(compared, 100);
  const auto print = std::find_if(display.keys.begin(), display.keys.end(),
                                  [](const KeymapKey& k) { return k.keycode == 107; });
  ASSERT_NE(print, display.keys.end());
  EXPECT_EQ(print->typed.at(typed_alt), static_cast<std::uint32_t>(GDK_KEY_Sys_Req));
}

TEST(PlatformColorScheme, ForcesDarkOnlyWhenTheDesktopPrefersItOutsideGnome) {
  const struct {
    PlatformProfile profile;
    bool dark;
    AdwColorScheme scheme;
  } cases[] = {
      {PlatformProfile::Kde, true, ADW_COLOR_SCHEME_FORCE_DARK},
      {PlatformProfile::Kde, false, ADW_COLOR_SCHEME_DEFAULT},
      {PlatformProfile::Xfce, true, ADW_COLOR_SCHEME_FORCE_DARK},
      {PlatformProfile::Generic, true, ADW_COLOR_SCHEME_FORCE_DARK},
      {PlatformProfile::Generic, false, ADW_COLOR_SCHEME_DEFAULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(profile_name(c.profile)) + (c.dark ? " dark" : " light"));
    CountingFactory counting{c.dark};
    Platform platform(c.profile, std::make_shared<GenericComponents>(), nullptr,
                      counting.factory());
    EXPECT_EQ(pick_color_scheme(platform), c.scheme);
    EXPECT_EQ(pick_color_scheme(platform), c.scheme);
    EXPECT_EQ(counting.made, 1);
  }

  CountingFactory gnome{true};
  Platform platform(PlatformProfile::Gnome, std::make_shared<GenericComponents>(), nullptr,
                    gnome.factory());
  EXPECT_EQ(pick_color_scheme(platform), ADW_COLOR_SCHEME_DEFAULT);
  EXPECT_EQ(gnome.made, 0);
  EXPECT_FALSE(platform.has_appearance());
  platform.appearance();
  platform.appearance();
  EXPECT_EQ(gnome.made, 1);
}

// The helper program's report in a fresh process, whose threads each build
// their platform from the environment given.
std::vector<std::string> run_helper(const std::vector<std::pair<std::string, std::string>>& env) {
  test::ChildOptions options;
  for (const auto& [name, value] : env)
    options.env.emplace_back(name, value);
  const test::ChildRun run =
      test::run_child({test::build_program("VESK_PLATFORM_HELPER")}, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream stream(run.out);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

TEST(ThreadPlatform, IsBuiltOncePerThreadAndWarnsOncePerThread) {
  test::TempDir dir;
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  const std::string bus_failure =
      "warning: no desktop shortcuts: the desktop's shortcuts cannot be reached: the session "
      "bus: ";
  const std::string profile_error =
      "warning: VESK_PLATFORM=\"plasma\" names no profile (gnome, xfce, kde, generic)";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> lines; // a line ending in "…" matches by its beginning
  } cases[] = {
      {"xfce without a session bus",
       {{"VESK_PLATFORM", "xfce"}, {"DBUS_SESSION_BUS_ADDRESS", no_bus}},
       // The XFCE components are the HUD host and the input method, bus or not.
       {bus_failure + "…", "main: profile=xfce shortcuts=none components=2 same=yes",
        bus_failure + "…", "worker: profile=xfce shortcuts=none components=2 same=yes",
        "threads share a platform: no"}},
      {"xfce on the session bus",
       {{"VESK_PLATFORM", "xfce"}},
       {"main: profile=xfce shortcuts=xfce components=2 same=yes",
        "worker: profile=xfce shortcuts=xfce components=2 same=yes",
        "threads share a platform: no"}},
      {"a profile name that names none",
       {{"VESK_PLATFORM", "plasma"}},
       {profile_error, "main: profile=generic shortcuts=none components=0 same=yes", profile_error,
        "worker: profile=generic shortcuts=none components=0 same=yes",
        "threads share a platform: no"}},
      {"an XFCE session on X11",
       {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"DISPLAY", ":9"}},
       {"main: profile=xfce shortcuts=xfce components=2 same=yes",
        "worker: profile=xfce shortcuts=xfce components=2 same=yes",
        "threads share a platform: no"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = run_helper(c.env);
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view expected = c.lines[i];
      if (expected.ends_with("…")) {
        const std::string_view start = expected.substr(0, expected.size() - 3);
        EXPECT_TRUE(lines[i].starts_with(start) && lines[i].size() > start.size()) << lines[i];
      } else {
        EXPECT_EQ(lines[i], expected);
      }
    }
  }
}

} // namespace
} // namespace vesk
