// What the program says about itself: its id, its maker and where it lives.
// The AppStream metadata in data/ repeats the maker and the web address.
#pragma once

namespace vesk {

// The application id: the bus name of the running instance, the desktop
// entry's name and the icon of the windows and of About.
inline constexpr const char* application_id = "com.halvaren.Vesk.Config";

// The probes' applications: this, ".p" and the process id.
inline constexpr const char* probe_application_id_base = "com.halvaren.Vesk.Config.Probe";

inline constexpr const char* developer_name = "Halvaren";
inline constexpr const char* website = "https://halvaren.com/vesk";
// The project's new-issue form, opened by Report an Issue with its report
// template chosen; the report follows as one more query field.
inline constexpr const char* issue_address =
    "https://halvaren.com/vesk/issues/new?template=report.yml";
inline constexpr const char* copyright = "© 2025 Halvaren";

} // namespace vesk
