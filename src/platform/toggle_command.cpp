// The toggle command's two forms and their recognition.
#include "platform/toggle_command.hpp"

#include "platform-core/text.hpp"

#include <vector>

namespace vesk {

namespace {

// Cuts the instance part out of the path: "/drup/bin/vesk_dev.toggle" has 25 characters, less 10
// and 7 leaves "vesk_dev". The size test comes first so that prefix and suffix cannot overlap and
// the unsigned length cannot wrap.
bool is_packaged_toggle(std::string_view word) {
  constexpr std::string_view prefix = "/drup/bin/";
  constexpr std::string_view suffix = ".toggle";
  if (word.size() < prefix.size() + suffix.size() || !word.starts_with(prefix) ||
      !word.ends_with(suffix))
    return false;
  const std::string_view middle =
      word.substr(prefix.size(), word.size() - prefix.size() - suffix.size());
  return middle == "vesk" || middle.starts_with("vesk_");
}

bool is_launcher_toggle(const std::vector<std::string_view>& words) {
  if (words.size() != 2 || words[1] != "--toggle")
    return false;
  // Without a slash the whole word is the program name.
  std::string_view program = words[0];
  if (const std::size_t slash = program.rfind('/'); slash != std::string_view::npos)
    program.remove_prefix(slash + 1);
  return program == "vesk-desktop";
}

} // namespace

// is_toggle_command accepts both results, so a binding written in one form is still recognised
// after the daemon's state changes.
std::string build_toggle_command(bool daemon_has_shortcut_property) {
  return std::string(daemon_has_shortcut_property ? packaged_toggle_command : dbus_toggle_command);
}

bool is_toggle_command(std::string_view command) {
  // The white-space rules need valid UTF-8; a stray byte becomes U+FFFD,
  // which matches nothing and separates nothing.
  std::string repaired;
  // check_utf8 is true here for invalid text. `repaired` is declared outside the block because
  // `command` goes on viewing it.
  if (check_utf8(command)) {
    repaired = utf8_lossy(command);
    command = repaired;
  }
  const std::string_view trimmed = trim_white_space(command);
  // Compared as a whole, so inner spacing must match exactly; the word-based forms below accept
  // any white space between words.
  if (trimmed == dbus_toggle_command)
    return true;
  const std::vector<std::string_view> words = split_white_space(trimmed);
  if (words.empty())
    return false;
  if (words.size() == 1 && is_packaged_toggle(words[0]))
    return true;
  return is_launcher_toggle(words);
}

} // namespace vesk
