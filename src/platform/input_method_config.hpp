// The readers of the two files that say which input method a session uses:
// im-config's ".xinputrc" and KWin's "kwinrc". Text in, choice out; no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The input method a ".xinputrc" chooses: the rest of its first line that
// is no comment and begins with "run_im " (lines trimmed), itself trimmed.
// Nothing when no line chooses one. Pure.
std::optional<std::string> parse_xinputrc_choice(std::string_view text);

// Whether im-config counts a ".xinputrc" holding `text` as its own, and so
// rewrites it: its last line is "# im-config signature: " (or the old
// spelling "signiture") and the MD5 sum of the lines before it as md5sum
// prints it ("<hex>  -"). im-config leaves any other readable file alone
// ("manually managed"). Lines end at line feeds, as for head and tail. Pure.
bool signed_by_im_config(std::string_view text);

// The value of InputMethod in the [Wayland] group of a kwinrc, trimmed,
// possibly empty; a key with a bracketed suffix (InputMethod[$e]) counts.
// The first match wins; nothing when there is none. Pure.
std::optional<std::string> read_kwin_input_method(std::string_view text);

// The last component of a path, ignoring trailing slashes and "."
// components; nothing for "/", for an empty path and for one that ends in
// "..". Pure.
std::optional<std::string> last_path_component(std::string_view path);

} // namespace vesk
