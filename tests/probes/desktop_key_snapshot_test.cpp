// Putting back the desktop keys a probe changed: on GNOME's real schemas over
// keyfile settings after the binds and releases the shortcut probe makes, and
// elsewhere by removing the program's own binding.
#include "probes/desktop_key_snapshot.hpp"

#include "../platform/gnome/gnome_fixtures.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk::test {
namespace {

constexpr const char* custom0 =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
constexpr const char* custom1 =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/";
const ShortcutEntry dictation{"Dictation", "/drup/bin/vesk.toggle"};

class DesktopKeySnapshotTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { schemas_ = new SchemaFixture(gnome_schema_files); }
  static void TearDownTestSuite() {
    delete schemas_;
    schemas_ = nullptr;
  }

  Ref<GSettings> open(const KeyfileSettings& settings, const char* schema_id,
                      const char* path = nullptr) const {
    return settings.open(schemas_->source(), schema_id, path);
  }

  // Every user value of the keys a shortcut probe touches, as text ("-"
  // for none), for comparing before and after.
  std::string user_values(const KeyfileSettings& settings) const {
    std::string text;
    auto add = [&](GSettings* object, const char* label, const char* key) {
      Ref<GVariant> value = adopt(g_settings_get_user_value(object, key));
      GCharPtr printed(value ? g_variant_print(value, FALSE) : nullptr);
      text += fmt::format("{} {}={}\n", label, key, printed ? printed.get() : "-");
    };
    Ref<GSettings> media = open(settings, media_keys::schema_id);
    for (const char* key :
         {media_keys::custom_keybindings, "screensaver", "rotate-video-lock-static"})
      add(media, "media-keys", key);
    for (const char* path : {custom0, custom1, own_keybinding_path}) {
      Ref<GSettings> custom = open(settings, custom_keybinding::schema_id, path);
      for (const char* key :
           {custom_keybinding::name, custom_keybinding::command, custom_keybinding::binding})
        add(custom, path, key);
    }
    Ref<GSettings> wm = open(settings, "org.gnome.desktop.wm.keybindings");
    add(wm, "wm", "switch-to-workspace-1");
    return text;
  }

  // What the shortcut probe does to the desktop: bind the own shortcut,
  // then take Super+L from whatever holds it.
  void bind_and_take_super_l(const KeyfileSettings& settings) {
    std::unique_ptr<GnomeShortcuts> port =
        open_media_keys_settings(schemas_->source(), settings.backend());
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->bind("<Control><Alt>d", dictation).has_value());
    auto conflicts = port->conflicts("<Super>l");
    ASSERT_TRUE(conflicts.has_value());
    for (const Conflict& conflict : *conflicts)
      ASSERT_TRUE(port->release(conflict).has_value()) << conflict.action;
    ASSERT_TRUE(port->bind("<Super>l", dictation).has_value());
    ASSERT_FALSE(port->conflicts("<Super>l")->size());
  }

  static SchemaFixture* schemas_;
};

SchemaFixture* DesktopKeySnapshotTest::schemas_ = nullptr;

TEST_F(DesktopKeySnapshotTest, TheKeysAProbeWritesReadAsBeforeOnGnome) {
  const struct {
    const char* name;
    std::string keyfile;
  } cases[] = {
      // Nothing of the user's: every key the probe writes goes back to its
      // default, the lock screen's Super+L included.
      {"defaults", ""},
      // The user's own bindings, one on Super+L, and an earlier dictation
      // shortcut; another key holding Super+L in a second schema.
      {"the user's bindings",
       fmt::format("[org/gnome/settings-daemon/plugins/media-keys]\n"
                   "custom-keybindings=['{0}', '{1}', 'not a path']\n"
                   "screensaver=['<Super>l', '<Super>Escape']\n\n"
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
                   "name='Terminal'\ncommand='xterm'\nbinding='<Super>l'\n\n"
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vesk]\n"
                   "name='Dictation'\ncommand='/drup/bin/vesk.toggle'\nbinding='<Super>j'\n\n"
                   "[org/gnome/desktop/wm/keybindings]\n"
                   "switch-to-workspace-1=['<Super>L']\n",
                   custom0, own_keybinding_path)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyfileSettings settings({}, c.keyfile);
    const std::string before = user_values(settings);
    {
      DesktopKeySnapshot snapshot = DesktopKeySnapshot::take_gnome(
          {"<Super>l"}, {custom1}, schemas_->source(), settings.backend());
      bind_and_take_super_l(settings);
      EXPECT_NE(user_values(settings), before);
      // The scope's end, as every return of a probe, restores.
    }
    EXPECT_EQ(user_values(settings), before);
  }
}

TEST_F(DesktopKeySnapshotTest, RestoringHappensOnceAndSkipsWhatItCannotWrite) {
  const std::string screensaver =
      std::string("/org/gnome/settings-daemon/plugins/media-keys/") + "screensaver";
  KeyfileSettings settings({screensaver}, "[org/gnome/settings-daemon/plugins/media-keys]\n"
                                          "custom-keybindings=['/x/']\n");
  Ref<GSettings> media = open(settings, media_keys::schema_id);
  Ref<GSettings> own = open(settings, custom_keybinding::schema_id, own_keybinding_path);
  DesktopKeySnapshot snapshot =
      DesktopKeySnapshot::take_gnome({"<Super>l"}, {}, schemas_->source(), settings.backend());
  // The locked key holds Super+L and is recorded; writing it fails quietly.
  EXPECT_TRUE(std::any_of(snapshot.keys().begin(), snapshot.keys().end(),
                          [](const SavedDesktopKey& key) { return key.key == "screensaver"; }));
  set_list(media, media_keys::custom_keybindings, {own_keybinding_path});
  g_settings_set_string(own, custom_keybinding::binding, "<Super>l");
  snapshot.restore();
  EXPECT_EQ(get_list(media, media_keys::custom_keybindings), std::vector<std::string>{"/x/"});
  EXPECT_FALSE(adopt(g_settings_get_user_value(own, custom_keybinding::binding)));

  // A second restore, and the destructor's, change nothing the user does
  // afterwards.
  set_list(media, media_keys::custom_keybindings, {"/y/"});
  snapshot.restore();
  DesktopKeySnapshot moved = std::move(snapshot);
  moved = DesktopKeySnapshot();
  EXPECT_EQ(get_list(media, media_keys::custom_keybindings), std::vector<std::string>{"/y/"});
}

TEST_F(DesktopKeySnapshotTest, ElsewhereRestoringRemovesTheOwnBinding) {
  auto port = std::make_shared<FakeDesktopShortcuts>();
  {
    DesktopKeySnapshot snapshot = snapshot_desktop_keys(PlatformProfile::Xfce, port, {"<Super>l"});
    port->accelerator = "<Super>l";
    port->command = "/drup/bin/vesk.toggle";
    EXPECT_EQ(port->count("unbind"), 0);
  }
  EXPECT_EQ(port->count("unbind"), 1);
  EXPECT_EQ(port->accelerator, std::nullopt);

  // Without a port there is nothing to remove.
  DesktopKeySnapshot none = snapshot_desktop_keys(PlatformProfile::Generic, nullptr, {});
  none.restore();
}

} // namespace
} // namespace vesk::test
