// The line-based readers of .xinputrc and kwinrc.
#include "platform/input_method_config.hpp"

#include "platform-core/text.hpp"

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
