// The facts about the machine and the dictation daemon that the diagnostics
// report is written from, and the readers that gather them from files under
// a root directory, the session bus and the desktop's components.
//
// Every reader is best effort: what cannot be read becomes a default text
// ("unknown") or an absent value, never an error. They block (files, one
// bus call of at most 1000 ms), so they run on worker threads only; texts
// from outside are stored as read and redacted only by the report.
#pragma once

#include "platform/desktop_ports.hpp"
#include "platform/gnome/gnome_components.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct OsFacts {
  std::string name;                         // os-release's PRETTY_NAME, or "unknown"
  std::string kernel;                       // the kernel release, or "unknown"
  std::string session;                      // "{desktop}, {session type}"
  std::optional<std::string> shell_version; // GNOME Shell's, when known

  bool operator==(const OsFacts&) const = default;
};

// Finished texts.
struct MachineFacts {
  std::string cpu;               // "{model}, {n} threads, {flags}"
  std::string memory;            // "{size} RAM, {size} swap"
  std::vector<std::string> gpus; // read_gpu_devices

  bool operator==(const MachineFacts&) const = default;
};

struct ProcessFacts {
  std::uint32_t pid = 0;
  std::uint64_t resident_bytes = 0; // VmRSS
  std::uint64_t peak_bytes = 0;     // VmHWM

  bool operator==(const ProcessFacts&) const = default;
};

// The microphone levels of the daemon's last dictation, in whole decibels.
struct InputLevels {
  enum class Kind {
    Absent,   // a level property is missing or no double
    Unusable, // a level is infinite or not a number
    Measured,
  };
  Kind kind = Kind::Absent;
  // Measured only.
  std::int32_t offset_dbfs = 0;
  std::int32_t noise_floor_dbfs = 0;
  std::optional<std::int32_t> speech_dbfs; // none: no speech heard
  std::optional<std::int32_t> snr_db;

  static InputLevels absent() { return {}; }
  static InputLevels unusable() { return {Kind::Unusable}; }
  static InputLevels measured(std::int32_t offset, std::int32_t floor,
                              std::optional<std::int32_t> speech, std::optional<std::int32_t> snr) {
    return {Kind::Measured, offset, floor, speech, snr};
  }
  bool operator==(const InputLevels&) const = default;
};

struct LastErrorFacts {
  std::string message;
  std::string detail; // empty when the daemon gave none
  std::string time;   // local "%Y-%m-%d %H:%M:%S"; empty when it cannot be made

  bool operator==(const LastErrorFacts&) const = default;
};

struct DaemonProperties {
  std::optional<std::uint64_t> audio_dropped_not_active;
  InputLevels input_levels;
  std::optional<LastErrorFacts> last_error;

  bool operator==(const DaemonProperties&) const = default;
};

struct DesktopComponentState {
  DesktopComponentKind kind = DesktopComponentKind::StatusSurface;
  DesktopComponentStatus status;
  // What keeps setting it up from succeeding on this machine (the port's
  // set_up_obstacle), where the set-up cannot help and the user must do
  // something else; none where it can succeed.
  std::optional<SetUpObstacle> obstacle;

  bool operator==(const DesktopComponentState&) const = default;
};

// The desktop component that shows dictation: on GNOME the shell and its
// extension (and no components), elsewhere the platform's components.
struct ExtensionState {
  std::vector<DesktopComponentState> components;
  std::optional<std::string> shell_version;
  std::optional<ExtensionReport> extension;

  bool operator==(const ExtensionState&) const = default;
};

struct SystemFacts {
  OsFacts os;
  MachineFacts machine;
  std::optional<ProcessFacts> daemon_process;        // the "vesk" package's, highest peak
  std::optional<DaemonProperties> daemon_properties; // none: no bus or the call failed
  ExtensionState extension;

  bool operator==(const SystemFacts&) const = default;
};

// The package whose processes are the dictation daemon's.
inline constexpr std::string_view daemon_package = "vesk";

// The longest the daemon's properties are waited for.
inline constexpr std::chrono::milliseconds daemon_properties_timeout{1000};

// The operating system from `root`'s etc/os-release (or usr/lib/os-release
// when that cannot be read) and proc/sys/kernel/osrelease, and the session
// from XDG_CURRENT_DESKTOP and XDG_SESSION_TYPE as they are now (unset,
// empty or non-UTF-8 give "unknown" and "unknown session").
OsFacts read_os_facts(std::optional<std::string> shell_version,
                      const std::filesystem::path& root = "/");

// The CPU from proc/cpuinfo, the memory from proc/meminfo and the graphics
// adapters from sys/bus/pci/devices, all under `root`.
MachineFacts read_machine_facts(const std::filesystem::path& root = "/");

// Of the processes under `root`'s proc whose command line holds
// "/drup/{package}/", the one with the highest peak memory (the later one
// in directory order on a tie). None when /proc cannot be listed or no
// process with readable memory figures matches.
std::optional<ProcessFacts> find_package_processes(std::string_view package,
                                                   const std::filesystem::path& root = "/");

// The daemon's properties through GetAll on the session bus (at most
// 1000 ms). None without a session bus, when the call fails or when the
// reply is not a single dictionary.
std::optional<DaemonProperties> read_daemon_properties();
// The same on `bus`; none when `bus` is null.
std::optional<DaemonProperties> read_daemon_properties(GDBusConnection* bus);

// The status of each of `port`'s components, asked without waiting, and
// whether its set-up can succeed here: each status task runs on a main
// context of its own until it first suspends; a task that has not finished
// by then is destroyed and its component counts as NotInstalled. For a
// worker thread: the port must belong to the calling thread.
std::vector<DesktopComponentState> read_component_states(DesktopComponents& port);

// Everything but the extension state, which comes from the thread's
// platform (see collect_system_facts): the OS facts with the extension
// state's shell version, the machine, the daemon's process and properties.
SystemFacts assemble_system_facts(ExtensionState extension,
                                  const std::filesystem::path& root = "/");

} // namespace vesk
