// The graphical session as the environment describes it: desktop family,
// display kind and the platform profile chosen from them.
#pragma once

#include "platform-core/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The session variables, copied once. Every field is absent when its variable
// is unset, not valid UTF-8 or blank; a present field holds the value exactly
// as read (untrimmed).
struct SessionEnvironment {
  std::optional<std::string> current_desktop; // XDG_CURRENT_DESKTOP
  std::optional<std::string> session_type;    // XDG_SESSION_TYPE
  std::optional<std::string> wayland_display; // WAYLAND_DISPLAY, only while its socket exists
  std::optional<std::string> display;         // DISPLAY
  std::optional<std::string> platform;        // VESK_PLATFORM

  bool operator==(const SessionEnvironment&) const = default;
};

enum class DesktopKind { Gnome, Xfce, Kde, Other };

// The desktop family. `other` is only meaningful for `Other`: the whole
// XDG_CURRENT_DESKTOP value trimmed of white space (empty when it is unset).
struct Desktop {
  DesktopKind kind = DesktopKind::Other;
  std::string other;

  static Desktop gnome() { return {DesktopKind::Gnome, {}}; }
  static Desktop xfce() { return {DesktopKind::Xfce, {}}; }
  static Desktop kde() { return {DesktopKind::Kde, {}}; }
  static Desktop named(std::string text) { return {DesktopKind::Other, std::move(text)}; }

  bool operator==(const Desktop&) const = default;
};

enum class SessionKind { Wayland, X11, Unknown };

enum class PlatformProfile { Gnome, Xfce, Kde, Generic };

// The lower-case name of a profile, as VESK_PLATFORM and messages spell it.
std::string_view profile_name(PlatformProfile profile);

// A VESK_PLATFORM value that names no profile, kept as read (untrimmed).
struct ProfileError {
  std::string value;

  bool operator==(const ProfileError&) const = default;
  // "VESK_PLATFORM=\"plasma\" names no profile (gnome, xfce, kde, generic)".
  std::string message() const;
};

struct SessionClass {
  Desktop desktop;
  SessionKind kind = SessionKind::Unknown;

  bool operator==(const SessionClass&) const = default;
};

// Reads XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP, XDG_SESSION_TYPE,
// WAYLAND_DISPLAY, DISPLAY and VESK_PLATFORM at the moment of the call, and
// drops WAYLAND_DISPLAY when its socket path cannot be stat'ed (a stale value
// from an earlier login). Any thread; never fails.
SessionEnvironment read_session_environment();

// Where a WAYLAND_DISPLAY value's socket lies: an absolute value is the path
// itself; a relative one is joined to `runtime_dir` (raw bytes, may be
// empty, which leaves the bare value); without a runtime directory there is
// no path.
std::optional<std::string> wayland_socket_path(std::string_view wayland_display,
                                               const std::optional<std::string>& runtime_dir);

// The desktop family of an XDG_CURRENT_DESKTOP value: the first ':'-separated
// entry that is, trimmed and ASCII case-insensitively, gnome, xfce or kde.
Desktop parse_current_desktop(std::string_view text);

// The desktop and the display kind: a (surviving) Wayland socket, else an X
// display, else XDG_SESSION_TYPE.
SessionClass classify_session(const SessionEnvironment& env);

// VESK_PLATFORM when present (success or error), else the profile for the
// desktop and display kind.
vesk::expected<PlatformProfile, ProfileError> select_profile(const SessionEnvironment& env);

// A profile name, trimmed and ASCII case-insensitive.
vesk::expected<PlatformProfile, ProfileError> parse_profile_name(std::string_view text);

std::string format_profile_error(const ProfileError& error);

} // namespace vesk
