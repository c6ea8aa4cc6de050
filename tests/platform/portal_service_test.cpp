// The portal's appearance source against the real settings portal and its
// GTK back-end, activated on a bus of the test's own, the back-end on the
// harness's display and on keyfile settings the test writes.
#include "bus_fixtures.hpp"
#include "freedesktop/portal_appearance.hpp"
#include "gnome/gnome_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
constexpr const char* gtk_backend_service = "org.freedesktop.impl.portal.desktop.gtk";

class FixedAppearance final : public AppearanceSource {
public:
  explicit FixedAppearance(bool prefer_dark) { wishes_.prefer_dark = prefer_dark; }
  Appearance appearance() override { return wishes_; }
  Subscription connect_changed(std::function<void()>) override { return Subscription(); }

private:
  Appearance wishes_;
};

class RealPortalTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::session_service_installed(portal_service))
      GTEST_SKIP() << "the settings portal is not installed (package xdg-desktop-portal)";
    if (!test::session_service_installed(gtk_backend_service))
      GTEST_SKIP() << "the portal's GTK back-end is not installed (package xdg-desktop-portal-gtk)";
    // The back-end reads the desktop's colour scheme from GNOME's interface
    // settings and opens the display before it serves; it and the portal
    // end on any of these schemas missing.
    schemas.emplace(std::vector<std::string>{
        "org.gnome.desktop.enums.xml", "org.gnome.desktop.interface.gschema.xml",
        "org.gnome.desktop.lockdown.gschema.xml", "org.gnome.desktop.privacy.gschema.xml",
        "org.gnome.system.location.gschema.xml", "org.gnome.system.proxy.gschema.xml"});
    bus.emplace(std::vector<std::string>{portal_service, gtk_backend_service});
    // The harness makes criticals fatal for the test, not for the services.
    bus->set_activation_environment({{"DISPLAY", g_getenv("DISPLAY")},
                                     {"G_DEBUG", ""},
                                     {"GSETTINGS_BACKEND", "keyfile"},
                                     {"GSETTINGS_SCHEMA_DIR", schemas->dir().string()}});
  }

  // The portal would start the document portal, which mounts a file system
  // in the runtime directory and outlives the test; this bus cannot start it.
  void TearDown() override {
    if (!bus)
      return;
    bus->stop();
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string documents = std::string(g_get_user_runtime_dir()) + "/doc";
    for (std::string line; std::getline(mounts, line);)
      EXPECT_EQ(line.find(" " + documents + " "), std::string::npos) << line;
  }

  // What the desktop chose, as its settings' keyfile says it. The file is
  // replaced whole, so that the back-end never reads a half-written one.
  void choose_color_scheme(const std::string& scheme) const {
    const std::filesystem::path file = bus->config_home() / "glib-2.0" / "settings" / "keyfile";
    std::filesystem::create_directories(file.parent_path());
    const std::string text = "[org/gnome/desktop/interface]\ncolor-scheme='" + scheme + "'\n";
    ErrorSlot error;
    if (!g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                             error.out()))
      throw std::runtime_error("cannot write the settings: " + error.take().message);
  }

  // The portal's color-scheme as it answers now (activating it first).
  std::optional<guint32> portal_color_scheme() const {
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus->connection(), portal_service, "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    if (!reply) {
      ADD_FAILURE() << "the portal did not answer: " << error.take().message;
      return std::nullopt;
    }
    // Read wraps the value in one more variant than the signal does.
    GVariant* outer = nullptr;
    g_variant_get(reply, "(v)", &outer);
    GVariant* value = g_variant_is_of_type(outer, G_VARIANT_TYPE_VARIANT)
                          ? g_variant_get_variant(outer)
                          : g_variant_ref(outer);
    std::optional<guint32> scheme;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
      scheme = g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(outer);
    g_variant_unref(reply);
    return scheme;
  }

  test::PrivateContext context;
  std::optional<test::SchemaFixture> schemas;
  std::optional<test::PrivateBus> bus;
};

TEST_F(RealPortalTest, ReadsTheColorSchemeTheDesktopChoseOverTheFallback) {
  const struct {
    const char* scheme;
    guint32 portal_value;
    bool fallback_dark;
    bool expected_dark;
  } cases[] = {
      {"prefer-dark", 1, false, true},
      {"prefer-light", 2, true, false},
      {"default", 0, true, true},
      {"default", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + (c.fallback_dark ? " over dark" : " over light"));
    choose_color_scheme(c.scheme);
    ASSERT_TRUE(test::iterate_until([&] { return portal_color_scheme() == c.portal_value; }))
        << "the portal never took " << c.scheme;
    auto fallback = std::make_shared<FixedAppearance>(c.fallback_dark);
    std::shared_ptr<AppearanceSource> source =
        new_portal_appearance_source(bus->connection(), fallback);
    ASSERT_NE(source, fallback) << "the real portal was not used";
    EXPECT_EQ(source->appearance().prefer_dark, c.expected_dark);
  }
}

TEST_F(RealPortalTest, FollowsTheColorSchemeThroughItsChangeSignals) {
  ASSERT_EQ(portal_color_scheme(), 0u);
  auto fallback = std::make_shared<FixedAppearance>(false);
  std::shared_ptr<AppearanceSource> source =
      new_portal_appearance_source(bus->connection(), fallback);
  ASSERT_NE(source, fallback);
  // The portal may announce one change more than once (as its back-end's
  // file monitor sees the file); a repeat of the same value is kept once.
  std::vector<bool> seen_dark;
  Subscription subscription = source->connect_changed([&] {
    const bool dark = source->appearance().prefer_dark;
    if (seen_dark.empty() || seen_dark.back() != dark)
      seen_dark.push_back(dark);
  });
  test::round_trip(bus->connection());

  // The portal also announces GNOME's own key, as a text, just before: had
  // that reached the source, a light scheme would have been seen first.
  const struct {
    const char* scheme;
    std::vector<bool> seen;
  } steps[] = {
      {"prefer-dark", {true}},
      {"prefer-light", {true, false}},
      {"prefer-dark", {true, false, true}},
      {"default", {true, false, true, false}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.scheme);
    choose_color_scheme(step.scheme);
    ASSERT_TRUE(test::iterate_until([&] { return seen_dark.size() >= step.seen.size(); }))
        << "no change was announced";
    EXPECT_EQ(seen_dark, step.seen);
  }
}

} // namespace
} // namespace vesk
