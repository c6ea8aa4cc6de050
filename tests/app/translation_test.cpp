// Translation set-up: which catalogue directory wins; missing catalogues change nothing else.
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

// This text is the msgid in the catalogues, the argument given to the helper, and the expected
// output where no catalogue applies, because gettext hands back the msgid when it finds no
// translation.
const char* const window_title = "Vesk Settings";
// Each catalogue translates this line too, so a help text that went through gettext would begin
// with "Aufruf:" in the second test.
const char* const usage_head = "Usage: vesk-config [OPTION]";

// A data directory whose locale/LANG/LC_MESSAGES holds a catalogue of the
// text domain, compiled with msgfmt from a small .po file.
void add_catalogue(const std::filesystem::path& data_dir, const std::string& language,
                   const std::string& title) {
  const auto po = data_dir / (language + ".po");
  // The entry with the empty msgid is the catalogue's header; its charset covers titles such as
  // "Paramètres de Vesk". The title is pasted in unescaped, so it must hold no quote or backslash.
  write_file(po, "msgid \"\"\n"
                 "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                 "msgid \"" +
                     std::string(window_title) +
                     "\"\n"
                     "msgstr \"" +
                     title +
                     "\"\n\n"
                     "msgid \"" +
                     std::string(usage_head) +
                     "\"\n"
                     "msgstr \"Aufruf: vesk-config [OPTION]\"\n");
  // gettext finds a catalogue by its text domain, so the file's base name has to be that domain.
  const auto mo = data_dir / "locale" / language / "LC_MESSAGES" / "vesk-config.mo";
  std::filesystem::create_directories(mo.parent_path());
  const ChildRun run = run_child({"/usr/bin/msgfmt", "-o", mo.string(), po.string()});
  // A failed ASSERT returns from this function only: the calling test is marked failed but carries
  // on.
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

// One run of the helper. An optional without a value leaves the variable unset, which differs from
// setting it to an empty string.
struct Case {
  const char* name;
  std::optional<std::string> own_dir;   // VESK_CONFIG_LOCALEDIR
  std::optional<std::string> data_dirs; // XDG_DATA_DIRS
  std::optional<std::string> language;  // LANGUAGE
  std::string expected;
};

TEST(Translation, TheFirstDirectoryWithACatalogueForTheLanguageWins) {
  TempDir tmp;
  const std::string own = (tmp / "own").string();
  const std::string system = (tmp / "system").string();
  const std::string french_only = (tmp / "french").string();
  const std::string empty = (tmp / "empty").string();
  // The byte 0xff never occurs in UTF-8. This directory gets a German catalogue all the same, so
  // an untranslated title shows that the directory was passed over, not that it had nothing to
  // offer.
  const std::string not_utf8 = (tmp / "own\xff").string();
  add_catalogue(own, "de", "Vesk-Einstellungen");
  add_catalogue(system, "de", "Vesk-Einstellungen des Systems");
  add_catalogue(french_only, "fr", "Paramètres de Vesk");
  add_catalogue(not_utf8, "de", "Vesk-Einstellungen");
  std::filesystem::create_directories(empty);

  // The two German titles differ, so the output tells which directory won. With french_only as own
  // directory and "de" asked for, the French catalogue there must not end the search: the system's
  // title is expected.
  const Case cases[] = {
      {"own directory", own, empty, "de", "Vesk-Einstellungen"},
      {"own directory before the system's", own, empty + ":" + system, "de", "Vesk-Einstellungen"},
      {"system directory in order", std::nullopt, empty + ":" + system, "de",
       "Vesk-Einstellungen des Systems"},
      {"own directory without catalogues", empty, system, "de", "Vesk-Einstellungen des Systems"},
      {"empty variable is ignored", "", system, "de", "Vesk-Einstellungen des Systems"},
      {"own directory lacking the language", french_only, system, "de",
       "Vesk-Einstellungen des Systems"},
      {"a later language of the list", own, empty, "fr:de", "Vesk-Einstellungen"},
      {"a variable that is not UTF-8 is ignored", not_utf8, empty, "de", window_title},
      {"no catalogue anywhere", empty, empty, "de", window_title},
      {"a missing directory", (tmp / "missing").string(), empty, "de", window_title},
      {"the C locale", own, empty, std::nullopt, window_title},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh process for each case, since translation is set up once at start-up. LC_ALL and
    // LC_MESSAGES are unset because they would take precedence over LANG.
    const ChildRun run = run_child({build_program("VESK_TRANSLATION_HELPER"), window_title},
                                   {.env = {{"VESK_CONFIG_LOCALEDIR", c.own_dir},
                                            {"XDG_DATA_DIRS", c.data_dirs},
                                            {"LANGUAGE", c.language},
                                            {"LANG", "C.UTF-8"},
                                            {"LC_ALL", std::nullopt},
                                            {"LC_MESSAGES", std::nullopt}}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, c.expected + "\n");
    // Passing over a missing or unusable directory must not print a warning either.
    EXPECT_EQ(run.err, "");
  }
}

// The command-line texts are never translated, and a catalogue directory
// without catalogues does not keep the program from starting.
TEST(Translation, CommandLineTextsStayAsTheyAreWhateverTheCatalogues) {
  TempDir tmp;
  const std::string german = (tmp / "german").string();
  const std::string empty = (tmp / "empty").string();
  add_catalogue(german, "de", "Vesk-Einstellungen");
  std::filesystem::create_directories(empty);
  // The German directory could translate the usage line and the empty one could not; both must
  // give the same English first line.
  for (const std::string& dir : {german, empty}) {
    SCOPED_TRACE(dir);
    const ChildRun run = run_child(
        {build_program("VESK_CONFIG_BINARY"), "--help"},
        {.env = {{"VESK_CONFIG_LOCALEDIR", dir}, {"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.out.starts_with(std::string(usage_head) + "\n")) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

} // namespace
} // namespace vesk::test
