// ClientSettings on a real keyfile: the keyfile path rule, the errors of
// opening, listing order and types, checked writes, and the watch of
// changes made by another program.
#include "adapters/client_settings.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include "printers.hpp"
#include "small_filesystem.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <system_error>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

EnvironmentLookup lookup(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end())
      return std::nullopt;
    return it->second;
  };
}

// A schema source of one of the fixture variants (tests/fixtures/schemas).
Ref<GSettingsSchemaSource> variant_source(const char* variant) {
  const std::string directory = std::string(g_getenv("VESK_TEST_SCHEMA_DIR")) + "/" + variant;
  GError* error = nullptr;
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(directory.c_str(), nullptr, TRUE, &error);
  if (!source) {
    ADD_FAILURE() << "no schema variant " << variant << ": " << error->message;
    g_error_free(error);
  }
  return adopt(source);
}

// A store on a keyfile of its own under a temporary directory.
class ClientSettingsTest : public ::testing::Test {
protected:
  std::unique_ptr<ClientSettings> open(GSettingsSchemaSource* source) {
    auto store = open_settings_store_from(source, environment());
    EXPECT_TRUE(store.has_value()) << store.error().message();
    return store ? std::move(*store) : nullptr;
  }
  std::unique_ptr<ClientSettings> open() { return open(g_settings_schema_source_get_default()); }
  EnvironmentLookup environment() const {
    return lookup({{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config()}});
  }
  std::string config() const { return (home_ / "config").string(); }
  std::string keyfile() const {
    return read_file(std::filesystem::path(config()) / "glib-2.0/settings/keyfile");
  }

  PrivateContext context_;
  TempDir home_;
};

TEST(KeyfileSettingsPath, FollowsTheBackendAndCountsOnlyAbsoluteDirectories) {
  const std::string tail = "/glib-2.0/settings/keyfile";
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> path;
  } cases[] = {
      {"keyfile mode", {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", "/x"}}, "/x" + tail},
      {"keyfile mode, relative config home",
       {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}},
       "/home/u/.config" + tail},
      {"keyfile mode, home with a slash",
       {{"GSETTINGS_BACKEND", "keyfile"}, {"HOME", "/home/u/"}},
       "/home/u/.config" + tail},
      {"keyfile mode ignores the drup directory",
       {{"GSETTINGS_BACKEND", "keyfile"}, {"DRUP_USER_COMMON", "/c"}, {"HOME", "/h"}},
       "/h/.config" + tail},
      {"Keyfile is another backend",
       {{"GSETTINGS_BACKEND", "Keyfile"}, {"DRUP_USER_COMMON", "/c"}},
       "/c/.config" + tail},
      {"keyfile with a blank is another backend",
       {{"GSETTINGS_BACKEND", "keyfile "}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       "/h/drup/vesk/common/.config" + tail},
      {"drup directory", {{"DRUP_USER_COMMON", "/c"}, {"HOME", "/h"}}, "/c/.config" + tail},
      {"the root as drup directory", {{"DRUP_USER_COMMON", "/"}}, "/.config" + tail},
      {"home only", {{"HOME", "/home/u"}}, "/home/u/drup/vesk/common/.config" + tail},
      {"empty drup directory counts as unset",
       {{"DRUP_USER_COMMON", ""}, {"HOME", "/home/u"}},
       "/home/u/drup/vesk/common/.config" + tail},
      {"relative drup directory counts as unset",
       {{"DRUP_USER_COMMON", "common"}, {"HOME", "/h"}},
       "/h/drup/vesk/common/.config" + tail},
      {"empty drup directory and no home", {{"DRUP_USER_COMMON", ""}}, std::nullopt},
      {"empty home", {{"HOME", ""}}, std::nullopt},
      {"relative home", {{"HOME", "home/u"}}, std::nullopt},
      {"keyfile mode, relative home",
       {{"GSETTINGS_BACKEND", "keyfile"}, {"HOME", "home/u"}},
       std::nullopt},
      {"nothing set", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keyfile_settings_path(lookup(c.environment)), c.path) << c.name;
}

TEST_F(ClientSettingsTest, OpeningFailsWithItsThreeOpenErrorsAndAMissingSchema) {
  const std::string unavailable =
      "GSettings schema com.halvaren.Vesk.Dictation is unavailable. The "
      "com.halvaren.Vesk.Dictation schema is not installed. Reinstall the vesk-config package, "
      "then restart Vesk Settings.";
  auto no_source = open_settings_store_from(nullptr, environment());
  ASSERT_FALSE(no_source);
  EXPECT_EQ(no_source.error().message(), unavailable);
  EXPECT_EQ(no_source.error().kind, SettingsStoreError::Kind::SchemaUnavailable);

  for (const char* backend : {"keyfile", "memory"}) {
    auto no_path = open_settings_store_from(g_settings_schema_source_get_default(),
                                            lookup({{"GSETTINGS_BACKEND", backend}}));
    ASSERT_FALSE(no_path) << backend;
    EXPECT_EQ(no_path.error().message(),
              "cannot open the Vesk settings store: neither DRUP_USER_COMMON nor HOME is set");
  }

  write_file(home_ / "drup", "a file where a directory belongs");
  auto blocked = open_settings_store_from(g_settings_schema_source_get_default(),
                                          lookup({{"HOME", home_.path().string()}}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "cannot open the Vesk settings store: cannot create " +
                                           home_.path().string() +
                                           "/drup/vesk/common/.config/glib-2.0/settings: Not a "
                                           "directory (os error 20)");

  const std::string bad = home_.path().string() + "/\xff";
  auto not_utf8 = open_settings_store_from(g_settings_schema_source_get_default(),
                                           lookup({{"DRUP_USER_COMMON", bad}}));
  ASSERT_FALSE(not_utf8);
  // The message itself is text: the bad byte shows as U+FFFD.
  EXPECT_EQ(not_utf8.error().message(),
            "cannot open the Vesk settings store: " + home_.path().string() +
                "/\ufffd/.config/glib-2.0/settings/keyfile is not "
                "valid UTF-8");

  Ref<GSettingsSchemaSource> other = variant_source("other");
  auto missing = open_settings_store_from(other, environment());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), unavailable);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(config()) / "glib-2.0/settings"))
      << "the keyfile's directory is made even without the schema";
}

// A user's keyfile with one malformed line: GLib's backend would read it as
// empty and its first write would leave only that write's key.
const std::string damaged_keyfile = "[com/halvaren/Vesk/Dictation]\n"
                                    "vocabulary=['Halvaren', 'Vesk']\n"
                                    "sounds false\n"
                                    "language='fr'\n"
                                    "[org/gnome/desktop/interface]\n"
                                    "color-scheme='prefer-dark'\n";

TEST_F(ClientSettingsTest, AKeyfileThatDoesNotParseIsNotOpenedAndStaysAsItWas) {
  const std::filesystem::path path = std::filesystem::path(config()) / "glib-2.0/settings/keyfile";
  write_file(path, damaged_keyfile);
  auto store = open_settings_store_from(g_settings_schema_source_get_default(), environment());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, SettingsStoreError::Kind::Unreadable);
  EXPECT_EQ(store.error().message(),
            "cannot read the settings file: " + path.string() +
                ", line 3: it is not a [group] line, a key=value line or a comment: \"sounds "
                "false\". Correct or delete that line, or move the file away to start from the "
                "default settings. Nothing is written to the file until it can be read.");
  EXPECT_EQ(keyfile(), damaged_keyfile);
}

// Broken while open (by hand, say): GLib reloads it as the lines before the
// fault, and a write would replace the file with them. The write is refused
// until the file reads again; nothing else of the file is lost.
TEST_F(ClientSettingsTest, AWriteIsRefusedWhileTheKeyfileDoesNotParse) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set_setting("language", SettingValue::text("de")));
  const std::filesystem::path path = std::filesystem::path(config()) / "glib-2.0/settings/keyfile";
  write_file(path, damaged_keyfile);
  // The backend has reloaded the file: of the daemon's group it kept the
  // vocabulary above the broken line and lost the language below it.
  ASSERT_TRUE(iterate_until([&] {
    return store->get_setting("vocabulary") == SettingValue::list({"Halvaren", "Vesk"}) &&
           store->get_setting("language") == SettingValue::text("");
  }));
  const struct {
    const char* name;
    std::function<vesk::expected<void, SettingsStoreError>()> write;
  } writes[] = {
      {"a setting", [&] { return store->set_setting("sounds", SettingValue::boolean(true)); }},
      {"a value put back", [&] { return store->put_back_user_value("sounds", std::nullopt); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    const auto written = w.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, SettingsStoreError::Kind::Unreadable);
    EXPECT_NE(written.error().message().find(", line 3: "), std::string::npos);
    EXPECT_EQ(keyfile(), damaged_keyfile);
  }

  std::string mended = damaged_keyfile;
  mended.replace(mended.find("sounds false"), 12, "sounds=false");
  write_file(path, mended);
  ASSERT_TRUE(
      iterate_until([&] { return store->get_setting("sounds") == SettingValue::boolean(false); }));
  ASSERT_TRUE(store->set_setting("language", SettingValue::text("sv")));
  const std::string stored = keyfile();
  for (const char* line : {"vocabulary=['Halvaren', 'Vesk']", "sounds=false", "language='sv'",
                           "[org/gnome/desktop/interface]", "color-scheme='prefer-dark'"})
    EXPECT_NE(stored.find(line), std::string::npos) << line << " in\n" << stored;
}

// The settings file among other programs' groups on a small file system
// that cannot take the write: each way of writing fails as Unwritable with
// the file and the system's error, the file keeps every byte, and the store
// still reads what the file holds.
TEST_F(ClientSettingsTest, AWriteTheDiskCannotTakeIsUnwritableAndLeavesTheFileByteForByte) {
  const std::filesystem::path folder = std::filesystem::path(config()) / "glib-2.0/settings";
  const std::filesystem::path path = folder / "keyfile";
  const std::string before =
      keyfile_among_others("[com/halvaren/Vesk/Dictation]\nlanguage='fr'\nsounds=true\n", 12177);
  for (const DiskFault& fault : disk_faults()) {
    SCOPED_TRACE(fault.name);
    auto disk = SmallFilesystem::mount(folder.parent_path(), 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    std::filesystem::create_directories(folder);
    write_file(path, before);
    auto store = open();
    ASSERT_TRUE(store);
    if (auto made = fault.apply(**disk, folder); !made) {
      std::cout << "skipped " << fault.name << ": " << made.error() << "\n";
      continue;
    }
    const struct {
      const char* name;
      std::function<vesk::expected<void, SettingsStoreError>()> write;
    } writes[] = {
        {"a setting", [&] { return store->set_setting("sounds", SettingValue::boolean(false)); }},
        {"a value put back",
         [&] {
           return store->put_back_user_value("language", adopt_variant(g_variant_new_string("sv")));
         }},
        {"a key put back to its default",
         [&] { return store->put_back_user_value("language", std::nullopt); }},
    };
    for (const auto& w : writes) {
      SCOPED_TRACE(w.name);
      const auto written = w.write();
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, SettingsStoreError::Kind::Unwritable);
      EXPECT_EQ(written.error().os_error, fault.code);
      EXPECT_EQ(written.error().message(),
                "the settings file " + path.string() +
                    " could not be written: " + std::system_category().message(fault.code) +
                    " (os error " + std::to_string(fault.code) + ")");
      EXPECT_EQ(keyfile(), before);
      EXPECT_EQ(store->get_setting("sounds"), SettingValue::boolean(true));
      EXPECT_EQ(store->get_setting("language"), SettingValue::text("fr"));
    }
    store.reset();
    disk->reset();
  }
}

// The lines of a keyfile that are not blank (GLib keeps or adds blank lines
// between groups as it sees fit).
std::vector<std::string> filled_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The user deletes the settings file while the store is open, then a key
// is written. GLib's backend ignores the deletion and would write its whole
// copy back, the other programs' groups with it; the file that comes back
// holds the written key alone, and later writes keep to it. While the file
// is there a write keeps everything else it holds.
TEST_F(ClientSettingsTest, AWriteAfterTheKeyfileWasDeletedStartsFromNoFile) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(config()) / "glib-2.0/settings/keyfile";
  const std::string shared = "[com/halvaren/Vesk/Dictation]\n"
                             "vocabulary=['Halvaren', 'Vesk']\n"
                             "sounds=false\n"
                             "[org/gnome/desktop/interface]\n"
                             "color-scheme='prefer-dark'\n";
  const std::vector<std::string> own = {"[com/halvaren/Vesk/Dictation]", "language='sv'"};
  auto set_language = [](ClientSettings& store) {
    return store.set_setting("language", SettingValue::text("sv"));
  };
  const struct {
    const char* name;
    std::function<void()> before; // what happens to the file while the store is open
    std::function<vesk::expected<void, SettingsStoreError>(ClientSettings&)> write;
    std::vector<std::string> lines; // of the file afterwards
  } cases[] = {
      {"the file is there",
       [] {},
       set_language,
       {"[com/halvaren/Vesk/Dictation]", "vocabulary=['Halvaren', 'Vesk']", "sounds=false",
        "language='sv'", "[org/gnome/desktop/interface]", "color-scheme='prefer-dark'"}},
      {"the file was deleted", [&] { fs::remove(path); }, set_language, own},
      {"the file and its directory were deleted", [&] { fs::remove_all(path.parent_path()); },
       set_language, own},
      {"the file was deleted, then a value put back", [&] { fs::remove(path); },
       [](ClientSettings& store) {
         return store.put_back_user_value("language", adopt_variant(g_variant_new_string("sv")));
       },
       own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    write_file(path, shared);
    auto store = open();
    ASSERT_TRUE(store);
    std::vector<SettingChange> changes;
    auto watch =
        store->watch_settings([&](const SettingChange& change) { changes.push_back(change); });
    ASSERT_TRUE(watch.has_value());
    c.before();
    ASSERT_TRUE(c.write(*store));
    EXPECT_EQ(filled_lines(read_file(path)), c.lines);
    EXPECT_EQ(store->get_setting("language"), SettingValue::text("sv"));
    if (c.lines != own)
      continue;
    // What the store shows is what the file holds, and its watch heard of
    // every key that changed with it.
    EXPECT_EQ(store->get_setting("vocabulary"), SettingValue::list({}));
    EXPECT_EQ(store->setting_has_user_value("sounds"), false);
    std::vector<std::string> keys;
    for (const SettingChange& change : changes)
      keys.push_back(change.key.str());
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("sounds", "vocabulary", "language"));
    // The next write starts from what the store wrote, not from the old copy.
    ASSERT_TRUE(store->set_setting("sounds", SettingValue::boolean(true)));
    EXPECT_THAT(filled_lines(read_file(path)),
                ElementsAre("[com/halvaren/Vesk/Dictation]", "language='sv'", "sounds=true"));
  }
}

// A keyfile kept elsewhere (a dotfiles checkout) and linked into place: the
// link stays a link, and the file it leads to gets the write beside what it
// held. GLib's backend writes by renaming a new file over the path it is
// given, which would put a plain file in the link's place.
TEST_F(ClientSettingsTest, AWriteThroughALinkedKeyfileGoesToItsTargetAndTheLinkStays) {
  namespace fs = std::filesystem;
  const fs::path settings = fs::path(config()) / "glib-2.0/settings";
  const fs::path keyfile = settings / "keyfile";
  const fs::path dotfiles = home_ / "dotfiles";
  const std::string held = "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n";
  const struct {
    const char* name;
    // Makes the link (and what it leads to); gives the file that is to be
    // written.
    std::function<fs::path()> make;
  } cases[] = {
      {"an absolute link",
       [&] {
         fs::create_directories(settings);
         fs::create_symlink(dotfiles / "keyfile", keyfile);
         return dotfiles / "keyfile";
       }},
      {"a relative link",
       [&] {
         fs::create_directories(settings);
         fs::create_symlink("../../../dotfiles/keyfile", keyfile);
         return dotfiles / "keyfile";
       }},
      {"a link to a link",
       [&] {
         fs::create_directories(settings);
         fs::create_symlink(home_ / "keyfile-link", keyfile);
         fs::create_symlink("dotfiles/keyfile", home_ / "keyfile-link");
         return dotfiles / "keyfile";
       }},
      // Read from where the link really is: "../" leaves the linked
      // directory's real parent, not the parent of its name.
      {"a relative link in a linked directory",
       [&] {
         fs::create_directories(home_ / "real/settings");
         fs::create_directories(settings.parent_path());
         fs::create_symlink(home_ / "real/settings", settings);
         fs::create_symlink("../dotfiles/keyfile", keyfile);
         return home_ / "real/dotfiles/keyfile";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    fs::remove_all(dotfiles);
    fs::remove_all(home_ / "real");
    fs::remove(home_ / "keyfile-link");
    const fs::path target = c.make();
    write_file(target, held);
    {
      auto store = open();
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->set_setting("language", SettingValue::text("de")));
      g_settings_sync();
    }
    EXPECT_TRUE(fs::is_symlink(keyfile));
    const std::string written = read_file(target);
    for (const char* line : {"color-scheme='prefer-dark'", "language='de'"})
      EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  }

  // Links in a ring lead nowhere: the store says so and opens nothing.
  fs::remove_all(config());
  fs::create_directories(settings);
  fs::create_symlink(settings / "other", keyfile);
  fs::create_symlink(keyfile, settings / "other");
  auto ring = open_settings_store_from(g_settings_schema_source_get_default(), environment());
  ASSERT_FALSE(ring);
  EXPECT_EQ(ring.error().message(), "cannot open the Vesk settings store: cannot follow " +
                                        keyfile.string() +
                                        ": Too many levels of symbolic links (os error 40)");
}

TEST_F(ClientSettingsTest, ListsSupportedKeysByTheirBytesWithTheirSchemaTexts) {
  Ref<GSettingsSchemaSource> ordering = variant_source("ordering");
  auto store = open(ordering);
  ASSERT_TRUE(store);
  auto listed = store->list_settings();
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::vector<std::string> keys;
  for (const auto& descriptor : *listed)
    keys.push_back(descriptor.key.str());
  EXPECT_THAT(keys, ElementsAre("a", "a-b", "b-key"));
  const SettingDescriptor& text_key = listed->at(2);
  EXPECT_EQ(text_key.summary, "B key");
  EXPECT_EQ(text_key.description, "A text key.");
  EXPECT_EQ(text_key.default_value, SettingValue::text("b"));
  EXPECT_EQ(text_key.current, SettingValue::text("b"));
  EXPECT_EQ(text_key.range, SettingRange::any());
  EXPECT_TRUE(text_key.writable);
  EXPECT_EQ(listed->at(0).summary, std::nullopt);
  EXPECT_EQ(listed->at(0).description, std::nullopt);
  EXPECT_EQ(listed->at(1).default_value, SettingValue::integer(-3));

  Ref<GSettingsSchemaSource> unsupported = variant_source("unsupported");
  auto empty = open(unsupported)->list_settings();
  ASSERT_TRUE(empty.has_value());
  EXPECT_THAT(*empty, IsEmpty());
}

TEST_F(ClientSettingsTest, ReadsEnumeratedKeysAsChoicesAndRangesAsTheirEnds) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get_setting("sound-set"), SettingValue::choice("tine"));
  EXPECT_EQ(store->get_setting("language"), SettingValue::text(""));
  EXPECT_EQ(store->get_setting("vocabulary"), SettingValue::list({}));
  EXPECT_EQ(store->get_setting("nope").error(), SettingsStoreError::unknown_key("nope"));
  auto timeout = store->describe_setting("silence-timeout");
  ASSERT_TRUE(timeout.has_value());
  EXPECT_EQ(timeout->range,
            SettingRange::range(SettingValue::integer(0), SettingValue::integer(60)));
  auto hud = store->describe_setting("hud-style");
  ASSERT_TRUE(hud.has_value());
  EXPECT_EQ(hud->range, SettingRange::choices({"bar", "ribbon", "vumeter"}));

  EXPECT_EQ(store->setting_has_user_value("sound-set"), false);
  ASSERT_TRUE(store->set_setting("sound-set", SettingValue::choice("tine")));
  EXPECT_EQ(store->setting_has_user_value("sound-set"), true)
      << "a stored value equal to the default counts";
  EXPECT_EQ(store->setting_has_user_value("nope").error(), SettingsStoreError::unknown_key("nope"));
}

TEST_F(ClientSettingsTest, WritesEveryKindItsSchemaTypeAndRefusesWhatDoesNotFit) {
  Ref<GSettingsSchemaSource> ordering = variant_source("ordering");
  auto store = open();
  auto other = open(ordering);
  ASSERT_TRUE(store && other);
  const std::string wrong = "value has the wrong schema type";
  const std::string outside = "value is outside the schema range";
  const struct {
    const char* name;
    ClientSettings* store;
    const char* key;
    SettingValue value;
    std::optional<SettingsStoreError> error;
  } cases[] = {
      {"unknown key", store.get(), "nope", SettingValue::boolean(true),
       SettingsStoreError::unknown_key("nope")},
      {"text to an enumerated key", store.get(), "sound-set", SettingValue::text("koto"),
       SettingsStoreError::invalid_value("sound-set", wrong)},
      {"choice that is no nick", store.get(), "sound-set", SettingValue::choice("gong"),
       SettingsStoreError::invalid_value("sound-set", outside)},
      {"list to an enumerated key", store.get(), "hud-style", SettingValue::list({"bar"}),
       SettingsStoreError::invalid_value("hud-style", wrong)},
      {"boolean to a string key", store.get(), "language", SettingValue::boolean(true),
       SettingsStoreError::invalid_value("language", outside)},
      {"choice to a plain key", store.get(), "language", SettingValue::choice("fr"),
       SettingsStoreError::invalid_value("language", wrong)},
      {"text to a range key", store.get(), "silence-timeout", SettingValue::text("5"),
       SettingsStoreError::invalid_value("silence-timeout", wrong)},
      {"-1 to a u key", store.get(), "silence-timeout", SettingValue::integer(-1),
       SettingsStoreError::invalid_value("silence-timeout", outside)},
      {"beyond the range", store.get(), "silence-timeout", SettingValue::integer(61),
       SettingsStoreError::invalid_value("silence-timeout", outside)},
      {"2147483648 to an i key", other.get(), "a-b", SettingValue::integer(2147483648),
       SettingsStoreError::invalid_value("a-b", outside)},
      {"integer to a string key", store.get(), "language", SettingValue::integer(3),
       SettingsStoreError::invalid_value("language", outside)},
      {"text that is not UTF-8", store.get(), "language", SettingValue::text("\xff"),
       SettingsStoreError::invalid_value("language", "value is not valid UTF-8")},
      {"a choice", store.get(), "sound-set", SettingValue::choice("koto"), std::nullopt},
      {"a boolean", store.get(), "sounds", SettingValue::boolean(false), std::nullopt},
      {"a u integer", store.get(), "silence-timeout", SettingValue::integer(60), std::nullopt},
      {"a negative i integer", other.get(), "a-b", SettingValue::integer(-2147483648),
       std::nullopt},
      {"a text", store.get(), "language", SettingValue::text("fr"), std::nullopt},
      {"a list", store.get(), "vocabulary", SettingValue::list({"Halvaren", "it's"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = c.store->set_setting(c.key, c.value);
    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), *c.error);
    } else {
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(c.store->get_setting(c.key), c.value);
    }
  }
  const std::string stored = keyfile();
  // (The variant's store keeps a copy of its own of the file, which the
  // main context would reload; only the first store's keys are looked at.)
  for (const char* line : {"sound-set='koto'", "sounds=false", "silence-timeout=60",
                           "language='fr'", "vocabulary=['Halvaren', \"it's\"]"})
    EXPECT_NE(stored.find(line), std::string::npos) << line << " in\n" << stored;
}

TEST(ClientSettingsReadOnly, AKeyTheBackendCannotWriteIsNotWritable) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  Ref<GSettingsSchema> schema =
      adopt(g_settings_schema_source_lookup(source, "com.halvaren.Vesk.Dictation", TRUE));
  ASSERT_TRUE(schema);
  Ref<GSettingsBackend> backend = adopt(g_null_settings_backend_new());
  ClientSettings store(schema, adopt(g_settings_new_full(schema, backend, nullptr)));
  EXPECT_EQ(store.set_setting("sounds", SettingValue::boolean(false)).error(),
            SettingsStoreError::not_writable("sounds"));
  auto listed = store.list_settings();
  ASSERT_TRUE(listed.has_value());
  for (const auto& descriptor : *listed)
    EXPECT_FALSE(descriptor.writable) << descriptor.key.str();
}

TEST_F(ClientSettingsTest, AnotherProgramsChangeReachesTheWatchUntilItEnds) {
  Ref<GSettingsSchemaSource> ordering = variant_source("ordering");
  auto store = open(ordering);
  ASSERT_TRUE(store);
  std::vector<SettingChange> changes;
  auto watch =
      store->watch_settings([&](const SettingChange& change) { changes.push_back(change); });
  ASSERT_TRUE(watch.has_value());
  auto gsettings = [&](const std::string& key, const std::string& value) {
    const std::string command = "env XDG_CONFIG_HOME=" + config() +
                                " GSETTINGS_SCHEMA_DIR=" + g_getenv("VESK_TEST_SCHEMA_DIR") +
                                "/ordering GSETTINGS_BACKEND=keyfile gsettings set "
                                "com.halvaren.Vesk.Dictation " +
                                key + " " + value;
    int status = 0;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0) << command;
  };
  gsettings("wide", "7"); // a type the store leaves out: no notice
  gsettings("b-key", "changed");
  ASSERT_TRUE(iterate_until([&] { return !changes.empty(); }));
  // A notice of the first key came before the second's, or in the same
  // reload of the file, whose notices all run in one dispatch.
  drain();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].key.str(), "b-key");
  EXPECT_EQ(changes[0].value, SettingValue::text("changed"));

  watch->unsubscribe();
  gsettings("a", "true");
  // The store itself still sees the change, but no callback runs.
  ASSERT_TRUE(
      iterate_until([&] { return store->get_setting("a") == SettingValue::boolean(true); }));
  drain();
  EXPECT_EQ(changes.size(), 1u);
}

// Another program stores a key or resets it: the notice says whether the
// key now holds a value of its own, even one equal to its default.
TEST_F(ClientSettingsTest, AChangeNoticeTellsWhetherTheKeyHoldsAValueOfItsOwn) {
  auto store = open();
  auto other = open();
  ASSERT_TRUE(store && other);
  std::vector<SettingChange> changes;
  auto watch =
      store->watch_settings([&](const SettingChange& change) { changes.push_back(change); });
  ASSERT_TRUE(watch.has_value());
  const struct {
    const char* name;
    std::function<vesk::expected<void, SettingsStoreError>()> change;
    SettingValue value;
    bool own;
  } cases[] = {
      {"the default stored",
       [&] { return other->set_setting("sounds", SettingValue::boolean(true)); },
       SettingValue::boolean(true), true},
      {"another value stored",
       [&] { return other->set_setting("sounds", SettingValue::boolean(false)); },
       SettingValue::boolean(false), true},
      {"reset", [&] { return other->put_back_user_value("sounds", std::nullopt); },
       SettingValue::boolean(true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changes.clear();
    ASSERT_TRUE(c.change());
    ASSERT_TRUE(iterate_until([&] { return !changes.empty(); }));
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].key.str(), "sounds");
    EXPECT_EQ(changes[0].value, c.value);
    EXPECT_EQ(changes[0].has_user_value, c.own);
    EXPECT_EQ(store->setting_has_user_value("sounds"), c.own);
  }
}

// What a self-check reads before it writes and puts back after: a key at
// its default goes back to the default (no line in the keyfile), a value of
// the user's, one equal to the default too, comes back as it was stored.
TEST_F(ClientSettingsTest, AStoredUserValuePutBackLeavesTheKeyAsItWas) {
  auto store = open();
  ASSERT_TRUE(store);
  const struct {
    const char* name;
    const char* key;
    std::optional<SettingValue> before; // none: at the default
    SettingValue written;
    const char* line; // in the keyfile afterwards; null: the key has none
  } cases[] = {
      {"a choice at its default", "streaming-mode", std::nullopt, SettingValue::choice("batch"),
       nullptr},
      {"a choice of the user's", "streaming-mode", SettingValue::choice("batch"),
       SettingValue::choice("streaming"), "streaming-mode='batch'"},
      {"a boolean equal to the default", "sounds", SettingValue::boolean(true),
       SettingValue::boolean(false), "sounds=true"},
      {"a list at its default", "vocabulary", std::nullopt, SettingValue::list({"Vesk"}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before)
      ASSERT_TRUE(store->set_setting(c.key, *c.before));
    else
      ASSERT_TRUE(store->put_back_user_value(c.key, std::nullopt));
    auto kept = store->read_stored_user_value(c.key);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->has_value(), c.before.has_value());
    const SettingValue shown = *store->get_setting(c.key);
    ASSERT_TRUE(store->set_setting(c.key, c.written));
    ASSERT_TRUE(store->put_back_user_value(c.key, *kept));
    EXPECT_EQ(store->setting_has_user_value(c.key), c.before.has_value());
    EXPECT_EQ(store->get_setting(c.key), shown);
    const std::string key_line = std::string("\n") + c.key + "=";
    if (c.line)
      EXPECT_NE(keyfile().find(std::string("\n") + c.line + "\n"), std::string::npos) << keyfile();
    else
      EXPECT_EQ(keyfile().find(key_line), std::string::npos) << keyfile();
  }

  EXPECT_EQ(store->read_stored_user_value("nope").error(), SettingsStoreError::unknown_key("nope"));
  EXPECT_EQ(store->put_back_user_value("nope", std::nullopt).error(),
            SettingsStoreError::unknown_key("nope"));
  // A value kept from another key does not fit: refused, the key unchanged.
  auto sounds = store->read_stored_user_value("sounds");
  ASSERT_TRUE(sounds && *sounds);
  ASSERT_TRUE(store->set_setting("language", SettingValue::text("fr")));
  EXPECT_EQ(store->put_back_user_value("language", *sounds).error(),
            SettingsStoreError::invalid_value("language", "value does not fit the schema key"));
  EXPECT_EQ(store->get_setting("language"), SettingValue::text("fr"));
}

} // namespace
} // namespace vesk::test
