// The dictation daemon's names on the session bus, shared by the HUD host
// (which registers with it) and the settings program (whose shortcut calls
// its Toggle and whose sound preview calls PreviewSounds).
#pragma once

namespace vesk::dictation_daemon {

inline constexpr const char* bus_name = "com.halvaren.Vesk.Dictation";
inline constexpr const char* object_path = "/com/halvaren/Vesk/Dictation";
inline constexpr const char* interface_name = "com.halvaren.Vesk.Dictation";

// Methods of the interface; only PreviewSounds takes an argument (the
// sound-set nick, "(s)").
inline constexpr const char* register_client = "RegisterClient";
inline constexpr const char* unregister_client = "UnregisterClient";
inline constexpr const char* toggle = "Toggle";
inline constexpr const char* preview_sounds = "PreviewSounds";

// Errors PreviewSounds answers with while the daemon cannot play a preview:
// it is dictating, or a preview is playing already.
inline constexpr const char* error_busy = "com.halvaren.Vesk.Dictation.Error.Busy";
inline constexpr const char* error_already_playing =
    "com.halvaren.Vesk.Dictation.Error.AlreadyPlaying";

} // namespace vesk::dictation_daemon
