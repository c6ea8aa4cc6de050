// The command line a dictation shortcut runs, and the rule that tells the
// program's own shortcut commands from everybody else's.
#pragma once

#include "platform-core/dictation_daemon.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The packaged toggle program of the daemon's package.
inline constexpr std::string_view packaged_toggle_command = "/drup/bin/vesk.toggle";

// The gdbus form's pieces and their joining, so that the daemon's names are
// spelled in its own header only.
namespace toggle_command_detail {

inline constexpr std::string_view dbus_parts[] = {
    "gdbus call --session --dest ",
    dictation_daemon::bus_name,
    " --object-path ",
    dictation_daemon::object_path,
    " --method ",
    dictation_daemon::interface_name,
    ".",
    dictation_daemon::toggle,
};

consteval std::size_t dbus_length() {
  std::size_t n = 0;
  for (std::string_view part : dbus_parts)
    n += part.size();
  return n;
}

inline constexpr std::array<char, dbus_length()> dbus_text = [] {
  std::array<char, dbus_length()> text{};
  auto end = text.begin();
  for (std::string_view part : dbus_parts)
    end = std::copy(part.begin(), part.end(), end);
  return text;
}();

} // namespace toggle_command_detail

// The daemon's Toggle method called through the gdbus tool: one fixed text
// with single spaces and no quoting, composed at compile time from the
// daemon's names.
inline constexpr std::string_view dbus_toggle_command(toggle_command_detail::dbus_text.data(),
                                                      toggle_command_detail::dbus_text.size());

// The packaged form while the running daemon exposes its "Shortcut"
// property, the gdbus form otherwise (also when no daemon runs). Pure.
std::string build_toggle_command(bool daemon_has_shortcut_property);

// Whether a command found in the desktop's settings is one of the dictation
// toggle commands: either form above (trimmed of Unicode white space), a
// packaged command of another instance ("/drup/bin/vesk_{instance}.toggle"),
// or the older launcher "vesk-desktop --toggle" under any directory. Exact and
// case-sensitive; looks at nothing but the text. Pure.
bool is_toggle_command(std::string_view command);

} // namespace vesk
