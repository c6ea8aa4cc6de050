// Names of the GNOME Shell's extension service on the session bus, the
// states it reports and what they mean for the dictation's extension.
#pragma once

#include <cstdint>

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

// The "state" of an extension info: a double, truncated to an integer. The
// shell may report a value without a name here; it is kept as it came.
enum class ExtensionState : std::int64_t {
  Active = 1,
  Inactive = 2,
  Error = 3,
  OutOfDate = 4,
  Downloading = 5,
  Initialized = 6,
  Deactivating = 7,
  Activating = 8,
  Uninstalled = 99,
};

// The shell's verdict on an extension it knows, from its state, whether it
// may change and whether user extensions are on.
enum class ShellVerdict {
  Running,           // active, or about to be
  CanStart,          // stopped, and the shell lets it start
  UserExtensionsOff, // stopped, and the shell runs no user extensions
  Failed,            // an error, or a state that means no running extension
  OutOfDate,         // made for another version of the shell
  MayNotChange,      // stopped, and the shell does not let it change
};

inline constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
inline constexpr const char* properties_get = "Get";

// Every call waits at most this long and never starts the shell.
inline constexpr int call_timeout_ms = 2000;

} // namespace vesk::shell_extensions
