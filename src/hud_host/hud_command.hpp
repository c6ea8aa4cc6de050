// The HUD's command line for the session, the search for executables, and
// the host's millisecond settings.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// What the command is built from; `from_environment` reads VESK_HUD_BINARY
// (unset or non-UTF-8 counts as unset) and PATH (raw bytes).
struct HudCommandInputs {
  std::optional<std::string> hud_binary;
  std::optional<std::string> path;
  // The packaged launcher's usual place, accepted when PATH does not find it.
  std::string installed_drup = "/usr/bin/drup";

  static HudCommandInputs from_environment();
};

// The HUD command: VESK_HUD_BINARY, or "drup run vesk.hud", followed by
// "--host" and "layer-shell" (Wayland) or "x11" (X11 and unknown sessions).
// Fails with "VESK_HUD_BINARY is not executable: {value}" or
// "drup is not installed".
vesk::expected<std::vector<std::string>, std::string> build_hud_command(SessionKind kind,
                                                                        const HudCommandInputs& in);

// Whether `name` is an executable regular file: the name itself when it has a
// '/', else the first match along `path` (":"-separated, an empty entry
// meaning the current directory). Symbolic links are followed.
bool is_executable_on_path(std::string_view name, const std::optional<std::string>& path);

// The Wayland compositor's socket: an absolute WAYLAND_DISPLAY as it is,
// else joined to XDG_RUNTIME_DIR; nothing without either.
std::optional<std::string> resolve_wayland_socket(std::string_view wayland_display,
                                                  const std::optional<std::string>& runtime_dir);

// VESK_HUD_HOST_GRACE_MS: an optional '+' and decimal digits fitting 64 bits;
// anything else (unset, empty, blanks, a sign, a fraction, an overflow) gives
// the default of 3000 ms.
inline constexpr std::uint64_t default_grace_ms = 3000;
std::uint64_t parse_grace_ms(const char* value);

// A millisecond interval as a GLib timer takes it: beyond its 32-bit range it
// is clamped (a wrapped value would fire far too early).
unsigned int timer_interval_ms(std::uint64_t ms);

} // namespace vesk
