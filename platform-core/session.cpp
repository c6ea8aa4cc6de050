// Session and profile detection from the process environment.
#include "platform-core/session.hpp"

#include "platform-core/text.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk {
namespace {

constexpr std::array<PlatformProfile, 4> all_profiles = {
    PlatformProfile::Gnome, PlatformProfile::Xfce, PlatformProfile::Kde, PlatformProfile::Generic};

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

// A variable as text: unset, non-UTF-8 and blank values count as absent.
std::optional<std::string> read_text_variable(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw)
    return std::nullopt;
  std::string_view value(raw);
  if (check_utf8(value) || is_blank(value))
    return std::nullopt;
  return std::string(value);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::string_view profile_name(PlatformProfile profile) {
  switch (profile) {
  case PlatformProfile::Gnome:
    return "gnome";
  case PlatformProfile::Xfce:
    return "xfce";
  case PlatformProfile::Kde:
    return "kde";
  case PlatformProfile::Generic:
    return "generic";
  }
  std::abort();
}

std::string ProfileError::message() const {
  return format_profile_error(*this);
}

std::optional<std::string> wayland_socket_path(std::string_view wayland_display,
                                               const std::optional<std::string>& runtime_dir) {
  if (wayland_display.starts_with('/'))
    return std::string(wayland_display);
  if (!runtime_dir)
    return std::nullopt;
  if (runtime_dir->empty())
    return std::string(wayland_display);
  std::string path = *runtime_dir;
  if (!path.ends_with('/'))
    path += '/';
  path += wayland_display;
  return path;
}

SessionEnvironment read_session_environment() {
  // XDG_RUNTIME_DIR is a path: any bytes, even empty, count as set.
  std::optional<std::string> runtime_dir;
  if (const char* raw = std::getenv("XDG_RUNTIME_DIR"))
    runtime_dir = raw;

  SessionEnvironment env;
  env.current_desktop = read_text_variable("XDG_CURRENT_DESKTOP");
  env.session_type = read_text_variable("XDG_SESSION_TYPE");
  env.wayland_display = read_text_variable("WAYLAND_DISPLAY");
  env.display = read_text_variable("DISPLAY");
  env.platform = read_text_variable("VESK_PLATFORM");

  // A relative value without a runtime directory cannot be located and is
  // kept untested; any socket path that does not stat drops the value.
  if (env.wayland_display) {
    if (auto path = wayland_socket_path(*env.wayland_display, runtime_dir);
        path && !path_exists(*path))
      env.wayland_display.reset();
  }
  return env;
}

Desktop parse_current_desktop(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(':', start);
    const std::string_view entry =
        trim_white_space(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (equals_ignore_ascii_case(entry, "gnome"))
      return Desktop::gnome();
    if (equals_ignore_ascii_case(entry, "xfce"))
      return Desktop::xfce();
    if (equals_ignore_ascii_case(entry, "kde"))
      return Desktop::kde();
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return Desktop::named(std::string(trim_white_space(text)));
}

SessionClass classify_session(const SessionEnvironment& env) {
  SessionKind kind = SessionKind::Unknown;
  if (env.wayland_display) {
    kind = SessionKind::Wayland;
  } else if (env.display) {
    kind = SessionKind::X11;
  } else if (env.session_type) {
    const std::string_view type = trim_white_space(*env.session_type);
    if (equals_ignore_ascii_case(type, "x11"))
      kind = SessionKind::X11;
    else if (equals_ignore_ascii_case(type, "wayland"))
      kind = SessionKind::Wayland;
  }
  return {parse_current_desktop(env.current_desktop.value_or("")), kind};
}

vesk::expected<PlatformProfile, ProfileError> select_profile(const SessionEnvironment& env) {
  if (env.platform)
    return parse_profile_name(*env.platform);
  const SessionClass session = classify_session(env);
  switch (session.desktop.kind) {
  case DesktopKind::Gnome:
    return PlatformProfile::Gnome;
  case DesktopKind::Xfce:
    return session.kind == SessionKind::Wayland ? PlatformProfile::Generic : PlatformProfile::Xfce;
  case DesktopKind::Kde:
    return session.kind == SessionKind::Wayland ? PlatformProfile::Kde : PlatformProfile::Generic;
  case DesktopKind::Other:
    return PlatformProfile::Generic;
  }
  std::abort();
}

vesk::expected<PlatformProfile, ProfileError> parse_profile_name(std::string_view text) {
  const std::string_view name = trim_white_space(text);
  for (PlatformProfile profile : all_profiles) {
    if (equals_ignore_ascii_case(name, profile_name(profile)))
      return profile;
  }
  return vesk::unexpected(ProfileError{std::string(text)});
}

std::string format_profile_error(const ProfileError& error) {
  std::string names;
  for (PlatformProfile profile : all_profiles) {
    if (!names.empty())
      names += ", ";
    names += profile_name(profile);
  }
  return fmt::format("VESK_PLATFORM={} names no profile ({})", quote_literal(error.value), names);
}

} // namespace vesk
