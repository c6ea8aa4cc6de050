// Whether the machine can run dictation at full speed: the clock each class
// of CPU core reaches under load against what it may reach, the power source
// and firmware profile, and how much the system stalls. Frequencies are in
// kHz, the unit of the kernel's cpufreq files.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk {

// The CPUs that share one maximum frequency.
struct CpuClass {
  std::optional<std::uint64_t> measured_khz; // highest sample under load; none: no sample
  std::uint64_t cores = 0;
  std::uint64_t max_khz = 0;        // cpuinfo_max_freq, the class key
  std::uint64_t policy_max_khz = 0; // scaling_max_freq of the representative CPU
  std::uint64_t policy_min_khz = 0; // scaling_min_freq of the representative CPU
  std::uint32_t cpu = 0;            // the representative: the class's lowest CPU

  bool operator==(const CpuClass&) const = default;
};

// One CPU's limits, ordered by these fields in this order.
struct CpuFrequencyLimits {
  std::uint32_t cpu = 0;
  std::uint64_t max_khz = 0;
  std::uint64_t policy_max_khz = 0;
  std::uint64_t policy_min_khz = 0;

  auto operator<=>(const CpuFrequencyLimits&) const = default;
};

struct PowerFacts {
  std::optional<std::string> platform_profile;
  std::optional<std::string> battery_status; // the first battery's that has one
  std::optional<bool> on_mains;              // none: no mains supply at all

  bool operator==(const PowerFacts&) const = default;
};

// avg10 figures in hundredths of a percent (12.34 % is 1234).
struct PressureFacts {
  std::uint32_t cpu_some = 0;
  std::uint32_t memory_some = 0;
  std::uint32_t io_full = 0;

  bool operator==(const PressureFacts&) const = default;
};

struct PerformanceFacts {
  std::vector<CpuClass> cpu_classes; // highest max_khz first
  PowerFacts power;
  std::optional<PressureFacts> pressure; // none unless all three files were read

  bool operator==(const PerformanceFacts&) const = default;
};

inline constexpr const char* cpu_sysfs_dir = "/sys/devices/system/cpu";

// The CPU classes of `cpu_dir` (the sysfs cpu directory), highest maximum
// first, unmeasured. CPUs without all three limits are left out; an
// unreadable directory gives none.
std::vector<CpuClass> list_cpu_classes(const std::filesystem::path& cpu_dir = cpu_sysfs_dir);

// The limits of one "cpu{n}" entry of the cpu directory; none for other
// entries (cpufreq, cpuidle) and when a limit is missing or no number.
std::optional<CpuFrequencyLimits> read_cpu_frequency_limits(const std::filesystem::path& entry);

// What the sampler and the load thread share: the stop flag the sampler
// sets and the CPU the load thread last found itself on. Both are read and
// written relaxed: each has one writer and nothing else hangs on them.
struct LoadThreadCells {
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> current_cpu{0};
};

// The load thread's body: pins the calling thread to `cpu` and spins until
// `stop` is set, storing the CPU it runs on into `current_cpu` every 4096
// rounds. A CPU of 1024 or more does not fit the affinity set: it returns
// at once, without pinning or load.
void spin_cpu_until_stopped(const std::atomic<bool>& stop, std::atomic<std::uint32_t>& current_cpu,
                            std::uint32_t cpu);

// Starts a load thread for `cpu` over `cells`; none when no thread can be
// made. The thread must end soon after `cells->stop` is set.
using LoadThreadStarter = std::function<std::optional<std::thread>(
    std::shared_ptr<LoadThreadCells> cells, std::uint32_t cpu)>;

// An unnamed thread with the default stack running spin_cpu_until_stopped;
// none when the system refuses a thread.
std::optional<std::thread> start_load_thread(std::shared_ptr<LoadThreadCells> cells,
                                             std::uint32_t cpu);

// Loads `cpu` with a pinned spinning thread for about 300 ms and gives the
// highest scaling_cur_freq read meanwhile, every 20 ms, of the CPU the
// thread last reported running on. None when no sample could be read, or
// when the load thread could not be started (no clock is read unloaded).
// A cancelled `token` ends the sampling at its next sample. Blocks about
// 300 ms: for a worker thread.
std::optional<std::uint64_t>
measure_cpu_clock(std::uint32_t cpu, const std::filesystem::path& cpu_dir = cpu_sysfs_dir,
                  const LoadThreadStarter& start = start_load_thread,
                  const CancellationToken& token = CancellationToken());

// The power supplies under `sys_root`/class/power_supply, in name order, and
// `sys_root`/firmware/acpi/platform_profile.
PowerFacts read_power_state(const std::filesystem::path& sys_root = "/sys");

// The cpu "some", memory "some" and io "full" figures of `pressure_dir`;
// none when a file cannot be read or has no figure.
std::optional<PressureFacts>
read_pressure(const std::filesystem::path& pressure_dir = "/proc/pressure");

// The avg10 figure of the first line of `text` that begins with `kind`
// ("some" or "full"). Pure.
std::optional<std::uint32_t> parse_avg10(std::string_view text, std::string_view kind);

// Everything above under `root`, measuring each class in turn (about 300 ms
// per class). Once `token` is cancelled no further core is loaded (the
// value is then of no use to anyone). Blocking: for a worker thread.
PerformanceFacts collect_performance_facts(const std::filesystem::path& root = "/",
                                           const CancellationToken& token = CancellationToken());

// collect_performance_facts on a worker thread, awaited on the main context;
// none when the job ended without a value. Destroying the awaiting task
// cancels the job's token, so that it stops loading cores.
Task<std::optional<PerformanceFacts>>
collect_performance_facts_in_thread(std::filesystem::path root = "/");

} // namespace vesk
