// KGlobalAccel's names on the session bus, and those of the program's own
// launchers in it, shared by the KDE shortcut port and the probes that put
// its entries back.
#pragma once

namespace vesk::kglobalaccel {

inline constexpr const char* bus_name = "org.kde.kglobalaccel";
inline constexpr const char* object_path = "/kglobalaccel";
inline constexpr const char* interface_name = "org.kde.KGlobalAccel";
// The one action of a launcher's component.
inline constexpr const char* launch_action = "_launch";
// The start of every launcher entry's file name, which is its component name.
inline constexpr const char* launcher_prefix = "com.halvaren.Vesk.Toggle-";

} // namespace vesk::kglobalaccel
