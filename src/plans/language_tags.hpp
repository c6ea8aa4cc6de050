// Language codes from locale tags: "pt-br" → pt_BR, "de_DE.UTF-8@euro" → de_DE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The tag's language code: the tag cut before its first "." or "@", its
// language part before the first "_" or "-" (two or three ASCII letters,
// lower-cased), then "_" and the rest upper-cased (ASCII letters only) when
// something follows the separator. Nothing when the language part does not
// fit ("C", "POSIX", "e_US"). Pure; any thread.
std::optional<std::string> language_code_from_tag(std::string_view tag);

// The code's language part (pt_BR.UTF-8 → pt), or nothing. Pure; any thread.
std::optional<std::string> language_part_of_tag(std::string_view tag);

} // namespace vesk
