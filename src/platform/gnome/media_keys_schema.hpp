// Names of GNOME's media-keys settings: the plugin's schema and the
// relocatable schema of one custom keybinding.
#pragma once

namespace vesk::media_keys {

inline constexpr const char* schema_id = "org.gnome.settings-daemon.plugins.media-keys";
// Type "as": the settings paths of every custom keybinding.
inline constexpr const char* custom_keybindings = "custom-keybindings";

} // namespace vesk::media_keys

namespace vesk::custom_keybinding {

inline constexpr const char* schema_id =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// All three of type "s".
inline constexpr const char* name = "name";
inline constexpr const char* command = "command";
inline constexpr const char* binding = "binding";

} // namespace vesk::custom_keybinding
