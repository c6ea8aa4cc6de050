// Language lists, summaries, pill, hint and progress texts, and their markup.
#include "backends/language_texts.hpp"

#include "platform-core/debug_format.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <algorithm>
#include <variant>

namespace vesk {
namespace {

// Turns a family's language codes into named, ordered entries and then into translated text. The
// small letter tests at the top are shared by the sort keys and by the choice of a font language.
// Texts with a language in them carry spans, byte offsets of each native name, which later steps
// must keep in line with the string. The markup step walks those spans to wrap names, so text is
// composed first and escaped last. No state is kept between calls.
bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// The two modifier letters that Hawaiian and Uzbek names write as
// apostrophes: letters to Unicode, punctuation to a reader.
bool is_apostrophe_letter(char32_t c) {
  return c == 0x02BB || c == 0x02BC;
}

// The Latin blocks whose letters lose their accents in a sort key, and whose
// letters need no language of their own to be rendered.
bool is_latin_extended(char32_t c) {
  return (c >= 0x00C0 && c <= 0x024F) || (c >= 0x1E00 && c <= 0x1EFF);
}

// A letter that counts for sorting: ASCII, or alphabetic above U+00A9.
// GLib offers the letter categories, not Unicode's derived Alphabetic
// property; the marks that property adds never decide an order between the
// names of the tables (no two names of one script share their first letter
// and differ first in a mark).
bool is_sort_letter(char32_t c) {
  if (is_ascii_letter(c))
    return true;
  return c > 0x00A9 && !is_apostrophe_letter(c) && g_unichar_isalpha(c);
}

// Takes the first code point of the full canonical decomposition: Č (U+010C) splits into C and a
// combining caron, so C is returned. A letter that does not decompose comes back unchanged.
char32_t base_letter(char32_t c) {
  gunichar decomposed[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  const gsize length =
      g_unichar_fully_decompose(c, FALSE, decomposed, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
  return length > 0 ? decomposed[0] : c;
}

// Compares by code point value, and a key that is a prefix of another sorts first. Latin keys
// therefore precede those of scripts with higher code points, and ASCII capitals precede small
// letters.
bool key_less(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::vector<char32_t> language_sort_key(std::string_view name) {
  std::vector<char32_t> key;
  // The loop has no step of its own; next_code_point must move `pos` past the character it reads.
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = next_code_point(name, pos);
    if (!is_sort_letter(c))
      continue;
    // These three have no canonical decomposition, so base_letter would hand them back as they
    // are; they are mapped here before it is reached.
    if (c == U'ø')
      key.push_back(U'o');
    else if (c == U'ł')
      key.push_back(U'l');
    else if (c == U'ə')
      key.push_back(U'e');
    else if (is_ascii_letter(c) || is_latin_extended(c))
      key.push_back(base_letter(c));
    else
      key.push_back(c);
  }
  return key;
}

LanguageList family_language_list(ModelFamily family, std::optional<std::string_view> user_code) {
  const std::span<const std::string_view> codes = family_languages(family);
  LanguageList list;
  // Exact code match. This can be true while the user's language is missing from both lists,
  // namely when its code has no native name.
  list.includes_user =
      user_code && std::find(codes.begin(), codes.end(), *user_code) != codes.end();
  std::optional<LanguageList::Entry> user_entry;
  // The entry takes the code from the family's table rather than `*user_code`, whose characters
  // belong to the caller and may not outlive the returned list.
  if (list.includes_user)
    if (const std::optional<std::string_view> name = native_language_name(*user_code))
      user_entry = LanguageList::Entry{*std::find(codes.begin(), codes.end(), *user_code), *name};

  // Keeps each key beside its entry, so that it is computed once and not at every comparison.
  struct Sorted {
    LanguageList::Entry entry;
    std::vector<char32_t> key;
  };
  std::vector<Sorted> others;
  for (std::string_view code : codes) {
    if (list.includes_user && code == *user_code)
      continue;
    if (const std::optional<std::string_view> name = native_language_name(code))
      others.push_back({LanguageList::Entry{code, *name}, language_sort_key(*name)});
  }
  // Keys are compared both ways to detect a tie, for instance two names that differ only in
  // accents; the name bytes then decide. Entirely equal names keep the family's order because the
  // sort is stable.
  std::stable_sort(others.begin(), others.end(), [](const Sorted& a, const Sorted& b) {
    if (key_less(a.key, b.key))
      return true;
    if (key_less(b.key, a.key))
      return false;
    return a.entry.name < b.entry.name;
  });

  if (user_entry) {
    list.all.push_back(*user_entry);
    list.preview.push_back(*user_entry);
  }
  for (const Sorted& other : others)
    list.all.push_back(other.entry);
  // Walks `codes`, not the sorted `others`, to keep the family's order. With codes en, de, fr
  // named English, Deutsch, Français and user fr, the preview is Français, English while `all` is
  // Français, Deutsch, English.
  for (std::string_view code : codes) {
    if (list.preview.size() >= 2)
      break;
    // The user's language is already in front; without this test it could appear twice.
    if (list.includes_user && code == *user_code)
      continue;
    if (const std::optional<std::string_view> name = native_language_name(code))
      list.preview.push_back(LanguageList::Entry{code, *name});
  }
  return list;
}

std::string language_count_text(const LanguageList& list) {
  const std::size_t count = list.all.size();
  // The catalogue's plural rule picks the form from the count, so languages with more than two
  // forms work too.
  const char* form = g_dngettext(GETTEXT_PACKAGE, "{count} language", "{count} languages", count);
  return replace_placeholder(form, "{count}", std::to_string(count));
}

LanguageText language_summary(const LanguageList& list) {
  const std::string_view separator = C_("language list", ", ");
  LanguageText joined;
  for (const LanguageList::Entry& entry : list.preview) {
    if (!joined.text.empty())
      joined.text += separator;
    // Taken after the separator is added, so the span covers the name alone. Offsets count bytes,
    // not characters.
    const std::size_t start = joined.text.size();
    joined.text += entry.name;
    joined.spans.push_back(LanguageSpan{start, joined.text.size(), entry.code, entry.name});
  }
  // Nothing is left to count, so no "+0" is shown. An empty list also ends here, as empty text
  // without spans.
  if (list.preview.size() >= list.all.size())
    return joined;
  // The count goes in before the names: a translation may put it first, and filling it in
  // afterwards would shift the spans. Five languages with two previewed give "+3".
  const std::string with_count = replace_placeholder(
      _("{languages} +{count}"), "{count}", std::to_string(list.all.size() - list.preview.size()));
  return fill_language_placeholder(with_count, "{languages}", joined);
}

LanguageText single_language_text(std::string_view code, std::string_view name) {
  return LanguageText{std::string(name), {LanguageSpan{0, name.size(), code, name}}};
}

namespace {

// The family's own code and native name for `code`, when it has both.
std::optional<LanguageList::Entry> spoken_language(ModelFamily family,
                                                   std::optional<std::string_view> code) {
  if (!code)
    return std::nullopt;
  const std::span<const std::string_view> codes = family_languages(family);
  const auto found = std::find(codes.begin(), codes.end(), *code);
  if (found == codes.end())
    return std::nullopt;
  const std::optional<std::string_view> name = native_language_name(*found);
  if (!name)
    return std::nullopt;
  // Returns the table's own code, so the result does not depend on how long the caller's string
  // lives.
  return LanguageList::Entry{*found, *name};
}

// Both templates arrive already translated, because the callers wrap them in _() as literals that
// the message extraction can find. Only the template with a language produces a span.
LanguageText language_or_fallback(ModelFamily family, std::optional<std::string_view> code,
                                  const char* with_language, const char* fallback) {
  if (const std::optional<LanguageList::Entry> language = spoken_language(family, code))
    return fill_language_placeholder(with_language, "{language}",
                                     single_language_text(language->code, language->name));
  return LanguageText{fallback, {}};
}

} // namespace

LanguageText best_for_text(ModelFamily family, std::optional<std::string_view> code) {
  return language_or_fallback(family, code, _("Best for {language}"), _("Recommended"));
}

LanguageText better_model_text(ModelFamily family, std::optional<std::string_view> code) {
  return language_or_fallback(family, code, _("A better model for {language} is available"),
                              _("A recommended model is available"));
}

LanguageText installing_text(ModelFamily family, std::optional<std::uint8_t> percent) {
  const std::string model = model_family_display(family_package_name(family)).name;
  if (percent) {
    // The percent is filled in first and the model name last, so nothing inside the name can be
    // taken for a placeholder. The number is printed as given, without clamping.
    const std::string with_percent =
        replace_placeholder(_("Installing {model} {percent}%"), "{percent}",
                            std::to_string(static_cast<unsigned>(*percent)));
    return LanguageText{replace_placeholder(with_percent, "{model}", model), {}};
  }
  return LanguageText{replace_placeholder(_("Installing {model}…"), "{model}", model), {}};
}

std::optional<std::string> span_pango_language(const LanguageSpan& span) {
  for (std::size_t pos = 0; pos < span.name.size();) {
    const char32_t c = next_code_point(span.name, pos);
    // The first such letter settles the matter; digits, spaces and punctuation do not count.
    // "Tiếng Việt" stays within the Latin blocks and gets no language, while the first letter of
    // "Русский" (U+0420) already returns the span's code.
    if (c > 0x00A9 && !is_ascii_letter(c) && !is_apostrophe_letter(c) && !is_latin_extended(c) &&
        g_unichar_isalpha(c))
      return span.code == "yue" ? std::string("zh-hk") : std::string(span.code);
  }
  return std::nullopt;
}

LanguageGridShape language_grid_shape(std::size_t count) {
  const std::size_t columns = count <= 8 ? 1 : count <= 30 ? 2 : 3;
  // Adding columns - 1 rounds the division up: 31 entries make 3 columns and (31 + 2) / 3 = 11
  // rows. With 0 entries the division gives 0, and the maximum raises it to 1 so that callers can
  // divide by the rows.
  return LanguageGridShape{columns, std::max<std::size_t>(1, (count + columns - 1) / columns)};
}

std::string language_text_markup(const LanguageText& text) {
  const auto escaped = [](std::string_view piece) {
    // The length is passed because a piece is a view into a longer string and need not end in a
    // null.
    GCharPtr markup(g_markup_escape_text(piece.data(), static_cast<gssize>(piece.size())));
    return markup.str();
  };
  std::string markup;
  // The first byte of the text not yet written to the markup; it only moves forward.
  std::size_t at = 0;
  for (const LanguageSpan& span : text.spans) {
    // Spans are made in order and inside the text; anything else is skipped
    // rather than cut into the middle of a character.
    if (span.start < at || span.end > text.text.size() || span.start > span.end)
      continue;
    // Writes the plain text before the name. For "Best for Русский" with the span 9 to 23, this is
    // the nine bytes "Best for ".
    markup += escaped(std::string_view(text.text).substr(at, span.start - at));
    const std::string_view name =
        std::string_view(text.text).substr(span.start, span.end - span.start);
    if (const std::optional<std::string> language = span_pango_language(span))
      markup += "<span lang=\"" + escaped(*language) + "\">" + escaped(name) + "</span>";
    else
      markup += escaped(name);
    at = span.end;
  }
  // The rest after the last span, or the whole text when there are no spans.
  markup += escaped(std::string_view(text.text).substr(at));
  return markup;
}

std::optional<std::string>
join_nonempty_lines(const std::vector<std::optional<std::string>>& texts) {
  std::optional<std::string> joined;
  for (const std::optional<std::string>& text : texts) {
    if (!text || text->empty())
      continue;
    // An engaged `joined` means that a line was already written, so newlines stand only between
    // lines, never at either end.
    if (joined)
      *joined += '\n';
    else
      joined.emplace();
    *joined += *text;
  }
  return joined;
}

std::string install_progress_label(std::optional<std::uint8_t> percent) {
  if (!percent)
    return _("Installing…");
  return replace_placeholder(_("Installing {percent}%"), "{percent}",
                             std::to_string(static_cast<unsigned>(*percent)));
}

std::string format_install_progress(const InstallProgress& progress) {
  if (const auto* label = std::get_if<InstallLabel>(&progress))
    return label->text;
  // Relies on a progress that is not a label being a byte count; std::get throws if the variant
  // holds anything else.
  const auto& bytes = std::get<InstallBytes>(progress);
  // GLib's default format uses decimal units, so 1500000 bytes read as 1.5 MB. The returned
  // strings are newly allocated, and the GCharPtr holders keep them through the replacements
  // below.
  GCharPtr done(g_format_size(bytes.done));
  GCharPtr total(g_format_size(bytes.total));
  std::string text = _("Downloading {name}: {done} of {total}");
  text = replace_placeholder(std::move(text), "{done}", done.get());
  text = replace_placeholder(std::move(text), "{total}", total.get());
  return replace_placeholder(std::move(text), "{name}", bytes.name);
}

std::string debug_repr(const LanguageList::Entry& entry) {
  return DebugTuple("").field(entry.code).field(entry.name).finish();
}

std::string debug_repr(const LanguageList& list) {
  return DebugStruct("LanguageList")
      .field("all", list.all)
      .field("preview", list.preview)
      .field("includes_user", list.includes_user)
      .finish();
}

} // namespace vesk
