// The dictation daemon's names on the session bus, shared by the HUD host
// (which registers with it) and the settings program (whose shortcut calls
// its Toggle and whose sound preview calls PreviewSounds).
#pragma once

namespace vesk::dictation_daemon {

inline constexpr const char* bus_name = "com.halvaren.Vesk.Dictation";
inline constexpr const char* object_path = "/com/halvaren/Vesk/Dictation";
inline constexpr const char* interface_name = "com.halvaren.Vesk.Dictation";

// Methods of the interface; none takes arguments.
inline constexpr const char* register_client = "RegisterClient";
inline constexpr const char* unregister_client = "UnregisterClient";
inline constexpr const char* toggle = "Toggle";
inline constexpr const char* preview_sounds = "PreviewSounds";

} // namespace vesk::dictation_daemon
