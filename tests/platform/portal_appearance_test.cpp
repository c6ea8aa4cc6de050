// The portal's appearance source against a scripted portal on a private bus:
// decoding, the overlay on the fallback, change signals and the fallbacks
// when the portal is silent or absent.
#include "bus_fixtures.hpp"
#include "freedesktop/portal_appearance.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A fallback whose wishes the test sets and whose changes it fires.
class FakeAppearance final : public AppearanceSource {
public:
  explicit FakeAppearance(Appearance wishes = {}) : wishes(wishes) {}
  Appearance appearance() override { return wishes; }
  // The slot is shared by `callbacks` and the returned Subscription. Unsubscribing empties the
  // function but leaves the slot in the vector, so fire() must test each slot before calling it.
  // The lambda's own reference keeps the slot alive even if the subscription outlives this object.
  Subscription connect_changed(std::function<void()> changed) override {
    auto slot = std::make_shared<std::function<void()>>(std::move(changed));
    callbacks.push_back(slot);
    return Subscription([slot] { *slot = nullptr; });
  }
  void fire() {
    for (const auto& callback : callbacks)
      if (*callback)
        (*callback)();
  }

  // Tests may change this without calling fire(): the next appearance() returns the new value, but
  // no callback runs.
  Appearance wishes;
  std::vector<std::shared_ptr<std::function<void()>>> callbacks;
};

// NaN fails every ordered comparison, so a check that only rejects values below 0 or above 1 would
// let it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(PortalAppearance, DecodesEachKeyOverTheFallback) {
  // The members are, in order, accent, reduced motion, high contrast and dark preference. One
  // fallback has all of them set and the other none, so a value that is overwritten by mistake
  // shows up.
  const Appearance dark_fallback{AccentColor{0.5, 0.5, 0.5}, true, true, true};
  const Appearance light_fallback{};
  const struct {
    const char* name;
    const char* key;
    // A bare floating variant: the loop hands it to adopt_variant, so each case's value can be
    // used only once.
    GVariant* value;
    Appearance fallback;
    Appearance expected;
  } cases[] = {
      {"dark over light",
       "color-scheme",
       g_variant_new_uint32(1),
       light_fallback,
       {std::nullopt, false, false, true}},
      {"light over dark",
       "color-scheme",
       g_variant_new_uint32(2),
       dark_fallback,
       {AccentColor{0.5, 0.5, 0.5}, true, true, false}},
      {"no preference", "color-scheme", g_variant_new_uint32(0), dark_fallback, dark_fallback},
      {"scheme of another type", "color-scheme", g_variant_new_int32(1), light_fallback,
       light_fallback},
      {"contrast 0 keeps the fallback's", "contrast", g_variant_new_uint32(0), dark_fallback,
       dark_fallback},
      {"contrast 1",
       "contrast",
       g_variant_new_uint32(1),
       light_fallback,
       {std::nullopt, false, true, false}},
      {"reduced motion 1",
       "reduced-motion",
       g_variant_new_uint32(1),
       light_fallback,
       {std::nullopt, true, false, false}},
      {"reduced motion 2", "reduced-motion", g_variant_new_uint32(2), light_fallback,
       light_fallback},
      {"accent",
       "accent-color",
       g_variant_new("(ddd)", 0.0, 0.25, 1.0),
       dark_fallback,
       {AccentColor{0.0, 0.25, 1.0}, true, true, true}},
      {"accent out of range", "accent-color", g_variant_new("(ddd)", 1.2, 0.0, 0.0), dark_fallback,
       dark_fallback},
      {"accent below range", "accent-color", g_variant_new("(ddd)", 0.0, -0.1, 0.0), light_fallback,
       light_fallback},
      {"accent NaN", "accent-color", g_variant_new("(ddd)", 0.5, nan, 0.5), light_fallback,
       light_fallback},
      {"accent of another type", "accent-color", g_variant_new("(dd)", 0.5, 0.5), light_fallback,
       light_fallback},
      {"another key", "colour-scheme", g_variant_new_uint32(1), light_fallback, light_fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<GVariant> value = adopt_variant(c.value);
    // A fresh state for each case keeps one key's value from leaking into the next.
    PortalAppearanceState state;
    decode_portal_setting(state, c.key, value);
    // Decoding leaves a key it can't use unset, and merging fills unset keys from the fallback.
    // Scheme 2 sets light explicitly and so beats a dark fallback, while scheme 0 sets nothing and
    // the dark fallback stays.
    EXPECT_EQ(merge_portal_appearance(c.fallback, state), c.expected);
  }
}

TEST(PortalAppearance, ALaterValueReplacesOrUnsetsTheEarlierOne) {
  PortalAppearanceState state;
  decode_portal_setting(state, "color-scheme", adopt_variant(g_variant_new_uint32(1)));
  decode_portal_setting(state, "accent-color",
                        adopt_variant(g_variant_new("(ddd)", 0.1, 0.2, 0.3)));
  decode_portal_setting(state, "contrast", adopt_variant(g_variant_new_uint32(1)));
  EXPECT_EQ(state, (PortalAppearanceState{AccentColor{0.1, 0.2, 0.3}, std::nullopt, true, true}));

  // A null value, an accent component out of range (2.0) and a value of the wrong type each clear
  // what was stored. Keeping the earlier value would leave the state different from a default one.
  decode_portal_setting(state, "color-scheme", nullptr);
  decode_portal_setting(state, "accent-color",
                        adopt_variant(g_variant_new("(ddd)", 2.0, 0.2, 0.3)));
  decode_portal_setting(state, "contrast", adopt_variant(g_variant_new_string("1")));
  EXPECT_EQ(state, PortalAppearanceState{});
}

class PortalTest : public ::testing::Test {
protected:
  // The service finds the private bus through its environment. Tests hold the returned pointer in
  // a local, so it is destroyed before the fixture's bus.
  std::unique_ptr<test::ScriptedService>
  start_portal(const std::vector<std::string>& options = {}) {
    return std::make_unique<test::ScriptedService>(
        test::fake_portal_argv(options),
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  }

  test::PrivateContext context;
  test::PrivateBus bus;
  std::shared_ptr<FakeAppearance> fallback =
      std::make_shared<FakeAppearance>(Appearance{AccentColor{0.5, 0.5, 0.5}, true, false, false});
};

TEST_F(PortalTest, ReadsTheAppearanceNamespaceOnceOverTheFallback) {
  auto portal = start_portal();
  // The store is filled before the source is created, because the source reads it then and not
  // again.
  for (const char* line : {"set color-scheme u 1", "set contrast u 0", "set reduced-motion u 7",
                           "set accent-color (ddd) (1.2, 0.0, 0.0)", "set unknown-key s 'x'"})
    ASSERT_EQ(portal->command(line), "ok");

  auto source = new_portal_appearance_source(bus.connection(), fallback);
  // Without a usable portal the function returns the fallback object itself, so comparing pointers
  // tells whether the portal was taken.
  ASSERT_NE(source, fallback);
  // Only color-scheme 1 changes anything here: contrast 0, reduced-motion 7 and an accent with 1.2
  // in it all leave the fallback's values.
  EXPECT_EQ(source->appearance(), (Appearance{AccentColor{0.5, 0.5, 0.5}, true, false, true}));

  // The portal is not asked again: a changed store shows only through signals.
  ASSERT_EQ(portal->command("set color-scheme u 2"), "ok");
  EXPECT_TRUE(source->appearance().prefer_dark);
  // No change is fired, yet the source shows it: the portal's values are cached, but the fallback
  // is asked on each call.
  fallback->wishes.high_contrast = true;
  EXPECT_TRUE(source->appearance().high_contrast);
}

TEST_F(PortalTest, SettingChangedUpdatesTheCacheBeforeCallbacksRun) {
  auto portal = start_portal();
  auto source = new_portal_appearance_source(bus.connection(), fallback);
  ASSERT_NE(source, fallback);

  std::vector<bool> seen_dark;
  // The callback reads the source itself, so a recorded true proves that the cache was updated
  // before the callback ran.
  Subscription subscription =
      source->connect_changed([&] { seen_dark.push_back(source->appearance().prefer_dark); });
  // The portal emits from another connection, and a signal sent before the bus knows this
  // connection's match rules would be lost. The round trip follows them on the same connection.
  test::round_trip(bus.connection());

  // Signals arrive in order: had the other namespace's or the stranger's
  // (both light) got through, they would have called back first.
  ASSERT_EQ(portal->command("emit org.gnome.desktop.interface color-scheme u 2"), "ok");
  ASSERT_EQ(portal->command("stranger org.freedesktop.appearance color-scheme u 2"), "ok");
  ASSERT_EQ(portal->command("emit org.freedesktop.appearance color-scheme u 1"), "ok");
  ASSERT_TRUE(test::iterate_until([&] { return !seen_dark.empty(); }));
  EXPECT_EQ(seen_dark, std::vector<bool>{true});

  // The fallback's own changes call back too.
  fallback->fire();
  // fire() calls back synchronously, so no iteration is needed. The fallback is light, but the
  // portal's dark value still wins, hence a second true.
  EXPECT_EQ(seen_dark, (std::vector<bool>{true, true}));

  // After the subscription ends the cache still follows the portal, and
  // nothing calls back.
  subscription.unsubscribe();
  ASSERT_EQ(portal->command("emit org.freedesktop.appearance color-scheme u 2"), "ok");
  // With no callback left to wait for, the test polls the cached value until the light scheme
  // arrives.
  ASSERT_TRUE(test::iterate_until([&] { return !source->appearance().prefer_dark; }));
  fallback->fire();
  EXPECT_EQ(seen_dark.size(), 2u);
}

TEST_F(PortalTest, WithoutAUsablePortalTheFallbackServesAlone) {
  {
    SCOPED_TRACE("no portal on the bus");
    EXPECT_EQ(new_portal_appearance_source(bus.connection(), fallback), fallback);
  }
  {
    SCOPED_TRACE("a reply without the appearance namespace");
    auto portal = start_portal({"--namespace", "org.example.appearance"});
    // The portal does hold a color-scheme, but under another namespace, so the key alone must not
    // be enough.
    ASSERT_EQ(portal->command("set color-scheme u 1"), "ok");
    EXPECT_EQ(new_portal_appearance_source(bus.connection(), fallback), fallback);
  }
}

TEST_F(PortalTest, APortalThatNeverAnswersIsGivenUpAfterTwoSeconds) {
  auto portal = start_portal({"--silent"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(new_portal_appearance_source(bus.connection(), fallback), fallback);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the source really waited instead of failing at once, with 100 ms of
  // slack. The upper one allows for a slow machine yet stays below GDBus's default timeout of 25
  // seconds.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s);
}

} // namespace
} // namespace vesk
