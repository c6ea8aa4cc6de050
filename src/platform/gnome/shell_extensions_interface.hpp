// Names of the GNOME Shell's extension service on the session bus.
#pragma once

namespace vesk::shell_extensions {

inline constexpr const char* bus_name = "org.gnome.Shell";
inline constexpr const char* object_path = "/org/gnome/Shell";
inline constexpr const char* interface_name = "org.gnome.Shell.Extensions";

// GetExtensionInfo (s) -> (a{sv}); EnableExtension (s) -> (b).
inline constexpr const char* get_extension_info = "GetExtensionInfo";
inline constexpr const char* enable_extension = "EnableExtension";

// Properties of the interface, read through org.freedesktop.DBus.Properties.
inline constexpr const char* user_extensions_enabled = "UserExtensionsEnabled"; // b
inline constexpr const char* shell_version = "ShellVersion";                    // s

// Keys of the extension info dictionary.
inline constexpr const char* info_type = "type";            // d, 1 for a system extension
inline constexpr const char* info_state = "state";          // d
inline constexpr const char* info_can_change = "canChange"; // b
inline constexpr const char* info_error = "error";          // s
inline constexpr const char* info_path = "path";            // s

inline constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
inline constexpr const char* properties_get = "Get";

// Every call waits at most this long and never starts the shell.
inline constexpr int call_timeout_ms = 2000;

} // namespace vesk::shell_extensions
