// The command line a dictation shortcut runs, and the rule that tells the
// program's own shortcut commands from everybody else's.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The packaged toggle program of the daemon's package.
inline constexpr std::string_view packaged_toggle_command = "/drup/bin/vesk.toggle";

// The daemon's Toggle method called through the gdbus tool: one fixed text
// with single spaces and no quoting.
inline constexpr std::string_view dbus_toggle_command =
    "gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
    "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle";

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
