// The model family tables, display names, recommendation and native language names.
#include "plans/model_family.hpp"

#include "plans/language_tags.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <array>
#include <compare>
#include <utility>

namespace vesk {
namespace {

using namespace std::string_view_literals;

// family_languages() hands these lists out in the order written here, which is not alphabetical.
constexpr std::array parakeet_languages = {
    "en"sv, "de"sv, "fr"sv, "es"sv, "it"sv, "pt"sv, "ru"sv, "pl"sv, "uk"sv,
    "nl"sv, "ro"sv, "cs"sv, "el"sv, "hu"sv, "sv"sv, "bg"sv, "da"sv, "fi"sv,
    "sk"sv, "hr"sv, "lt"sv, "sl"sv, "lv"sv, "et"sv, "mt"sv,
};

constexpr std::array whisper_languages = {
    "en"sv, "zh"sv, "de"sv, "es"sv, "ru"sv, "ko"sv,  "fr"sv, "ja"sv, "pt"sv, "tr"sv, "pl"sv,
    "ca"sv, "nl"sv, "ar"sv, "sv"sv, "it"sv, "id"sv,  "hi"sv, "fi"sv, "vi"sv, "he"sv, "uk"sv,
    "el"sv, "ms"sv, "cs"sv, "ro"sv, "da"sv, "hu"sv,  "ta"sv, "no"sv, "th"sv, "ur"sv, "hr"sv,
    "bg"sv, "lt"sv, "la"sv, "mi"sv, "ml"sv, "cy"sv,  "sk"sv, "te"sv, "fa"sv, "lv"sv, "bn"sv,
    "sr"sv, "az"sv, "sl"sv, "kn"sv, "et"sv, "mk"sv,  "br"sv, "eu"sv, "is"sv, "hy"sv, "ne"sv,
    "mn"sv, "bs"sv, "kk"sv, "sq"sv, "sw"sv, "gl"sv,  "mr"sv, "pa"sv, "si"sv, "km"sv, "sn"sv,
    "yo"sv, "so"sv, "af"sv, "oc"sv, "ka"sv, "be"sv,  "tg"sv, "sd"sv, "gu"sv, "am"sv, "yi"sv,
    "lo"sv, "uz"sv, "fo"sv, "ht"sv, "ps"sv, "tk"sv,  "nn"sv, "mt"sv, "sa"sv, "lb"sv, "my"sv,
    "bo"sv, "tl"sv, "mg"sv, "as"sv, "tt"sv, "haw"sv, "ln"sv, "ha"sv, "ba"sv, "jv"sv, "su"sv,
};

constexpr std::array fun_asr_languages = {"zh"sv, "en"sv, "yue"sv, "ja"sv, "ko"sv};

constexpr std::array indic_conformer_languages = {"hi"sv};

// Catches an entry lost or added by accident. The 25 is also stated in Parakeet's tagline, so the
// two must change together.
static_assert(parakeet_languages.size() == 25 && whisper_languages.size() == 99);

// What the app knows of one family. `languages` views one of the constant arrays above, so a span
// handed out from it stays valid for the whole run.
struct FamilyRow {
  ModelFamily family;
  std::string_view package;
  std::string_view display_name;
  const char* tagline; // marked for translation, translated when shown
  bool streaming;
  std::span<const std::string_view> languages;
};

// The rows must stand in the order of the ModelFamily enumerators, since row_of() uses the
// enumerator's value as the index.
constexpr std::array<FamilyRow, 4> families = {{
    {ModelFamily::Parakeet, "vesk-parakeet", "Parakeet",
     N_("Fastest and most accurate in its 25 languages"), true, parakeet_languages},
    {ModelFamily::Whisper, "vesk-whisper", "Whisper", N_("Most languages, with uneven accuracy"),
     false, whisper_languages},
    {ModelFamily::FunAsr, "vesk-funasr", "FunASR", N_("Best for Chinese, Japanese and Korean"),
     false, fun_asr_languages},
    {ModelFamily::IndicConformer, "vesk-indicconformer", "IndicConformer", N_("Best for Hindi"),
     true, indic_conformer_languages},
}};

// Indexes without a check: `family` must be one of the enumerators that have a row.
const FamilyRow& row_of(ModelFamily family) {
  return families[static_cast<std::size_t>(family)];
}

// Measured error scores, lower is better, searched in this order.
struct ScoreRow {
  // The bare language code without a region, in the form preferred_language_code() returns, since
  // the two are compared for equality.
  std::string_view code;
  float score;
  ModelFamily family;
};

// A language may have several rows, one for each family measured on it, and they need not be
// adjacent: "en" has three. A language without a row, such as "tr", is left to the Whisper
// fallback of recommend_model_family().
constexpr std::array<ScoreRow, 37> score_rows = {{
    {"bg", 12.64f, ModelFamily::Parakeet}, {"cs", 11.01f, ModelFamily::Parakeet},
    {"da", 18.41f, ModelFamily::Parakeet}, {"de", 5.04f, ModelFamily::Parakeet},
    {"el", 20.70f, ModelFamily::Parakeet}, {"en", 4.85f, ModelFamily::Parakeet},
    {"es", 3.45f, ModelFamily::Parakeet},  {"et", 17.73f, ModelFamily::Parakeet},
    {"fi", 13.21f, ModelFamily::Parakeet}, {"fr", 5.15f, ModelFamily::Parakeet},
    {"hr", 12.46f, ModelFamily::Parakeet}, {"hu", 15.72f, ModelFamily::Parakeet},
    {"it", 3.00f, ModelFamily::Parakeet},  {"lt", 20.35f, ModelFamily::Parakeet},
    {"lv", 22.84f, ModelFamily::Parakeet}, {"mt", 20.46f, ModelFamily::Parakeet},
    {"nl", 7.48f, ModelFamily::Parakeet},  {"pl", 7.31f, ModelFamily::Parakeet},
    {"pt", 4.76f, ModelFamily::Parakeet},  {"ro", 12.44f, ModelFamily::Parakeet},
    {"ru", 5.51f, ModelFamily::Parakeet},  {"sk", 8.82f, ModelFamily::Parakeet},
    {"sl", 24.03f, ModelFamily::Parakeet}, {"sv", 15.08f, ModelFamily::Parakeet},
    {"uk", 6.79f, ModelFamily::Parakeet},  {"en", 14.71f, ModelFamily::FunAsr},
    {"ja", 11.96f, ModelFamily::FunAsr},   {"ko", 8.28f, ModelFamily::FunAsr},
    {"yue", 7.09f, ModelFamily::FunAsr},   {"zh", 10.78f, ModelFamily::FunAsr},
    {"en", 14.85f, ModelFamily::Whisper},  {"ja", 19.51f, ModelFamily::Whisper},
    {"ko", 10.48f, ModelFamily::Whisper},  {"yue", 38.97f, ModelFamily::Whisper},
    {"zh", 19.60f, ModelFamily::Whisper},  {"hi", 12.02f, ModelFamily::IndicConformer},
    {"hi", 31.47f, ModelFamily::Whisper},
}};

// Codes that a locale may still carry, and the codes the tables use.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> legacy_codes = {{
    {"nb", "no"},
    {"fil", "tl"},
    {"iw", "he"},
    {"in", "id"},
    {"ji", "yi"},
}};

// By code in byte order.
constexpr std::array<LanguageName, 100> language_names = {{
    {"af", "Afrikaans"},
    {"am", "አማርኛ"},
    {"ar", "العربية"},
    {"as", "অসমীয়া"},
    {"az", "Azərbaycan"},
    {"ba", "Башҡорт"},
    {"be", "Беларуская"},
    {"bg", "Български"},
    {"bn", "বাংলা"},
    {"bo", "བོད་སྐད་"},
    {"br", "Brezhoneg"},
    {"bs", "Bosanski"},
    {"ca", "Català"},
    {"cs", "Čeština"},
    {"cy", "Cymraeg"},
    {"da", "Dansk"},
    {"de", "Deutsch"},
    {"el", "Ελληνικά"},
    {"en", "English"},
    {"es", "Español"},
    {"et", "Eesti"},
    {"eu", "Euskara"},
    {"fa", "فارسی"},
    {"fi", "Suomi"},
    {"fo", "Føroyskt"},
    {"fr", "Français"},
    {"gl", "Galego"},
    {"gu", "ગુજરાતી"},
    {"ha", "Hausa"},
    {"haw", "ʻŌlelo Hawaiʻi"},
    {"he", "עברית"},
    {"hi", "हिन्दी"},
    {"hr", "Hrvatski"},
    {"ht", "Kreyòl ayisyen"},
    {"hu", "Magyar"},
    {"hy", "Հայերեն"},
    {"id", "Bahasa Indonesia"},
    {"is", "Íslenska"},
    {"it", "Italiano"},
    {"ja", "日本語"},
    {"jv", "Basa Jawa"},
    {"ka", "ქართული"},
    {"kk", "Қазақ тілі"},
    {"km", "ខ្មែរ"},
    {"kn", "ಕನ್ನಡ"},
    {"ko", "한국어"},
    {"la", "Latina"},
    {"lb", "Lëtzebuergesch"},
    {"ln", "Lingála"},
    {"lo", "ລາວ"},
    {"lt", "Lietuvių"},
    {"lv", "Latviešu"},
    {"mg", "Malagasy"},
    {"mi", "Māori"},
    {"mk", "Македонски"},
    {"ml", "മലയാളം"},
    {"mn", "Монгол"},
    {"mr", "मराठी"},
    {"ms", "Bahasa Melayu"},
    {"mt", "Malti"},
    {"my", "မြန်မာ"},
    {"ne", "नेपाली"},
    {"nl", "Nederlands"},
    {"nn", "Nynorsk"},
    {"no", "Norsk"},
    {"oc", "Occitan"},
    {"pa", "ਪੰਜਾਬੀ"},
    {"pl", "Polski"},
    {"ps", "پښتو"},
    {"pt", "Português"},
    {"ro", "Română"},
    {"ru", "Русский"},
    {"sa", "संस्कृतम्"},
    {"sd", "سنڌي"},
    {"si", "සිංහල"},
    {"sk", "Slovenčina"},
    {"sl", "Slovenščina"},
    {"sn", "ChiShona"},
    {"so", "Soomaali"},
    {"sq", "Shqip"},
    {"sr", "Српски"},
    {"su", "Basa Sunda"},
    {"sv", "Svenska"},
    {"sw", "Kiswahili"},
    {"ta", "தமிழ்"},
    {"te", "తెలుగు"},
    {"tg", "Тоҷикӣ"},
    {"th", "ไทย"},
    {"tk", "Türkmen"},
    {"tl", "Tagalog"},
    {"tr", "Türkçe"},
    {"tt", "Татар"},
    {"uk", "Українська"},
    {"ur", "اردو"},
    {"uz", "Oʻzbek"},
    {"vi", "Tiếng Việt"},
    {"yi", "ייִדיש"},
    {"yo", "Yorùbá"},
    {"yue", "粵語"},
    {"zh", "中文"},
}};

// The row of exactly `code` in the byte-ordered name table.
const LanguageName* language_row(std::string_view code) {
  // The binary search relies on the table's byte order; an entry out of place could make it or its
  // neighbours impossible to find.
  const auto found =
      std::lower_bound(language_names.begin(), language_names.end(), code,
                       [](const LanguageName& row, std::string_view c) { return row.code < c; });
  // lower_bound gives the first row not below `code`, which need not be equal: "hb" lands on "he"
  // and has to be refused here.
  if (found == language_names.end() || found->code != code)
    return nullptr;
  // Points into the constant table, so it stays valid after the call.
  return &*found;
}

// Nothing is offered when the span is empty, and then recommend_model_family() recommends nothing
// either.
bool is_offered(ModelFamily family, std::span<const ModelFamily> offered) {
  return std::find(offered.begin(), offered.end(), family) != offered.end();
}

// The full upper-case mapping of one character, which may be several
// ("ß" → "SS"); g_unichar_toupper maps only to one.
void append_upper(std::string& out, char32_t c) {
  // g_utf8_strup works on UTF-8 text, so the character is encoded first. The string it returns is
  // newly allocated, and GCharPtr owns it until it has been appended.
  std::string one;
  append_utf8(one, c);
  GCharPtr upper(g_utf8_strup(one.data(), static_cast<gssize>(one.size())));
  out += upper.get();
}

// An unknown package's name: without "vesk-", words split at "-" and "_",
// each word's first character upper-cased.
std::string display_name_of(std::string_view package) {
  // Five characters go, the hyphen included. For "vesk-my_model" the loop then sees "my_model" and
  // builds "My Model".
  if (package.size() > 4 && package.starts_with("vesk-"))
    package.remove_prefix(5);
  std::string name;
  bool word_start = true;
  for (std::size_t pos = 0; pos < package.size();) {
    // Moves `pos` past the whole character, which is why the loop header has no increment;
    // separators and letters are compared as code points, not bytes.
    const char32_t c = next_code_point(package, pos);
    if (c == U'-' || c == U'_') {
      // Each separator gives one space, so two in a row give two.
      name += ' ';
      word_start = true;
      continue;
    }
    if (word_start)
      append_upper(name, c);
    else
      append_utf8(name, c);
    // Only a word's first character is raised; the others keep their case, so "fooBAR" becomes
    // "FooBAR".
    word_start = false;
  }
  return name;
}

} // namespace

// Matches the whole package name exactly. The empty result marks a package outside the four
// families, for which model_family_display() and family_supports_streaming() have their own
// fallbacks.
std::optional<ModelFamily> model_family_of_package(std::string_view package) {
  for (const FamilyRow& row : families)
    if (row.package == package)
      return row.family;
  return std::nullopt;
}

// The inverse of model_family_of_package(); the view refers to a string literal and does not
// expire.
std::string_view family_package_name(ModelFamily family) {
  return row_of(family).package;
}

std::span<const std::string_view> family_languages(ModelFamily family) {
  return row_of(family).languages;
}

bool family_supports_streaming(std::string_view package) {
  const std::optional<ModelFamily> family = model_family_of_package(package);
  // A package of no known family counts as not streaming.
  return family && row_of(*family).streaming;
}

ModelFamilyDisplay model_family_display(std::string_view package) {
  if (const std::optional<ModelFamily> family = model_family_of_package(package)) {
    const FamilyRow& row = row_of(*family);
    // The tagline is translated at each call, because the constant table can hold only the source
    // text. The family's name is a proper name and stays untranslated.
    return ModelFamilyDisplay{std::string(row.display_name), std::string(_(row.tagline))};
  }
  // An unknown package still gets a readable name, made from its package name, but no tagline.
  return ModelFamilyDisplay{display_name_of(package), std::nullopt};
}

// Takes the tags in order of preference and returns the first that can be read, whether or not a
// family supports that language; later tags are then not looked at.
std::optional<std::string> preferred_language_code(std::span<const std::string> tags) {
  for (const std::string& tag : tags) {
    std::optional<std::string> code = language_part_of_tag(tag);
    // Tags such as "C" or "POSIX" name no language and must not end the search.
    if (!code)
      continue;
    // Mapped before returning, because the score table is searched by exact code: "nb_NO.UTF-8" is
    // cut to "nb" and returned as "no".
    for (const auto& [legacy, current] : legacy_codes)
      if (*code == legacy)
        return std::string(current);
    return code;
  }
  return std::nullopt;
}

std::optional<ModelFamily> recommend_model_family(std::span<const std::string> tags,
                                                  std::span<const ModelFamily> offered) {
  if (const std::optional<std::string> code = preferred_language_code(tags)) {
    const ScoreRow* best = nullptr;
    for (const ScoreRow& row : score_rows) {
      // Families that are not offered are left out before scores are compared, so a better score
      // cannot hide a usable family.
      if (row.code != *code || !is_offered(row.family, offered))
        continue;
      // Strictly less, so on a tie the earlier row stays. For "en" with all families offered
      // Parakeet's 4.85 wins; without Parakeet, FunASR's 14.71 beats Whisper's 14.85.
      if (!best || std::strong_order(row.score, best->score) < 0)
        best = &row;
    }
    if (best)
      return best->family;
  }
  // Reached when no tag could be read, or when no offered family has a score for the language.
  // With only Parakeet offered, "ja" ends with no recommendation.
  if (is_offered(ModelFamily::Whisper, offered))
    return ModelFamily::Whisper;
  return std::nullopt;
}

// Takes a bare code only: "pt" is found, while "pt_BR" must first go through
// language_part_of_tag().
std::optional<std::string_view> native_language_name(std::string_view code) {
  if (const LanguageName* row = language_row(code))
    return row->name;
  return std::nullopt;
}

// The rows come in byte order of their codes, not in the order of the native names.
std::span<const LanguageName> language_name_table() {
  return language_names;
}

std::optional<LanguageText> language_text_of(std::string_view code) {
  const LanguageName* row = language_row(code);
  if (!row)
    return std::nullopt;
  // One span covers the whole name, with its end in bytes rather than characters: "Français" has 8
  // characters but ends at 9.
  return LanguageText{std::string(row->name),
                      {LanguageSpan{0, row->name.size(), row->code, row->name}}};
}

// Replaces the first occurrence of the placeholder only; later ones stay in the text as they are.
LanguageText fill_language_placeholder(std::string_view template_text, std::string_view placeholder,
                                       const LanguageText& inner) {
  const std::size_t at = template_text.find(placeholder);
  // A template without the placeholder, for example a translation that dropped it, is returned
  // unchanged and without spans, since the inner text does not appear in it.
  if (at == template_text.npos)
    return LanguageText{std::string(template_text), {}};
  LanguageText out;
  // The exact final length. The subtraction cannot wrap, because the placeholder was just found
  // inside the template.
  out.text.reserve(template_text.size() - placeholder.size() + inner.text.size());
  out.text.append(template_text.substr(0, at));
  out.text.append(inner.text);
  out.text.append(template_text.substr(at + placeholder.size()));
  out.spans = inner.spans;
  // Inner spans count from the start of the inner text, so they move by the bytes put before it.
  // With "In {x}" and "Deutsch", `at` is 3 and the span 0 to 7 becomes 3 to 10.
  for (LanguageSpan& span : out.spans) {
    span.start += at;
    span.end += at;
  }
  return out;
}

std::string debug_repr(ModelFamily family) {
  // There is no default case, so a compiler with switch warnings on can report a newly added
  // family that has no name here.
  switch (family) {
  case ModelFamily::Parakeet:
    return "Parakeet";
  case ModelFamily::Whisper:
    return "Whisper";
  case ModelFamily::FunAsr:
    return "FunAsr";
  case ModelFamily::IndicConformer:
    return "IndicConformer";
  }
  // Reached only for a value that is none of the enumerators, which is printed as its number.
  return "ModelFamily(" + std::to_string(static_cast<int>(family)) + ")";
}

std::string debug_repr(const LanguageName& name) {
  return DebugStruct("LanguageName").field("code", name.code).field("name", name.name).finish();
}

std::string debug_repr(const ModelFamilyDisplay& display) {
  return DebugStruct("ModelFamilyDisplay")
      .field("name", display.name)
      .field("tagline", display.tagline)
      .finish();
}

// `start` and `end` print as byte offsets into the text that holds the span, the end being
// exclusive.
std::string debug_repr(const LanguageSpan& span) {
  return DebugStruct("LanguageSpan")
      .field("start", span.start)
      .field("end", span.end)
      .field("code", span.code)
      .field("name", span.name)
      .finish();
}

std::string debug_repr(const LanguageText& text) {
  return DebugStruct("LanguageText").field("text", text.text).field("spans", text.spans).finish();
}

} // namespace vesk
