// Names of the GNOME Shell's own settings that decide which extensions load.
#pragma once

namespace vesk::shell_settings {

inline constexpr const char* schema_id = "org.gnome.shell";
// Type "as": extension identifiers.
inline constexpr const char* enabled_extensions = "enabled-extensions";
inline constexpr const char* disabled_extensions = "disabled-extensions";
// Type "b".
inline constexpr const char* disable_user_extensions = "disable-user-extensions";

} // namespace vesk::shell_settings
