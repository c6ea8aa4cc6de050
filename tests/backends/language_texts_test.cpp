// Language lists, their summaries and sort keys, the pill, hint and
// progress texts, the tooltip markup and the popover grid's shape.
#include "backends/language_texts.hpp"

#include "catalogue.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk {
namespace {

using F = ModelFamily;
using namespace std::string_view_literals;

// The tests build a language list for a model family and a user's language, then follow it into
// the texts made from it. family_language_list gives the full list and a short preview,
// language_summary turns the preview into text with spans, and language_text_markup turns the
// spans into tags. Spans are byte offsets into the UTF-8 text, so non-ASCII names are longer than
// they look. Except for the last test, which installs a catalogue of translations, the expected
// texts are the English ones.
std::vector<std::string_view> names_of(const std::vector<LanguageList::Entry>& entries) {
  std::vector<std::string_view> names;
  for (const LanguageList::Entry& entry : entries)
    names.push_back(entry.name);
  return names;
}

// The key is a vector of code points. As a u32string it can be compared with a U"" literal.
std::u32string key_text(std::string_view name) {
  const std::vector<char32_t> key = language_sort_key(name);
  return std::u32string(key.begin(), key.end());
}

TEST(LanguageSortKey, KeepsLettersAndDropsLatinAccents) {
  // An accented Latin letter is reduced to its base letter, so "Čeština" becomes "Cestina", and
  // case is kept. Blanks, digits and signs go, which leaves "ab" of "a1-b©". The accents are
  // dropped only for Latin: "Қазақ" keeps its Қ.
  const std::pair<std::string_view, std::u32string> cases[] = {
      {"Deutsch", U"Deutsch"},
      {"Čeština", U"Cestina"},
      {"Íslenska", U"Islenska"},
      {"Føroyskt", U"Foroyskt"},          // ø is no decomposable letter
      {"Azərbaycan", U"Azerbaycan"},      // nor is ə
      {"Polski ł", U"Polskil"},           // nor ł; the blank is no letter
      {"ʻŌlelo Hawaiʻi", U"OleloHawaii"}, // the ʻ letters are left out
      {"Oʻzbek", U"Ozbek"},
      {"Tiếng Việt", U"TiengViet"}, // Latin Extended Additional
      {"Bahasa Indonesia", U"BahasaIndonesia"},
      {"中文", U"中文"}, // other scripts keep their letters
      {"Қазақ тілі", U"Қазақтілі"},
      {"a1-b©", U"ab"},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_text(name), key);
  }
}

TEST(LanguageLists, PutTheUsersLanguageFirstAndSortTheRest) {
  const LanguageList whisper = family_language_list(F::Whisper, "fr"sv);
  EXPECT_TRUE(whisper.includes_user);
  // The checks below read the front of the list and index into it, so a wrong size ends the test
  // here.
  ASSERT_EQ(whisper.all.size(), 99u);
  EXPECT_EQ(whisper.all.front(), (LanguageList::Entry{"fr", "Français"}));
  // The preview has the user's language first and English second.
  EXPECT_EQ(names_of(whisper.preview), (std::vector{"Français"sv, "English"sv}));
  // After the user's language, by key: accented Latin letters among their
  // base letters, Latin before every other script.
  for (std::size_t i = 2; i < whisper.all.size(); ++i) {
    SCOPED_TRACE(whisper.all[i].name);
    // The loop starts at index 2 because entry 0 is the user's language, which stands outside the
    // sort order. Asking for "not less" lets two names with equal keys stand in either order.
    EXPECT_FALSE(language_sort_key(whisper.all[i].name) <
                 language_sort_key(whisper.all[i - 1].name));
  }
  const std::vector<std::string_view> names = names_of(whisper.all);
  // The position in the list, or the size of the list for a name that is not in it.
  const auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // The keys are "Catala", "Cestina" and "Cymraeg". Compared by its raw code point, Č would come
  // after every plain Latin letter and put "Čeština" behind "Cymraeg".
  EXPECT_LT(at("Català"), at("Čeština"));
  EXPECT_LT(at("Čeština"), at("Cymraeg"));
  EXPECT_LT(at("Íslenska"), at("Italiano"));
  EXPECT_LT(at("Yorùbá"), at("Ελληνικά"));
  // The user's language is moved to the front, not copied there, so the size stays 99.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Français"), 1);

  const LanguageList parakeet = family_language_list(F::Parakeet, "ja"sv);
  // Parakeet does not speak Japanese. The list then has no user's language at its front, and the
  // preview falls back to English and Deutsch.
  EXPECT_FALSE(parakeet.includes_user);
  EXPECT_EQ(parakeet.all.size(), 25u);
  EXPECT_EQ(names_of(parakeet.preview), (std::vector{"English"sv, "Deutsch"sv}));

  const LanguageList german = family_language_list(F::Parakeet, "de"sv);
  EXPECT_TRUE(german.includes_user);
  EXPECT_EQ(german.all.front().name, "Deutsch");
  EXPECT_EQ(names_of(german.preview), (std::vector{"Deutsch"sv, "English"sv}));

  // Keys compare by code point: Latin first, the Chinese characters before Hangul.
  const LanguageList funasr = family_language_list(F::FunAsr, "de"sv);
  EXPECT_FALSE(funasr.includes_user);
  // Here no language is moved to the front, so the order is that of the keys alone. The first
  // letters are E, then U+4E2D, U+65E5, U+7CB5 and U+D55C.
  EXPECT_EQ(names_of(funasr.all),
            (std::vector{"English"sv, "中文"sv, "日本語"sv, "粵語"sv, "한국어"sv}));

  // No known language and a language the family lacks give the same full list. The preview is
  // chosen separately and is not just the first two entries: 中文 leads it, although English leads
  // the full list.
  const LanguageList unknown_user = family_language_list(F::FunAsr, std::nullopt);
  EXPECT_EQ(unknown_user.all, funasr.all);
  EXPECT_EQ(names_of(unknown_user.preview), (std::vector{"中文"sv, "English"sv}));
}

TEST(LanguageSummaries, NameThePreviewAndCountTheRest) {
  // The number after the plus is the size of the list less the preview: 99 - 2 = 97, 25 - 2 = 23,
  // 5 - 2 = 3. With one language nothing is left over, so the plus is omitted and the count uses
  // the singular.
  const struct {
    F family;
    std::optional<std::string_view> code;
    const char* summary;
    const char* count;
  } cases[] = {
      {F::Whisper, "fr", "Français, English +97", "99 languages"},
      {F::Parakeet, "ja", "English, Deutsch +23", "25 languages"},
      {F::FunAsr, "yue", "粵語, 中文 +3", "5 languages"},
      {F::IndicConformer, "hi", "हिन्दी", "1 language"},
      {F::IndicConformer, std::nullopt, "हिन्दी", "1 language"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    const LanguageList list = family_language_list(c.family, c.code);
    const LanguageText summary = language_summary(list);
    EXPECT_EQ(summary.text, c.summary);
    EXPECT_EQ(language_count_text(list), c.count);
    // One span per preview name, over exactly its bytes.
    ASSERT_EQ(summary.spans.size(), list.preview.size());
    for (std::size_t i = 0; i < summary.spans.size(); ++i) {
      const LanguageSpan& span = summary.spans[i];
      EXPECT_EQ(span.code, list.preview[i].code);
      // The end is exclusive and both offsets count bytes. "Français" has 8 letters but 9 bytes,
      // so its span is 0 to 9 and the next name starts at 11, after the comma and the blank.
      EXPECT_EQ(summary.text.substr(span.start, span.end - span.start), list.preview[i].name);
    }
  }
}

TEST(PillAndHintTexts, NameTheUsersLanguageWhenTheFamilySpeaksIt) {
  // "Best for " has 9 bytes, so a name starts at 9. "Deutsch" ends at 16, and 粵語 at 15 with 3
  // bytes for each character. A language the family does not speak, an unknown code and no code
  // all give the neutral texts without spans.
  const struct {
    F family;
    std::optional<std::string_view> code;
    const char* best_for;
    const char* better;
    std::vector<LanguageSpan> spans; // of best_for; 10 bytes later in better
  } cases[] = {
      {F::Parakeet,
       "de",
       "Best for Deutsch",
       "A better model for Deutsch is available",
       {{9, 16, "de", "Deutsch"}}},
      {F::FunAsr,
       "yue",
       "Best for 粵語",
       "A better model for 粵語 is available",
       {{9, 15, "yue", "粵語"}}},
      {F::Parakeet, "ja", "Recommended", "A recommended model is available", {}},
      {F::Whisper, "xx", "Recommended", "A recommended model is available", {}},
      {F::Whisper, std::nullopt, "Recommended", "A recommended model is available", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.best_for);
    EXPECT_EQ(best_for_text(c.family, c.code), (LanguageText{c.best_for, c.spans}));
    std::vector<LanguageSpan> better_spans = c.spans;
    for (LanguageSpan& span : better_spans) {
      // "A better model for " has 19 bytes, 10 more than "Best for ", so the same name lies 10
      // bytes further on.
      span.start += 10;
      span.end += 10;
    }
    EXPECT_EQ(better_model_text(c.family, c.code), (LanguageText{c.better, better_spans}));
  }
}

TEST(PillAndHintTexts, GiveNonLatinNamesTheirOwnLanguage) {
  // The script of the name decides whether a language is given. Latin names get none, even with
  // accents or the ʻ of Hawaiian. Other names get their code, except that "yue" becomes "zh-hk".
  const std::pair<LanguageSpan, std::optional<std::string>> cases[] = {
      {{0, 0, "yue", "粵語"}, "zh-hk"},
      {{0, 0, "zh", "中文"}, "zh"},
      {{0, 0, "ja", "日本語"}, "ja"},
      {{0, 0, "ru", "Русский"}, "ru"},
      {{0, 0, "hi", "हिन्दी"}, "hi"},
      {{0, 0, "de", "Deutsch"}, std::nullopt},
      {{0, 0, "cs", "Čeština"}, std::nullopt},
      {{0, 0, "haw", "ʻŌlelo Hawaiʻi"}, std::nullopt},
      {{0, 0, "vi", "Tiếng Việt"}, std::nullopt},
  };
  for (const auto& [span, language] : cases) {
    SCOPED_TRACE(span.name);
    EXPECT_EQ(span_pango_language(span), language);
  }
}

TEST(PillAndHintTexts, MarkUpEachNameWithItsLanguageAndEscapeTheRest) {
  EXPECT_EQ(language_text_markup(language_summary(family_language_list(F::FunAsr, "yue"sv))),
            "<span lang=\"zh-hk\">粵語</span>, <span lang=\"zh\">中文</span> +3");
  // Names in Latin script are written without a tag, though the summary has spans for them.
  EXPECT_EQ(language_text_markup(language_summary(family_language_list(F::Parakeet, "de"sv))),
            "Deutsch, English +23");
  // Five bytes come before 中文 and the two characters take six, hence 5 and 11. The offsets refer
  // to the text before escaping. Escaping the whole text first would shift them, as "<" alone
  // grows to four bytes.
  const LanguageText odd{"<a & 中文 \"b\">", {{5, 11, "zh", "中文"}}};
  EXPECT_EQ(language_text_markup(odd),
            "&lt;a &amp; <span lang=\"zh\">中文</span> &quot;b&quot;&gt;");
}

TEST(InstallTexts, ShowThePercentWhenOneIsKnown) {
  // Spans mark language names only, so the model name gets none.
  EXPECT_EQ(installing_text(F::Whisper, 40), (LanguageText{"Installing Whisper 40%", {}}));
  EXPECT_EQ(installing_text(F::FunAsr, std::nullopt), (LanguageText{"Installing FunASR…", {}}));
  EXPECT_EQ(install_progress_label(40), "Installing 40%");
  // Zero is a known percent and is shown. Only a missing one gives the text with the ellipsis.
  EXPECT_EQ(install_progress_label(0), "Installing 0%");
  EXPECT_EQ(install_progress_label(std::nullopt), "Installing…");
  EXPECT_EQ(format_install_progress(InstallLabel{"Install \"vesk-whisper\" drup"}),
            "Install \"vesk-whisper\" drup");
  // The name goes in last: a brace in it is no placeholder.
  EXPECT_EQ(
      format_install_progress(InstallBytes{"model {total}", 1500000, 3000000}),
      "Downloading model {total}: 1.5\u00a0MB of 3.0\u00a0MB"); // GLib writes a no-break space
}

TEST(JoinedLines, LeaveOutWhatIsMissingOrEmpty) {
  EXPECT_EQ(join_nonempty_lines({"a", std::nullopt, "", "b"}), "a\nb");
  // When nothing is left the result is no text at all, not an empty one, so a caller can tell that
  // there is nothing to show.
  EXPECT_EQ(join_nonempty_lines({std::nullopt, ""}), std::nullopt);
  EXPECT_EQ(join_nonempty_lines({}), std::nullopt);
}

TEST(LanguageGrid, UsesMoreColumnsForLongerLists) {
  // Up to 8 entries take one column, 9 to 30 take two and 31 or more take three. The rows are
  // rounded up: 9 entries in two columns need 5 rows, 31 in three need 11. An empty list still has
  // a shape of one by one.
  const std::tuple<std::size_t, std::size_t, std::size_t> cases[] = {
      {0, 1, 1}, {1, 1, 1}, {8, 1, 8}, {9, 2, 5}, {30, 2, 15}, {31, 3, 11}, {99, 3, 33},
  };
  for (const auto& [count, columns, rows] : cases) {
    SCOPED_TRACE(count);
    EXPECT_EQ(language_grid_shape(count), (LanguageGridShape{columns, rows}));
  }
}

TEST(TranslatedLanguageTexts, FollowTheCatalogue) {
  const test::ScopedCatalogue catalogue({
      {"language list", ", ", " · ", "", {}},
      {"", "{languages} +{count}", "{languages} und {count} weitere", "", {}},
      {"", "{count} language", "", "{count} languages", {"{count} Sprache", "{count} Sprachen"}},
      // A translation that lost its placeholder is shown as it is, plain.
      {"", "Best for {language}", "Am besten", "", {}},
      {"", "A better model for {language} is available", "Für {language} gibt es Besseres", "", {}},
      {"", "Installing {model} {percent}%", "{percent}% von {model}", "", {}},
  });
  const LanguageList list = family_language_list(F::Parakeet, "ja"sv);
  // The separator and the pattern for the rest are translated separately, and the count is still
  // 25 - 2 = 23.
  EXPECT_EQ(language_summary(list).text, "English · Deutsch und 23 weitere");
  EXPECT_EQ(language_count_text(list), "25 Sprachen");
  EXPECT_EQ(language_count_text(family_language_list(F::IndicConformer, std::nullopt)),
            "1 Sprache");
  EXPECT_EQ(best_for_text(F::Parakeet, "de"sv), (LanguageText{"Am besten", {}}));
  // The span follows the name to where the translation puts it. "Für " has 5 bytes because ü takes
  // two, so "Deutsch" runs from 5 to 12.
  EXPECT_EQ(better_model_text(F::Parakeet, "de"sv),
            (LanguageText{"Für Deutsch gibt es Besseres", {{5, 12, "de", "Deutsch"}}}));
  // Placeholders are filled by name, so a translation may turn their order round.
  EXPECT_EQ(installing_text(F::Whisper, 7).text, "7% von Whisper");
}

} // namespace
} // namespace vesk
