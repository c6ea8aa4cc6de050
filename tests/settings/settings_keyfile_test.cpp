// The settings keyfile read by GLib's key file rules: the first refused line
// of each kind, in agreement with GLib's own reader, and the message that
// names the file, the line and what to do.
#include "adapters/settings_keyfile.hpp"
#include "test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace vesk::test {
namespace {

// Whether GLib's reader takes `contents` the way its keyfile backend loads it.
bool glib_reads(std::string_view contents) {
  // The key file object is freed whether or not the load succeeded, so only the yes or no leaves
  // this helper.
  GKeyFile* file = g_key_file_new();
  // The length is passed along because a string_view need not end in a NUL; a last line without a
  // newline reaches the reader just as the case spells it. With no error pointer given, the return
  // value alone tells a refusal.
  const gboolean read = g_key_file_load_from_data(
      file, contents.data(), contents.size(),
      static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr);
  g_key_file_free(file);
  return read;
}

// The reasons are spelled out here rather than taken from the checker, so a reworded reason fails
// the table below.
const std::string not_a_line = "is not a [group] line, a key=value line or a comment";
const std::string before_group = "comes before the first [group] line";
const std::string group_name = "has an invalid group name";
const std::string key_name = "has an invalid key name";
const std::string encoding_error = "names an encoding other than UTF-8";

TEST(SettingsKeyfile, FindsTheFirstLineGlibRefusesAndAgreesWithGlib) {
  const struct {
    const char* name;
    std::string contents;
    // An empty optional means the contents are accepted. Otherwise the fault holds the line
    // counted from 1, with blank lines and comments included, the reason, and the text of the line
    // without its newline.
    std::optional<KeyfileFault> fault;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"the daemon's group",
       "[com/halvaren/vesk/dictation]\nlanguage='fr'\nvocabulary=['Halvaren']\n", std::nullopt},
      {"comments, blank lines and indentation", "# c\n\n  \t\n[g]\n  # c\n k = v\nlast=1",
       std::nullopt},
      {"CRLF line ends", "[g]\r\nk=v\r\n", std::nullopt},
      {"blanks after a group", "[g]  \t\nk=v\n", std::nullopt},
      {"a translated key", "[g]\nname[de_DE@euro]=x\nname[]=y\n", std::nullopt},
      {"bytes that are no UTF-8 in a value", "[g]\nk=\xff\xfe\n", std::nullopt},
      {"UTF-8 named in any case", "[g]\nEncoding= utf-8\n", std::nullopt},
      {"another encoding outside the first group", "[g]\n[h]\nEncoding=latin1\n", std::nullopt},
      {"a line of words", "[g]\nk=v\ncolour blue\n", KeyfileFault{3, not_a_line, "colour blue"}},
      {"counted with blank and comment lines", "[g]\n\n# c\n\nbad\n",
       KeyfileFault{5, not_a_line, "bad"}},
      {"an empty key", "[g]\n=v\n", KeyfileFault{2, not_a_line, "=v"}},
      {"an open bracket", "[g\nk=v\n", KeyfileFault{1, not_a_line, "[g"}},
      {"text after the group", "[g]x\n", KeyfileFault{1, not_a_line, "[g]x"}},
      {"a byte order mark", "\xef\xbb\xbf[g]\n", KeyfileFault{1, not_a_line, "\xef\xbb\xbf[g]"}},
      {"a carriage return that ends the file", "[g]\nk=v\n[h]\r",
       KeyfileFault{3, not_a_line, "[h]\r"}},
      {"a key before any group", "k=v\n[g]\n", KeyfileFault{1, before_group, "k=v"}},
      {"an empty group name", "[]\n", KeyfileFault{1, group_name, "[]"}},
      {"a bracket in a group name", "[a[b]\n", KeyfileFault{1, group_name, "[a[b]"}},
      {"a control character in a group name", "[a\tb]\n", KeyfileFault{1, group_name, "[a\tb]"}},
      {"a blank before the locale", "[g]\nkey [de]=x\n", KeyfileFault{2, key_name, "key [de]=x"}},
      {"text after the locale", "[g]\nkey[de]x=1\n", KeyfileFault{2, key_name, "key[de]x=1"}},
      {"a closing bracket in a key", "[g]\nk]=1\n", KeyfileFault{2, key_name, "k]=1"}},
      {"another encoding", "[g]\nEncoding=latin1\n",
       KeyfileFault{2, encoding_error, "Encoding=latin1"}},
      {"another encoding back in the first group", "[g]\n[h]\n[g]\nEncoding=UTF-8 \n",
       KeyfileFault{4, encoding_error, "Encoding=UTF-8 "}},
  };
  for (const auto& c : cases) {
    // The trace puts the case's name into a failure of either expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_keyfile_fault(c.contents), c.fault);
    // GLib answers only yes or no here, so this compares acceptance; the line and the reason are
    // checked by the expectation above.
    EXPECT_EQ(glib_reads(c.contents), !c.fault) << "GLib's own reader";
  }
}

// GLib would keep what comes before the NUL and write only that back.
TEST(SettingsKeyfile, ALineWithANulByteIsRefusedWhereverItStands) {
  // The length of 10 is needed because a std::string made from the literal alone would stop at the
  // NUL: four bytes for "[g]\n", three for "k=v", then the NUL, "w" and the newline. The second
  // text puts the NUL in a comment, which is refused as well.
  for (const std::string& contents :
       {std::string("[g]\nk=v\0w\n", 10), std::string("[g]\n# c\0w\n", 10)}) {
    const std::optional<KeyfileFault> fault = find_keyfile_fault(contents);
    // This has to stop the test, since the next lines dereference the optional.
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->line, 2u);
    EXPECT_EQ(fault->reason, "holds a NUL byte");
  }
}

TEST(SettingsKeyfile, TheMessageNamesTheFileTheLineAndWhatToDo) {
  TempDir dir;
  // The directory is fresh and nothing has been written at this path yet, which makes the first
  // check the one for a missing file.
  const std::string path = (dir.path() / "keyfile").string();
  EXPECT_TRUE(check_settings_keyfile(path)) << "a missing file reads as the defaults";

  write_file(path, "[g]\nk=v\n");
  EXPECT_TRUE(check_settings_keyfile(path));

  write_file(path, "[g]\nk=v\ncolour \"blue\"\n");
  // This ending is shared by both messages about a refused line; a file that cannot be read at all
  // gets another one, checked at the end.
  const std::string what_to_do = ". Correct or delete that line, or move the file away to start "
                                 "from the default settings. Nothing is written to the file until "
                                 "it can be read.";
  // The quotes inside the refused line come out escaped with a backslash, so they cannot be
  // mistaken for the quotes around it.
  EXPECT_EQ(check_settings_keyfile(path).error(),
            path +
                ", line 3: it is not a [group] line, a key=value line or a comment: "
                "\"colour \\\"blue\\\"\"" +
                what_to_do);

  // A long line is cut after sixty characters, never inside one, and bytes
  // that are no UTF-8 show as U+FFFD: the message is text.
  write_file(path, "[g]\n" + std::string(58, 'x') + "\xe6\x97\xa5\xe6\x9c\xac\xff\n");
  // The 58 letters and two characters of three bytes each make exactly 60 characters in 64 bytes,
  // so the cut counts characters, not bytes. The stray byte is the 61st and falls away, and the
  // ellipsis stands outside the closing quote.
  EXPECT_EQ(check_settings_keyfile(path).error(),
            path + ", line 2: it is not a [group] line, a key=value line or a comment: \"" +
                std::string(58, 'x') + "\xe6\x97\xa5\xe6\x9c\xac\"…" + what_to_do);

  // A directory at the path exists but cannot be read as a file, which gives a read failure that
  // does not depend on the permissions of the user running the test.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  const auto directory = check_settings_keyfile(path);
  ASSERT_FALSE(directory);
  // The middle of the message is left unchecked; only the path and the advice at the end are
  // fixed.
  EXPECT_NE(directory.error().find(path), std::string::npos) << directory.error();
  EXPECT_TRUE(directory.error().ends_with(
      ". Make the file readable, or move it away to start from the default settings. Nothing is "
      "written to it until it can be read."))
      << directory.error();
}

} // namespace
} // namespace vesk::test
