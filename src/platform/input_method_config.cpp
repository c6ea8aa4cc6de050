// The line-based readers of .xinputrc and kwinrc.
#include "platform/input_method_config.hpp"

#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib.h>

#include <functional>

namespace vesk {
namespace {

// Calls `visit` with every line of `text`, trimmed of white space; lines end
// at line feeds, a carriage return before one is dropped, and a last line
// without a line feed counts. `visit` returns false to stop.
void for_each_trimmed_line(std::string_view text,
                           const std::function<bool(std::string_view)>& visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    if (!visit(trim_white_space(line)))
      return;
    if (end == std::string_view::npos)
      return;
    text.remove_prefix(end + 1);
  }
}

} // namespace

std::optional<std::string> parse_xinputrc_choice(std::string_view text) {
  constexpr std::string_view keyword = "run_im ";
  std::optional<std::string> choice;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (line.starts_with('#') || !line.starts_with(keyword))
      return true;
    choice = std::string(trim_white_space(line.substr(keyword.size())));
    return false;
  });
  return choice;
}

bool signed_by_im_config(std::string_view text) {
  // im-config compares "$(tail -n 1 FILE)" with the sum of "head -n -1
  // FILE": the last line, without its line feed, against every byte before
  // it.
  std::string_view body = text;
  if (body.ends_with('\n'))
    body.remove_suffix(1);
  const std::size_t last_line =
      body.rfind('\n') == std::string_view::npos ? 0 : body.rfind('\n') + 1;
  const std::string_view before = text.substr(0, last_line);
  const GCharPtr sum(g_compute_checksum_for_data(
      G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(before.data()), before.size()));
  const std::string printed = sum.str() + "  -";
  const std::string_view line = body.substr(last_line);
  for (std::string_view label : {"# im-config signature: ", "# im-config signiture: "})
    if (line.starts_with(label) && line.substr(label.size()) == printed)
      return true;
  return false;
}

std::optional<std::string> read_kwin_input_method(std::string_view text) {
  bool in_wayland = false;
  std::optional<std::string> value;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (line.starts_with('[')) {
      in_wayland = line == "[Wayland]";
      return true;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !in_wayland)
      return true;
    std::string_view key = line.substr(0, equals);
    key = key.substr(0, key.find('['));
    if (trim_white_space(key) != "InputMethod")
      return true;
    value = std::string(trim_white_space(line.substr(equals + 1)));
    return false;
  });
  return value;
}

std::optional<std::string> last_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".")
      last = part;
    if (slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  if (!last || *last == "..")
    return std::nullopt;
  return std::string(*last);
}

} // namespace vesk
