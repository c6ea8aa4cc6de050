// Model families: recognising packages, display names, the recommendation
// for the user's language, native language names and language texts.
#include "plans/model_family.hpp"
#include "../backends/printers.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vesk {
namespace {

using F = ModelFamily;

// The recommendation cases take a vector, so the whole list is copied into one and can stand
// beside shorter lists of offered families.
const std::vector<F> all_families(std::begin(model_families), std::end(model_families));

// The name must match byte for byte: a trailing space, capitals, a missing "vesk-" or an empty
// string give no family.
TEST(ModelFamilies, AreKnownByTheirExactPackageName) {
  const std::pair<const char*, std::optional<F>> cases[] = {
      {"vesk-parakeet", F::Parakeet},  {"vesk-whisper", F::Whisper},
      {"vesk-funasr", F::FunAsr},      {"vesk-indicconformer", F::IndicConformer},
      {"vesk-whisper ", std::nullopt}, {"VESK-WHISPER", std::nullopt},
      {"whisper", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& [package, family] : cases) {
    SCOPED_TRACE(package);
    EXPECT_EQ(model_family_of_package(package), family);
    // Only a recognised family can be turned back into its package name; the round trip keeps the
    // two mappings in step.
    if (family)
      EXPECT_EQ(family_package_name(*family), package);
  }
  // Streaming is asked for by package name, not by family, and "acme-parakeet" shows that the
  // ending alone does not count.
  EXPECT_TRUE(family_supports_streaming("vesk-parakeet"));
  EXPECT_TRUE(family_supports_streaming("vesk-indicconformer"));
  EXPECT_FALSE(family_supports_streaming("vesk-whisper"));
  EXPECT_FALSE(family_supports_streaming("vesk-funasr"));
  EXPECT_FALSE(family_supports_streaming("acme-parakeet"));
}

// A package outside the families loses a leading "vesk-", matched with its case, then each "-" or
// "_" becomes one space and starts a new word with a capital. So "vesk-my_model" gives "My Model",
// while "a--b_" keeps its double and trailing spaces. A plain space starts no word, hence "Foo
// bar". Capitals follow Unicode: "ß" grows to "SS".
TEST(ModelFamilies, AreShownWithTheirNameAndTagline) {
  const std::pair<const char*, ModelFamilyDisplay> cases[] = {
      {"vesk-parakeet", {"Parakeet", "Fastest and most accurate in its 25 languages"}},
      {"vesk-whisper", {"Whisper", "Most languages, with uneven accuracy"}},
      {"vesk-funasr", {"FunASR", "Best for Chinese, Japanese and Korean"}},
      {"vesk-indicconformer", {"IndicConformer", "Best for Hindi"}},
      // Other packages: named after themselves, without a tagline.
      {"vesk-my_model", {"My Model", std::nullopt}},
      {"vesk-foo bar", {"Foo bar", std::nullopt}},
      {"custom-asr", {"Custom Asr", std::nullopt}},
      {"vesk-", {"", std::nullopt}},
      {"vesk-ßx", {"SSx", std::nullopt}},
      {"vesk", {"Vesk", std::nullopt}},
      {"Vesk-x", {"Vesk X", std::nullopt}},
      {"a--b_", {"A  B ", std::nullopt}},
      {"émile-ǆ", {"Émile Ǆ", std::nullopt}},
  };
  for (const auto& [package, display] : cases) {
    SCOPED_TRACE(package);
    EXPECT_EQ(model_family_display(package), display);
  }
}

// The order is part of the contract, so the first and last code are pinned along with the count.
TEST(ModelFamilies, ListTheirLanguagesInTheirOrder) {
  const std::tuple<F, std::size_t, const char*, const char*> cases[] = {
      {F::Parakeet, 25, "en", "mt"},
      {F::Whisper, 99, "en", "su"},
      {F::FunAsr, 5, "zh", "ko"},
      {F::IndicConformer, 1, "hi", "hi"},
  };
  for (const auto& [family, count, first, last] : cases) {
    SCOPED_TRACE(debug_repr(family));
    const auto languages = family_languages(family);
    // Stops here on a wrong count, because front() and back() on an empty list would be undefined.
    ASSERT_EQ(languages.size(), count);
    EXPECT_EQ(languages.front(), first);
    EXPECT_EQ(languages.back(), last);
    // A set drops repeats, so it reaches the same size only when no code is listed twice.
    EXPECT_EQ(std::set<std::string_view>(languages.begin(), languages.end()).size(), count);
  }
}

// The order of the offered list does not decide: for "en", FunASR wins although Whisper stands
// before it. A family without the language is never a fallback, so "ar" with only Parakeet gives
// nothing. Without a usable tag, as with "C" and "POSIX", the answer is Whisper, or nothing when
// Whisper is not offered. The region has no say either: "bn_IN" goes to Whisper, not to
// IndicConformer, which lists only "hi".
TEST(Recommendation, PicksTheLowestScoreAmongTheOfferedFamilies) {
  using Tags = std::vector<std::string>;
  const struct {
    Tags tags;
    std::vector<F> offered;
    std::optional<F> expected;
  } cases[] = {
      {{"en"}, all_families, F::Parakeet},
      {{"zh"}, all_families, F::FunAsr},
      {{"ja"}, all_families, F::FunAsr},
      {{"ko"}, all_families, F::FunAsr},
      {{"yue"}, all_families, F::FunAsr},
      {{"hi"}, all_families, F::IndicConformer},
      {{"ar"}, all_families, F::Whisper},
      {{"zh_CN"}, all_families, F::FunAsr},
      {{"bn_IN"}, all_families, F::Whisper},
      {{"de_DE.UTF-8"}, all_families, F::Parakeet},
      {{"C", "pt_BR.UTF-8"}, all_families, F::Parakeet},
      {{"en"}, {F::Whisper, F::FunAsr}, F::FunAsr},
      {{"ja"}, {F::Parakeet, F::Whisper}, F::Whisper},
      {{"hi"}, {F::Whisper, F::IndicConformer}, F::IndicConformer},
      {{"hi"}, {F::Whisper}, F::Whisper},
      {{"en"}, {F::IndicConformer}, std::nullopt},
      {{"ar"}, {F::Parakeet}, std::nullopt},
      {{"en"}, {}, std::nullopt},
      {{}, {F::Parakeet, F::Whisper}, F::Whisper},
      {{}, {F::Parakeet}, std::nullopt},
      {{"C", "POSIX"}, all_families, F::Whisper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tags) + " " + ::testing::PrintToString(c.offered));
    EXPECT_EQ(recommend_model_family(c.tags, c.offered), c.expected);
  }
}

// Tags are tried in order and those without a language are skipped: with "C" then "nb_NO.UTF-8",
// the second loses its region and encoding, and "nb" is mapped to "no". Old codes are replaced
// likewise, "iw" by "he". An unknown code such as "xx" is passed on, not dropped.
TEST(Recommendation, PrefersTheFirstTagWithALanguageAndItsCurrentCode) {
  using Tags = std::vector<std::string>;
  const std::pair<Tags, std::optional<std::string>> cases[] = {
      {{"C", "nb_NO.UTF-8"}, "no"},
      {{"fil_PH"}, "tl"},
      {{"iw_IL"}, "he"},
      {{"in"}, "id"},
      {{"ji"}, "yi"},
      {{"pt_BR.UTF-8", "en"}, "pt"},
      {{"xx_YY"}, "xx"},
      {{"C", "POSIX"}, {}},
      {{}, {}},
  };
  for (const auto& [tags, code] : cases) {
    SCOPED_TRACE(::testing::PrintToString(tags));
    EXPECT_EQ(preferred_language_code(tags), code);
  }
}

// The lookup does not normalise: "ZH" and "zh_CN" find nothing, so a locale tag has to be reduced
// to its bare code first.
TEST(LanguageNames, AreTheNativeNamesOfEveryFamilysLanguages) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"zh", "中文"},          {"haw", "ʻŌlelo Hawaiʻi"}, {"yue", "粵語"},
      {"bo", "བོད་སྐད་"},        {"zh-hk", std::nullopt},   {"ZH", std::nullopt},
      {"zh_CN", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [code, name] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(native_language_name(code), name);
  }

  // The four lists hold 25 + 99 + 5 + 1 = 130 codes, which fall together to 100 here. A language
  // added to a family therefore needs a row in the name table as well.
  std::set<std::string_view> union_of_lists;
  for (F family : model_families)
    for (std::string_view code : family_languages(family))
      union_of_lists.insert(code);
  // A vector keeps the table's own order and any repeats, which a set would hide from the
  // comparison below.
  std::vector<std::string_view> table_codes;
  for (const LanguageName& row : language_name_table())
    table_codes.push_back(row.code);
  ASSERT_EQ(table_codes.size(), 100u);
  // std::set orders its strings byte-wise, so equal sequences mean the
  // table holds exactly the union, in byte order, without repeats.
  EXPECT_EQ(table_codes,
            std::vector<std::string_view>(union_of_lists.begin(), union_of_lists.end()));
}

TEST(LanguageTexts, CarryTheSpanOfEachName) {
  const std::optional<LanguageText> deutsch = language_text_of("de");
  // The optional is dereferenced further down, so the test must stop here if it is empty.
  ASSERT_TRUE(deutsch);
  // Spans count bytes and exclude their end: "Best for " takes 9 bytes and "Deutsch" 7, which
  // gives 9 to 16.
  EXPECT_EQ(fill_language_placeholder("Best for {language}", "{language}", *deutsch),
            (LanguageText{"Best for Deutsch", {{9, 16, "de", "Deutsch"}}}));

  // Only the first placeholder is filled; every inner span moves along.
  const LanguageText two{"中文, English", {{0, 6, "zh", "中文"}, {8, 15, "en", "English"}}};
  // The opening "«" is two bytes in UTF-8, so 0 to 6 becomes 2 to 8 and 8 to 15 becomes 10 to 17.
  // Counting characters would move the spans by one only and cut into the names.
  EXPECT_EQ(
      fill_language_placeholder("«{x}» {x}", "{x}", two),
      (LanguageText{"«中文, English» {x}", {{2, 8, "zh", "中文"}, {10, 17, "en", "English"}}}));

  // A translation that dropped the placeholder keeps its text, without spans.
  EXPECT_EQ(fill_language_placeholder("Am besten für Deutsch", "{language}", *deutsch),
            (LanguageText{"Am besten für Deutsch", {}}));
  // A code without a native name has no text, so the optional must be checked before use.
  EXPECT_EQ(language_text_of("xx"), std::nullopt);
}

} // namespace
} // namespace vesk
