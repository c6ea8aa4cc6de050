// Putting back the desktop keys a probe changed, after the binds and releases
// the shortcut probe makes: on GNOME's real schemas over keyfile settings, on
// the real xfconfd and on the real kglobalaccel5.
#include "probes/desktop_key_snapshot.hpp"

#include "../platform/bus_fixtures.hpp"
#include "../platform/gnome/gnome_fixtures.hpp"
#include "../platform/kde/kglobalaccel_service.hpp"
#include "platform/desktop_support.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/gnome/settings_access.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/toggle_command.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "small_filesystem.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>
#include <tuple>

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

// The probe's binds land, then the settings file's small file system cannot
// take the put-back: every key that could not go back is told with the
// file's reason, as the probe's failure sentence on standard error, and the
// file keeps every byte the probe left.
TEST_F(DesktopKeySnapshotTest, APutBackTheDiskCannotTakeIsToldAndLeavesTheFileByteForByte) {
  for (const DiskFault& fault : disk_faults()) {
    SCOPED_TRACE(fault.name);
    TempDir root;
    auto disk = SmallFilesystem::mount(root / "disk", 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    const std::filesystem::path folder = (*disk)->dir() / "settings";
    KeyfileSettings settings({}, keyfile_among_others("", 12177), folder);
    DesktopKeySnapshot snapshot =
        DesktopKeySnapshot::take_gnome({"<Super>l"}, {}, schemas_->source(), settings.backend());
    ASSERT_NO_FATAL_FAILURE(bind_and_take_super_l(settings));
    const std::string left = settings.contents();
    if (auto made = fault.apply(**disk, folder); !made) {
      std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
      continue;
    }
    const std::vector<std::string> failures = snapshot.restore();
    const std::string why = "the settings file " + settings.file().string() +
                            " could not be written: " + std::system_category().message(fault.code) +
                            " (os error " + std::to_string(fault.code) + ")";
    EXPECT_THAT(failures, ::testing::Contains("org.gnome.settings-daemon.plugins.media-keys "
                                              "custom-keybindings: " +
                                              why));
    EXPECT_THAT(failures, ::testing::Each(::testing::EndsWith(": " + why)));
    EXPECT_EQ(settings.contents(), left);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(report_put_back("shortcut", 0, failures), 1);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(told, ::testing::StartsWith("vesk-config shortcut probe could not put back the "
                                            "desktop's key "));
    EXPECT_THAT(told, ::testing::HasSubstr(why + "\n"));
  }
}

// The restore's writes reach this process's own watchers only once the main
// context runs: a shortcut controller still watching cannot answer them
// inside the restore.
TEST_F(DesktopKeySnapshotTest, TheRestoreTellsThisProcessOnlyThroughTheMainContext) {
  KeyfileSettings settings;
  std::unique_ptr<GnomeShortcuts> port =
      open_media_keys_settings(schemas_->source(), settings.backend());
  ASSERT_TRUE(port);
  int changes = 0;
  Subscription watch = port->watch([&] { ++changes; });
  DesktopKeySnapshot snapshot =
      DesktopKeySnapshot::take_gnome({"<Super>l"}, {}, schemas_->source(), settings.backend());
  ASSERT_TRUE(port->bind("<Super>l", dictation).has_value());
  ASSERT_GT(changes, 0);
  changes = 0;
  snapshot.restore();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(port->current_shortcut().value(), std::nullopt);
  EXPECT_TRUE(iterate_until([&] { return changes > 0; }));
}

// The real xfconfd on a bus of the test's own, its settings in the bus's
// directory.
class XfceKeySnapshotTest : public ::testing::Test {
protected:
  void set(const std::string& property, GVariant* value) {
    ASSERT_TRUE(client.set_xfconf_property(property, value)) << property;
  }
  // Every property of the channel, printed, for comparing before and after.
  std::map<std::string, std::string> properties() {
    std::map<std::string, std::string> found;
    auto all = client.get_all_xfconf_properties("/");
    EXPECT_TRUE(all.has_value());
    for (const XfconfProperty& property : all.value_or(std::vector<XfconfProperty>{}))
      found[property.name] = GCharPtr(g_variant_print(property.value, TRUE)).str();
    return found;
  }

  PrivateContext context;
  PrivateBus bus{{"org.xfce.Xfconf"}};
  TempDir apps;
  XfconfClient client{std::string(xfce_shortcuts_channel), retain(bus.connection())};
  XfceShortcuts shortcuts{client, {apps.path()}};
};

TEST_F(XfceKeySnapshotTest, EveryValueAndEveryAbsenceUnderTheUserRootsComesBack) {
  const std::string packaged(packaged_toggle_command);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> texts;
  } cases[] = {
      // The user's own dictation shortcut, the lock screen's key held by
      // xflock4 and a window-manager shortcut on it too.
      {"the user's shortcuts",
       {{"/commands/custom/<Super>j", packaged},
        {"/commands/custom/<Super>l", "xflock4"},
        {"/commands/custom/<Alt>F2", "xfce4-appfinder"},
        {"/xfwm4/custom/<Super>l", "lock_key"},
        {"/commands/default/<Super>l", "xflock4"}}},
      // Nothing of the user's: whatever the probe writes goes again.
      {"no user shortcuts", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* base : {"/commands", "/xfwm4"})
      ASSERT_TRUE(client.reset_xfconf_property(base, true));
    set("/commands/custom/override", g_variant_new_boolean(TRUE));
    set("/xfwm4/custom/override", g_variant_new_boolean(TRUE));
    for (const auto& [property, text] : c.texts)
      set(property, g_variant_new_string(text.c_str()));
    const std::map<std::string, std::string> before = properties();
    {
      auto snapshot = DesktopKeySnapshot::take_xfce(client);
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
      // What the shortcut probe does: bind, take Super+L from whatever
      // holds it, bind Super+L.
      ASSERT_TRUE(shortcuts.bind("<Control><Alt>d", dictation).has_value());
      const std::vector<Conflict> holders = shortcuts.conflicts("<Super>l").value();
      for (const Conflict& conflict : holders)
        ASSERT_TRUE(shortcuts.release(conflict).has_value()) << conflict.holder;
      ASSERT_TRUE(shortcuts.bind("<Super>l", dictation).has_value());
      EXPECT_NE(properties(), before);
    }
    EXPECT_EQ(properties(), before);
  }
}

TEST_F(XfceKeySnapshotTest, AServiceThatDoesNotAnswerIsNoRecord) {
  XfconfClient unreachable(std::string(xfce_shortcuts_channel), retain(bus.connection()));
  bus.stop();
  auto snapshot = DesktopKeySnapshot::take_xfce(unreachable);
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_TRUE(snapshot.error().starts_with("the desktop's shortcuts cannot be reached: "
                                           "GetAllProperties: "))
      << snapshot.error();
}

// The desktop's own kglobalaccel5 on a bus of the test's own with the lock
// screen's Meta+L, and an applications directory of the test's own as the
// user's (the service's too).
class KdeKeySnapshotTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::optional<std::string> missing = kglobalaccel_missing())
      GTEST_SKIP() << *missing;
    service = std::make_unique<KGlobalAccelService>(root.path());
    std::filesystem::create_directories(user_apps);
    service->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                             {{meta_l, 0, 0, 0}});
  }

  KdeShortcuts open() {
    return KdeShortcuts({user_apps}, retain(service->connection()), is_toggle_command);
  }
  // What the service holds and wrote, and the user's launcher files.
  std::tuple<ServiceTable, std::map<std::string, std::string>, std::map<std::string, std::string>>
  desktop() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(user_apps))
      files[entry.path().filename().string()] = read_file(entry.path());
    return {service->table(), service->written_shortcuts(), files};
  }

  static constexpr int meta_l = 0x10000000 + 0x4C;
  const ShortcutEntry gdbus{"Dictation", std::string(dbus_toggle_command)};

  PrivateContext context;
  TempDir root;
  std::filesystem::path user_apps = root.path() / "applications";
  std::unique_ptr<KGlobalAccelService> service;
};

TEST_F(KdeKeySnapshotTest, TheChordsAndRegistrationsOfTheComponentsComeBack) {
  const std::string packaged_launcher = launcher_file_name(packaged_toggle_command);
  constexpr int super_j = 0x10000000 + 0x4A;
  const struct {
    const char* name;
    bool own_launcher;
  } cases[] = {
      {"nothing of ours", false},
      // An earlier dictation shortcut on Super+J, its launcher in the user's
      // directory; binding another command retires it.
      {"an earlier dictation shortcut", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.own_launcher) {
      write_file(user_apps / packaged_launcher,
                 launcher_entry_text({"Dictation", std::string(packaged_toggle_command)}));
      service->register_action(packaged_launcher, "Dictation", "_launch", "", {{super_j, 0, 0, 0}});
    }
    KdeShortcuts shortcuts = open();
    const auto before = desktop();
    {
      auto snapshot = DesktopKeySnapshot::take_kde(shortcuts, {"<Super>l"});
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
      ASSERT_TRUE(shortcuts.bind("<Control><Alt>d", gdbus).has_value());
      const std::vector<Conflict> holders = shortcuts.conflicts("<Super>l").value();
      ASSERT_EQ(holders.size(), 1u);
      for (const Conflict& conflict : holders)
        ASSERT_TRUE(shortcuts.release(conflict).has_value()) << conflict.holder;
      ASSERT_TRUE(shortcuts.bind("<Super>l", gdbus).has_value());
      EXPECT_NE(service->table(), std::get<0>(before));
    }
    EXPECT_EQ(desktop(), before);
  }
}

// The onboarding control probe's record on KDE: GNOME's keys, which it
// writes itself whatever the desktop, and the components' keys, in one
// snapshot. Taking it writes nothing; its end puts both back.
TEST_F(KdeKeySnapshotTest, BesideGnomesKeysTakingWritesNothingAndTheEndPutsBothBack) {
  auto shortcuts = std::make_shared<KdeShortcuts>(open());
  Ref<GSettingsSchema> schema =
      lookup_schema(g_settings_schema_source_get_default(), custom_keybinding::schema_id);
  ASSERT_TRUE(schema) << "the harness has GNOME's media-keys schemas";
  Ref<GSettings> foreign = open_settings(schema, nullptr, std::string_view(custom0));
  const auto before = desktop();
  const std::string foreign_before = get_string(foreign, custom_keybinding::binding);
  {
    auto snapshot =
        snapshot_desktop_keys(PlatformProfile::Kde, shortcuts, {"<Super>l"}, {custom0}, true);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(desktop(), before);
    ASSERT_TRUE(shortcuts->bind("<Control><Alt>d", gdbus).has_value());
    g_settings_set_string(foreign, custom_keybinding::binding, "<Super>j");
    g_settings_sync();
    EXPECT_NE(service->table(), std::get<0>(before));
  }
  EXPECT_EQ(desktop(), before);
  EXPECT_EQ(get_string(foreign, custom_keybinding::binding), foreign_before);
}

// A service that does not answer cannot be recorded.
TEST(KdeKeySnapshotUnrecorded, AServiceThatDoesNotAnswerIsNoRecord) {
  const PrivateContext context;
  const PrivateBus bus;
  const TempDir root;
  KdeShortcuts shortcuts({root.path()}, retain(bus.connection()), is_toggle_command);
  auto snapshot = DesktopKeySnapshot::take_kde(shortcuts, {"<Super>l"});
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_TRUE(snapshot.error().starts_with("allMainComponents: ")) << snapshot.error();
}

} // namespace
} // namespace vesk::test
