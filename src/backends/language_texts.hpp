// The texts that tell which languages a model family speaks and which model
// suits the user's language: language lists and their summaries, the pill
// and hint texts, the install progress texts and the tooltip markup that
// gives each native name its own script's fonts.
//
// Everything here is pure apart from gettext: texts are translated on every
// call, so any thread once translation is set up.
#pragma once

#include "plans/model_family.hpp"
#include "drupd/drup_changes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The languages of one family for display. `code` and `name` point into the
// constant tables of the model families; languages without a native name are
// left out of both lists.
struct LanguageList {
  struct Entry {
    std::string_view code;
    std::string_view name;
    bool operator==(const Entry&) const = default;
  };
  // The user's language first when the family speaks it, the others sorted
  // by language_sort_key and then by the names' bytes.
  std::vector<Entry> all;
  // At most two: the user's language first when the family speaks it, then
  // the family's languages in its own order.
  std::vector<Entry> preview;
  // The family's codes include the user's code.
  bool includes_user = false;

  bool operator==(const LanguageList&) const = default;
};

LanguageList family_language_list(ModelFamily family, std::optional<std::string_view> user_code);

// The name's letters as code points, accented Latin letters without their
// accents (ø, ł and ə as o, l and e), so that "Čeština" sorts next to
// "Cymraeg" and Latin names come before other scripts. Case is kept.
std::vector<char32_t> language_sort_key(std::string_view name);

// "{count} language" or "{count} languages" by the number of entries of
// `all`, with the catalogue's plural forms.
std::string language_count_text(const LanguageList& list);

// The preview names joined by the ", " of the context "language list", and
// "{languages} +{count}" around them when `all` has more.
LanguageText language_summary(const LanguageList& list);

// The name, with one span over all of it.
LanguageText single_language_text(std::string_view code, std::string_view name);

// "Best for {language}" with the user's language when the family speaks it
// and the language has a native name; otherwise "Recommended", plain.
LanguageText best_for_text(ModelFamily family, std::optional<std::string_view> code);

// "A better model for {language} is available" like best_for_text, else
// "A recommended model is available".
LanguageText better_model_text(ModelFamily family, std::optional<std::string_view> code);

// "Installing {model} {percent}%" with a percent, "Installing {model}…"
// without one; {model} is the family's display name. No spans.
LanguageText installing_text(ModelFamily family, std::optional<std::uint8_t> percent);

// The Pango language to render the span's name with: its code ("zh-hk" for
// "yue") when the name has a letter outside the Latin script, else nothing
// (Latin names keep the label's own language).
std::optional<std::string> span_pango_language(const LanguageSpan& span);

// The language popover's grid for `count` entries: 1 column up to 8
// entries, 2 up to 30, 3 from 31; rows = count / columns rounded up, at
// least 1. Entry i sits at column i / rows, row i % rows, so the columns
// fill top to bottom, then left to right.
struct LanguageGridShape {
  std::size_t columns = 1;
  std::size_t rows = 1;
  bool operator==(const LanguageGridShape&) const = default;
};
LanguageGridShape language_grid_shape(std::size_t count);

// Pango markup of the text: every piece escaped, each span's name inside
// <span lang="…"> when span_pango_language gives a language for it.
std::string language_text_markup(const LanguageText& text);

// The texts that are present and not empty, one per line; nothing when
// none is.
std::optional<std::string>
join_nonempty_lines(const std::vector<std::optional<std::string>>& texts);

// "Installing…" without a percent, "Installing {percent}%" with one.
std::string install_progress_label(std::optional<std::uint8_t> percent);

// A label as it is; a download as "Downloading {name}: {done} of {total}"
// with GLib's size format of the byte counts, the name put in last so that
// braces in it stay as they are.
std::string format_install_progress(const InstallProgress& progress);

std::string debug_repr(const LanguageList::Entry& entry);
std::string debug_repr(const LanguageList& list);

} // namespace vesk
