// What the XFCE and KDE components read of the session: the directories,
// the input-method variables, and the processes of this user.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The two desktops whose dictation components the program runs itself.
enum class HostDesktop { Xfce, Kde };

// Taken once, when the platform is built, and never refreshed.
struct HostEnvironment {
  // The pieces of PATH split at every ":" as raw bytes; an empty piece
  // stands for the current directory. Empty when PATH is unset.
  std::vector<std::string> path_dirs;
  std::filesystem::path proc_dir = "/proc";
  std::filesystem::path home_dir;
  std::filesystem::path user_config_dir;
  std::vector<std::filesystem::path> system_config_dirs;
  // The user's data directory, then the system's, in lookup order.
  std::vector<std::filesystem::path> data_dirs;
  // GTK_IM_MODULE and XMODIFIERS when set to valid UTF-8 (empty included).
  std::map<std::string, std::string> im_variables;
  // Whether the program runs as root (its effective user id is 0): then the
  // commands that choose for the one user write the machine's own choice.
  bool as_root = false;
};

// Reads PATH, the input-method variables, the effective user and GLib's
// home, configuration and data directories now. Main thread (GLib caches
// the directories on first use).
HostEnvironment capture_input_method_environment();

// Whether the process of the process-table entry `entry` (/proc/<pid>)
// has ended and waits to be reaped: its "stat" gives the state Z or X. An
// entry without a readable "stat" has not. Blocking file read; any thread.
bool process_has_ended(const std::filesystem::path& entry);

// Whether a process named `name` (as the kernel reports it in "comm", at
// most 15 bytes) runs with this program's real user id as its owner; one
// that has ended but is not reaped yet does not run. Unreadable entries are
// skipped; an unreadable process directory means no process. Any thread.
bool find_user_process(const HostEnvironment& environment, const std::string& name);

// The whole file when it can be read and is valid UTF-8; else nothing.
std::optional<std::string> read_utf8_text(const std::filesystem::path& path);

} // namespace vesk
