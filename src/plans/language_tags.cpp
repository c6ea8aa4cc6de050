// Locale tags to language codes.
#include "plans/language_tags.hpp"

#include <glib.h>

#include <algorithm>

namespace vesk {

std::optional<std::string> language_code_from_tag(std::string_view tag) {
  // The cut comes first because an encoding may hold a hyphen: in "de.UTF-8" it would otherwise be
  // taken for the separator.
  tag = tag.substr(0, tag.find_first_of(".@"));
  const std::size_t separator = tag.find_first_of("_-");
  const std::string_view language = tag.substr(0, separator);
  if (language.size() < 2 || language.size() > 3)
    return std::nullopt;
  std::string code;
  for (char c : language) {
    if (!g_ascii_isalpha(c))
      return std::nullopt;
    code += g_ascii_tolower(c);
  }
  // A separator with nothing after it is dropped: "pt_" gives "pt".
  if (separator == tag.npos || separator + 1 == tag.size())
    return code;
  code += '_';
  // Later separators stay as they are: "zh-Hant-TW" gives zh_HANT-TW.
  for (char c : tag.substr(separator + 1))
    code += g_ascii_toupper(c);
  return code;
}

std::optional<std::string> language_part_of_tag(std::string_view tag) {
  std::optional<std::string> code = language_code_from_tag(tag);
  // Without a "_" the erase starts at the end of the string and removes nothing.
  if (code)
    code->erase(std::min(code->find('_'), code->size()));
  return code;
}

} // namespace vesk
