// The keyfile backend the program writes through: it reads and writes the
// file as GLib's own keyfile backend does (checked against that backend),
// takes its place as GSettings' default, keeps what another program wrote
// meanwhile, and on a real small file system that cannot take a write
// leaves the file byte for byte as it was and says why.
#include "adapters/settings_file_backend.hpp"

#include "small_filesystem.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk::test {
namespace {

// The files flushed to the disk in this test program, by inode.
std::mutex flushed_files_mutex;
std::set<ino_t> flushed_files; // guarded by flushed_files_mutex

std::set<ino_t> take_flushed_files() {
  const std::lock_guard lock(flushed_files_mutex);
  return std::exchange(flushed_files, {});
}

} // namespace
} // namespace vesk::test

// Taken in front of the C library's fsync for the whole test program, so
// that a test sees which files reached the disk; the flush itself is the
// system's.
extern "C" int fsync(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    const std::lock_guard lock(vesk::test::flushed_files_mutex);
    vesk::test::flushed_files.insert(st.st_ino);
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* schema_id = "com.halvaren.Vesk.Dictation";
constexpr const char* group = "[com/halvaren/Vesk/Dictation]\n";

// GLib's own keyfile backend on `file`, with its defaults and locks read
// from `defaults` (its type is private: a plain instance names it).
Ref<GSettingsBackend> glib_backend(const fs::path& file, const fs::path& defaults) {
  Ref<GSettingsBackend> plain = adopt(g_keyfile_settings_backend_new(file.c_str(), "/", nullptr));
  return adopt(G_SETTINGS_BACKEND(g_object_new(G_OBJECT_TYPE(plain.get()), "filename", file.c_str(),
                                               "root-path", "/", "defaults-dir", defaults.c_str(),
                                               nullptr)));
}

Ref<GSettings> settings_on(GSettingsBackend* backend) {
  return adopt(g_settings_new_with_backend(schema_id, backend));
}

std::string printed(GVariant* value) {
  if (!value)
    return "-";
  GCharPtr text(g_variant_print(value, TRUE));
  return text.str();
}

// What a reader sees of `key`: the value, the stored value and whether it
// may be written.
std::string seen(GSettings* settings, const char* key) {
  Ref<GVariant> value = adopt(g_settings_get_value(settings, key));
  Ref<GVariant> user = adopt(g_settings_get_user_value(settings, key));
  return printed(value) + " | " + printed(user) +
         (g_settings_is_writable(settings, key) ? " | writable" : " | locked");
}

int changes_heard(GSettings* settings, std::function<void()> during) {
  int heard = 0;
  const gulong handler = g_signal_connect(
      settings, "changed",
      G_CALLBACK(+[](GSettings*, const char*, gpointer count) { ++*static_cast<int*>(count); }),
      &heard);
  during();
  drain();
  g_signal_handler_disconnect(settings, handler);
  return heard;
}

class SettingsFileBackendTest : public ::testing::Test {
protected:
  SettingsFileBackendTest() {
    write_file(defaults_ / "defaults", std::string(group) + "sounds=false\nsilence-timeout=3\n");
    write_file(defaults_ / "locks", "/com/halvaren/Vesk/Dictation/silence-timeout\n");
  }

  TempDir dir_;
  fs::path defaults_ = dir_.path() / "defaults";
};

// Every stored text a person or another program may have left, read by
// this backend and by GLib's on the same file: the same values, the same
// stored values, the same locks, the administrator's defaults included.
TEST_F(SettingsFileBackendTest, ReadsEveryStoredTextAsGlibsKeyfileBackendDoes) {
  const struct {
    const char* key;
    std::string text; // none: the key is not in the file
  } cases[] = {
      {"language", "'fr'"},
      {"language", "fr"},
      {"language", "'abc"},
      {"language", "\"abc"},
      {"language", "a\"b"},
      {"language", "a'b"},
      {"language", "x\\ty"},
      {"language", "a\\u00e9"},
      {"language", ""},
      {"language", "'it''s'"},
      {"language", "a\\"},
      {"language", "  lead "},
      {"language", "42"},
      {"sounds", "true"},
      {"sounds", "notabool"},
      {"sounds", ""},
      {"silence-timeout", "7"},
      {"silence-timeout", "uint32 5"},
      {"silence-timeout", "-1"},
      {"vocabulary", "['a', 'b']"},
      {"vocabulary", "bogus"},
      {"vocabulary", "@as []"},
      {"streaming-mode", "'batch'"},
      {"streaming-mode", "'nonsense'"},
      {"streaming-mode", "batch"},
  };
  const fs::path file = dir_.path() / "keyfile";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    write_file(file, std::string(group) + c.key + "=" + c.text + "\n[other]\nx=1\n");
    Ref<GSettings> ours = settings_on(settings_file_backend_new(file, defaults_.string()));
    Ref<GSettings> glib = settings_on(glib_backend(file, defaults_));
    for (const char* key :
         {"language", "sounds", "silence-timeout", "vocabulary", "streaming-mode"})
      EXPECT_EQ(seen(ours, key), seen(glib, key)) << key;
  }
}

// The same writes through this backend and through GLib's, each on its own
// copy of the same file: byte for byte the same file after each, of the
// same mode, other groups, comments and translations kept.
TEST_F(SettingsFileBackendTest, WritesTheFileGlibsKeyfileBackendWrites) {
  const struct {
    const char* name;
    std::optional<std::string> start; // none: no file
  } starts[] = {
      {"no file", std::nullopt},
      {"an empty file", ""},
      {"another program's groups, comments and translations",
       "# kept by hand\n[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n"
       "name[de]=Farbe\n\n# the daemon's\n" +
           std::string(group) + "language=fr\nvocabulary=['Halvaren']\n[org/other]\nx=1\n"},
  };
  const std::vector<std::pair<const char*, std::function<void(GSettings*)>>> steps = {
      {"a text", [](GSettings* s) { EXPECT_TRUE(g_settings_set_string(s, "language", "de")); }},
      {"a list",
       [](GSettings* s) {
         const char* words[] = {"Vesk", "it's", nullptr};
         EXPECT_TRUE(g_settings_set_strv(s, "vocabulary", words));
       }},
      {"a switch", [](GSettings* s) { EXPECT_TRUE(g_settings_set_boolean(s, "sounds", false)); }},
      {"a choice",
       [](GSettings* s) { EXPECT_TRUE(g_settings_set_string(s, "streaming-mode", "batch")); }},
      {"a reset", [](GSettings* s) { g_settings_reset(s, "language"); }},
      {"a reset of a key the file lacks", [](GSettings* s) { g_settings_reset(s, "hud-style"); }},
      {"a locked key",
       [](GSettings* s) { EXPECT_FALSE(g_settings_set_uint(s, "silence-timeout", 9)); }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    const fs::path ours_file = dir_.path() / "ours" / "settings" / "keyfile";
    const fs::path glib_file = dir_.path() / "glib" / "settings" / "keyfile";
    fs::remove_all(dir_.path() / "ours");
    fs::remove_all(dir_.path() / "glib");
    // With no file its folder is missing too: each backend makes it.
    if (start.start) {
      fs::create_directories(ours_file.parent_path());
      fs::create_directories(glib_file.parent_path());
      write_file(ours_file, *start.start);
      write_file(glib_file, *start.start);
    }
    Ref<GSettings> ours =
        settings_on(settings_file_backend_new(ours_file.string(), defaults_.string()));
    Ref<GSettings> glib = settings_on(glib_backend(glib_file, defaults_));
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name);
      {
        SettingsFileWrites writes;
        step(ours);
        EXPECT_FALSE(writes.failure()) << writes.failure()->message();
      }
      step(glib);
      g_settings_sync();
      ASSERT_EQ(fs::exists(ours_file), fs::exists(glib_file));
      if (!fs::exists(glib_file))
        continue;
      EXPECT_EQ(read_file(ours_file), read_file(glib_file));
      EXPECT_EQ(fs::status(ours_file).permissions(), fs::status(glib_file).permissions());
      EXPECT_EQ(fs::status(ours_file.parent_path()).permissions(),
                fs::status(glib_file.parent_path()).permissions());
    }
    // Nothing but the file itself is left in its folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ours_file.parent_path()))
      names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("keyfile"));
  }
}

// Another program rewrites the file and the change notice has not come in
// yet (the main context has not run): a write here starts from the file as
// it is now, so that program's group and value stay, and this program's
// settings objects hear of the value it changed.
TEST_F(SettingsFileBackendTest, AWriteKeepsWhatAnotherProgramWroteMeanwhile) {
  const fs::path file = dir_.path() / "keyfile";
  write_file(file, std::string(group) + "language='fr'\n");
  Ref<GSettings> settings = settings_on(settings_file_backend_new(file.string()));
  std::vector<std::string> heard;
  const gulong handler = g_signal_connect(
      settings.get(), "changed", G_CALLBACK(+[](GSettings*, const char* key, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(key);
      }),
      &heard);
  write_file(file, std::string(group) + "language='pt'\n[org/other/app]\nkept=true\n");
  ASSERT_TRUE(g_settings_set_boolean(settings, "sounds", false));
  EXPECT_EQ(read_file(file),
            std::string(group) + "language='pt'\nsounds=false\n\n[org/other/app]\nkept=true\n");
  EXPECT_THAT(heard, ::testing::UnorderedElementsAre("language", "sounds"));
  GCharPtr language(g_settings_get_string(settings, "language"));
  EXPECT_EQ(language.str(), "pt");
  drain();
  EXPECT_EQ(heard.size(), 2u) << "the file's own change notice brings nothing new";
  g_signal_handler_disconnect(settings, handler);
}

// Each write flushes the new file to the disk before it takes the file's
// name: a crash right after leaves the old text or the new, never a name
// on blocks that were not written.
TEST_F(SettingsFileBackendTest, AWriteFlushesTheNewFileBeforeItTakesTheName) {
  const fs::path file = dir_.path() / "keyfile";
  write_file(file, std::string(group) + "language='fr'\n");
  Ref<GSettings> settings = settings_on(settings_file_backend_new(file.string()));
  for (const char* language : {"de", "pt"}) {
    SCOPED_TRACE(language);
    take_flushed_files();
    ASSERT_TRUE(g_settings_set_string(settings, "language", language));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_TRUE(take_flushed_files().contains(st.st_ino)) << "the file was not flushed";
  }
}

// GSettings takes this backend where it would take GLib's keyfile backend
// (the harness sets GSETTINGS_BACKEND=keyfile), on the same file.
TEST_F(SettingsFileBackendTest, GSettingsTakesItInPlaceOfGlibsKeyfileBackend) {
  Ref<GSettingsBackend> backend = adopt(g_settings_backend_get_default());
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(backend.get()), "SettingsFileBackend");
  Ref<GSettings> settings = adopt(g_settings_new(schema_id));
  ASSERT_TRUE(g_settings_set_string(settings, "language", "nl"));
  const fs::path file = fs::path(g_get_user_config_dir()) / "glib-2.0" / "settings" / "keyfile";
  EXPECT_THAT(read_file(file), ::testing::HasSubstr("language='nl'"));
  g_settings_reset(settings, "language");
}

// The daemon's group among other programs' groups, 12 177 bytes: three
// pages of the small file system.
std::string shared_keyfile() {
  return keyfile_among_others(
      std::string(group) + "language='fr'\nvocabulary=['Halvaren', 'Vesk']\n", 12177);
}

// A small real file system that cannot take the write: the write fails with
// the system's reason, the file keeps every byte, the value read back and
// the folder's contents stay as they were, and nobody hears of a change.
// The same for a reset.
TEST_F(SettingsFileBackendTest, AWriteTheDiskCannotTakeLeavesTheFileByteForByte) {
  const std::string before = shared_keyfile();
  for (const DiskFault& c : disk_faults()) {
    SCOPED_TRACE(c.name);
    // Eight pages: room for the file and for its new copy, until the case
    // takes it.
    auto disk = SmallFilesystem::mount(dir_.path() / "disk", 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    const fs::path folder = (*disk)->dir() / "settings";
    const fs::path file = folder / "keyfile";
    fs::create_directories(folder);
    write_file(file, before);
    Ref<GSettings> settings = settings_on(settings_file_backend_new(file.string()));
    if (auto made = c.apply(**disk, folder); !made) {
      std::cout << "skipped " << c.name << ": " << made.error() << "\n";
      continue;
    }

    for (const auto& [what, write] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"a write", [&] { return g_settings_set_boolean(settings, "sounds", false); }},
             {"a reset",
              [&] {
                g_settings_reset(settings, "language");
                return false;
              }},
         }) {
      SCOPED_TRACE(what);
      SettingsFileWrites writes;
      bool written = true;
      EXPECT_EQ(changes_heard(settings, [&] { written = write(); }), 0);
      EXPECT_FALSE(written);
      ASSERT_TRUE(writes.failure());
      EXPECT_EQ(writes.failure()->kind, SettingsFileError::Kind::Unwritable);
      EXPECT_EQ(writes.failure()->code, c.code);
      EXPECT_EQ(writes.failure()->message(),
                "the settings file " + file.string() +
                    " could not be written: " + std::system_category().message(c.code) +
                    " (os error " + std::to_string(c.code) + ")");
      EXPECT_EQ(read_file(file), before);
      EXPECT_TRUE(g_settings_get_boolean(settings, "sounds"));
      GCharPtr language(g_settings_get_string(settings, "language"));
      EXPECT_EQ(language.str(), "fr");
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
      EXPECT_THAT(names, ::testing::ElementsAre("keyfile"));
    }
    settings.reset();
    disk->reset();
  }
}

// On a disk that cannot take a write, what leaves the file's text as it is
// writes nothing and succeeds: the value the file already holds, a reset
// of a key it lacks.
TEST_F(SettingsFileBackendTest, AWriteThatChangesNothingNeedsNoRoomOnTheDisk) {
  // As GLib writes a file, so that the text read back is the same.
  const std::string before = std::string(group) + "language='fr'\n";
  for (const DiskFault& c : disk_faults()) {
    SCOPED_TRACE(c.name);
    auto disk = SmallFilesystem::mount(dir_.path() / "disk", 8);
    if (!disk)
      GTEST_SKIP() << disk.error();
    const fs::path folder = (*disk)->dir() / "settings";
    const fs::path file = folder / "keyfile";
    fs::create_directories(folder);
    write_file(file, before);
    Ref<GSettings> settings = settings_on(settings_file_backend_new(file.string()));
    if (auto made = c.apply(**disk, folder); !made) {
      std::cout << "skipped " << c.name << ": " << made.error() << "\n";
      continue;
    }
    for (const auto& [what, write] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"the value the file holds",
              [&] { return g_settings_set_string(settings, "language", "fr"); }},
             {"a reset of a key the file lacks",
              [&] {
                g_settings_reset(settings, "hud-style");
                return true;
              }},
         }) {
      SCOPED_TRACE(what);
      SettingsFileWrites writes;
      EXPECT_TRUE(write());
      EXPECT_FALSE(writes.failure()) << writes.failure()->message();
      EXPECT_EQ(read_file(file), before);
    }
    settings.reset();
    disk->reset();
  }
}

} // namespace
} // namespace vesk::test
