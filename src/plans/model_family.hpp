// The four model families: their packages, names, languages and error
// scores, the family to recommend for the user's language, and the native
// names of languages. Constant tables and pure functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// In the order in which families are listed wherever the interface lists them.
enum class ModelFamily { Parakeet, Whisper, FunAsr, IndicConformer };

inline constexpr ModelFamily model_families[] = {ModelFamily::Parakeet, ModelFamily::Whisper,
                                                 ModelFamily::FunAsr, ModelFamily::IndicConformer};

// The family whose provider package is exactly `package` (case-sensitive),
// or none for every other package.
std::optional<ModelFamily> model_family_of_package(std::string_view package);

// The provider package of `family`, such as "vesk-whisper".
std::string_view family_package_name(ModelFamily family);

// The family's language codes in their fixed order (25, 99, 5 and 1 codes).
std::span<const std::string_view> family_languages(ModelFamily family);

// Whether the package's family streams partial results: Parakeet and
// IndicConformer do; the other two families and every other package do not.
bool family_supports_streaming(std::string_view package);

struct ModelFamilyDisplay {
  std::string name;
  std::optional<std::string> tagline; // translated
  bool operator==(const ModelFamilyDisplay&) const = default;
};

// A family's display name ("FunASR", never translated) and its tagline,
// translated on every call; any other package is named after itself without
// a leading "vesk-", with "-" and "_" turned into spaces and each word's
// first character upper-cased ("vesk-my_model" → "My Model"), and has no
// tagline. Any thread once translation is set up.
ModelFamilyDisplay model_family_display(std::string_view package);

// The language part of the first of the user's tags (locale tags or codes,
// in the user's order) that has one, with a legacy code replaced by its
// current one (nb → no, fil → tl, iw → he, in → id, ji → yi). Also a code
// that no table here knows; nothing when no tag gives one.
std::optional<std::string> preferred_language_code(std::span<const std::string> tags);

// Among `offered`, the family with the lowest error score for the preferred
// language (the earliest row on a tie), else Whisper when it is offered,
// else nothing.
std::optional<ModelFamily> recommend_model_family(std::span<const std::string> tags,
                                                  std::span<const ModelFamily> offered);

// The native name of a language ("de" → "Deutsch"), by exact code: upper
// case or a region suffix gives nothing.
std::optional<std::string_view> native_language_name(std::string_view code);

struct LanguageName {
  std::string_view code;
  std::string_view name;
};

// The table of native names: 100 rows, by code in byte order, covering every
// family's languages.
std::span<const LanguageName> language_name_table();

// One language name inside a LanguageText: bytes `start`..`end` of its text.
// `code` and `name` point into the constant tables.
struct LanguageSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view code;
  std::string_view name;
  bool operator==(const LanguageSpan&) const = default;
};

// A text that names languages, with where each name stands, so that a label
// can render each name in its own script. Without spans it is plain text.
struct LanguageText {
  std::string text;
  std::vector<LanguageSpan> spans;
  bool operator==(const LanguageText&) const = default;
};

// The native name of one language as a text with one span over all of it;
// nothing for a code without a native name.
std::optional<LanguageText> language_text_of(std::string_view code);

// The template with its first `placeholder` replaced by the inner text and
// the inner spans moved along; without the placeholder, the template alone
// and no spans (a translation that dropped it).
LanguageText fill_language_placeholder(std::string_view template_text, std::string_view placeholder,
                                       const LanguageText& inner);

std::string debug_repr(ModelFamily family);
std::string debug_repr(const LanguageName& name);
std::string debug_repr(const ModelFamilyDisplay& display);
std::string debug_repr(const LanguageSpan& span);
std::string debug_repr(const LanguageText& text);

} // namespace vesk
