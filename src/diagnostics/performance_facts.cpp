// The clock, power and pressure readers, and the clock measurement.
#include "diagnostics/performance_facts.hpp"

#include "async/async.hpp"
#include "diagnostics/fact_files.hpp"
#include "platform-core/text.hpp"

#include <sched.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// How long a class is loaded, and how often its clock is sampled meanwhile.
constexpr auto measure_time = 300ms;
// Each pass of the measuring loop sleeps at least this long, so 300 ms hold at most 15 samples.
constexpr auto sample_interval = 20ms;

std::optional<std::uint64_t> read_khz(const std::filesystem::path& path) {
  const std::optional<std::string> text = read_trimmed_file(path);
  if (!text)
    return std::nullopt;
  return parse_decimal<std::uint64_t>(*text);
}

// Where the spinning's result goes, so that the loop is really run.
std::atomic<std::uint64_t> spin_sink{0};

} // namespace

// Also serves as the filter for the directory's other entries: "cpu12" gives 12, while "cpufreq"
// is dropped because "freq" is no number. A CPU that lacks one of the three frequencies is left
// out whole.
std::optional<CpuFrequencyLimits> read_cpu_frequency_limits(const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  if (check_utf8(name) || !name.starts_with("cpu"))
    return std::nullopt;
  const std::optional<std::uint32_t> cpu = parse_decimal<std::uint32_t>(name.substr(3));
  if (!cpu)
    return std::nullopt;
  const std::filesystem::path cpufreq = entry / "cpufreq";
  const std::optional<std::uint64_t> max = read_khz(cpufreq / "cpuinfo_max_freq");
  const std::optional<std::uint64_t> policy_max = read_khz(cpufreq / "scaling_max_freq");
  const std::optional<std::uint64_t> policy_min = read_khz(cpufreq / "scaling_min_freq");
  if (!max || !policy_max || !policy_min)
    return std::nullopt;
  return CpuFrequencyLimits{*cpu, *max, *policy_max, *policy_min};
}

std::vector<CpuClass> list_cpu_classes(const std::filesystem::path& cpu_dir) {
  std::vector<CpuFrequencyLimits> cpus;
  if (const auto entries = list_directory(cpu_dir)) {
    for (const std::filesystem::path& entry : *entries) {
      if (std::optional<CpuFrequencyLimits> limits = read_cpu_frequency_limits(entry))
        cpus.push_back(*limits);
    }
  }
  // The directory promises no order; sorting makes it repeatable which CPU comes first in a class
  // and so stands for it.
  std::sort(cpus.begin(), cpus.end());
  std::vector<CpuClass> classes;
  for (const CpuFrequencyLimits& limits : cpus) {
    // CPUs with the same hardware maximum form one class: eight at 5,000,000 kHz and four at
    // 3,800,000 kHz give two classes, with 8 and 4 as their counts.
    auto same = std::find_if(classes.begin(), classes.end(),
                             [&](const CpuClass& c) { return c.max_khz == limits.max_khz; });
    if (same != classes.end()) {
      ++same->cores;
      continue;
    }
    // The policy limits and the CPU to be measured come from the first CPU of the class; later
    // ones only raise the count.
    classes.push_back({std::nullopt, 1, limits.max_khz, limits.policy_max_khz,
                       limits.policy_min_khz, limits.cpu});
  }
  std::stable_sort(classes.begin(), classes.end(),
                   [](const CpuClass& a, const CpuClass& b) { return a.max_khz > b.max_khz; });
  return classes;
}

void spin_cpu_until_stopped(const std::atomic<bool>& stop, std::atomic<std::uint32_t>& current_cpu,
                            std::uint32_t cpu) {
  // The fixed-size set can name only CPU numbers below CPU_SETSIZE.
  if (cpu >= CPU_SETSIZE)
    return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // Unpinned, the load still raises some core's clock; the samples follow
  // the CPU the thread reports, so a refused pin only blurs the class.
  (void)sched_setaffinity(0, sizeof set, &set);
  std::uint64_t state = 1;
  std::uint32_t counter = 1;
  while (!stop.load(std::memory_order_relaxed)) {
    // Asks for the current CPU once in 4,096 rounds, so that the loop stays nearly pure
    // arithmetic. The counter may wrap to 0, which is itself a multiple of 4,096, so the rhythm
    // holds.
    if ((counter & 0xfff) == 0) {
      const int now = sched_getcpu();
      if (now >= 0)
        current_cpu.store(static_cast<std::uint32_t>(now), std::memory_order_relaxed);
    }
    // Each round needs the result of the one before, and unsigned arithmetic wraps by definition,
    // so the loop can run for any length of time.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    ++counter;
  }
  spin_sink.store(state, std::memory_order_relaxed);
}

// The thread's lambda holds its own share of the cells, so they live until both the thread and the
// measuring side have let go. A thread the system refuses to create gives none instead of an
// exception.
std::optional<std::thread> start_load_thread(std::shared_ptr<LoadThreadCells> cells,
                                             std::uint32_t cpu) {
  try {
    return std::thread([cells = std::move(cells), cpu] {
      spin_cpu_until_stopped(cells->stop, cells->current_cpu, cpu);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> measure_cpu_clock(std::uint32_t cpu,
                                               const std::filesystem::path& cpu_dir,
                                               const LoadThreadStarter& start,
                                               const CancellationToken& token) {
  auto cells = std::make_shared<LoadThreadCells>();
  // Stored before the thread starts, so that the first samples have a CPU to read even if the
  // thread has not reported one yet.
  cells->current_cpu.store(cpu, std::memory_order_relaxed);
  std::optional<std::thread> load = start(cells, cpu);
  // Without load the clock says nothing about what the core reaches.
  if (!load)
    return std::nullopt;
  std::optional<std::uint64_t> highest;
  const auto begin = std::chrono::steady_clock::now();
  // The token is looked at once per sample, so a cancelled run ends after about one interval and
  // still returns the highest clock seen until then.
  while (std::chrono::steady_clock::now() - begin < measure_time && !token.is_cancelled()) {
    // Sleeping comes before the first reading, which gives the clock time to rise under the load.
    std::this_thread::sleep_for(sample_interval);
    // The file is chosen afresh for each sample: once the thread reports CPU 5, cpu5's clock is
    // read, whichever CPU was asked for.
    const std::uint32_t now = cells->current_cpu.load(std::memory_order_relaxed);
    const std::optional<std::uint64_t> sample =
        read_khz(cpu_dir / fmt::format("cpu{}", now) / "cpufreq" / "scaling_cur_freq");
    if (sample && (!highest || *sample > *highest))
      highest = sample;
  }
  // Has to come before the join, which would otherwise wait for ever on the spinning loop. Relaxed
  // order is enough, as the flag announces no other data.
  cells->stop.store(true, std::memory_order_relaxed);
  // A starter may hand back an empty thread object, on which join would throw.
  if (load->joinable())
    load->join();
  return highest;
}

PowerFacts read_power_state(const std::filesystem::path& sys_root) {
  PowerFacts power;
  std::vector<std::filesystem::path> supplies = list_directory(sys_root / "class" / "power_supply")
                                                    .value_or(std::vector<std::filesystem::path>{});
  // Makes the choice of the first battery independent of the directory's order.
  std::sort(supplies.begin(), supplies.end());
  for (const std::filesystem::path& supply : supplies) {
    const std::optional<std::string> type = read_value_file(supply / "type");
    if (type == "Mains") {
      const bool online = read_trimmed_file(supply / "online") == "1";
      // One connected supply is enough: offline then online gives false, then true. Without a
      // mains supply the value stays none, which is different from false.
      power.on_mains = power.on_mains.value_or(false) || online;
    } else if (type == "Battery" && !power.battery_status) {
      // A battery whose status is missing or blank leaves the field none, so the next battery gets
      // its turn.
      power.battery_status = read_value_file(supply / "status");
    }
  }
  power.platform_profile = read_value_file(sys_root / "firmware" / "acpi" / "platform_profile");
  return power;
}

// The result is in hundredths, which keeps two decimals without floating point: "avg10=1.5" gives
// 150. Only the first line that begins with `kind` counts, even when it holds no usable figure.
std::optional<std::uint32_t> parse_avg10(std::string_view text, std::string_view kind) {
  for (std::string_view line : split_lines(text)) {
    if (!line.starts_with(kind))
      continue;
    constexpr std::string_view key = "avg10=";
    for (std::string_view word : split_white_space(line)) {
      if (word.size() < key.size() || !word.starts_with(key))
        continue;
      const std::string_view figure = word.substr(key.size());
      const std::size_t dot = figure.find('.');
      const std::optional<std::uint32_t> whole =
          parse_decimal<std::uint32_t>(figure.substr(0, dot));
      std::string fraction(dot == std::string_view::npos ? "0" : figure.substr(dot + 1));
      // Pads on the right, so that "5" means 50 hundredths and not 5; digits after the second are
      // cut off, so "12.349" gives 1234.
      if (fraction.size() < 2)
        fraction.append(2 - fraction.size(), '0');
      const std::optional<std::uint32_t> hundredths =
          parse_decimal<std::uint32_t>(std::string_view(fraction).substr(0, 2));
      if (!whole || !hundredths)
        return std::nullopt;
      // Computed in 64 bits, so that a large whole part cannot wrap before the range check below.
      const std::uint64_t value = std::uint64_t{*whole} * 100 + *hundredths;
      if (value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
      return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// All three figures or none: one unreadable or malformed file discards the others, so a caller
// never sees a default in place of a reading.
std::optional<PressureFacts> read_pressure(const std::filesystem::path& pressure_dir) {
  const auto figure = [&](const char* file, std::string_view kind) -> std::optional<std::uint32_t> {
    const std::optional<std::string> text = read_text_file(pressure_dir / file);
    if (!text)
      return std::nullopt;
    return parse_avg10(*text, kind);
  };
  PressureFacts pressure;
  const std::optional<std::uint32_t> cpu = figure("cpu", "some");
  if (!cpu)
    return std::nullopt;
  pressure.cpu_some = *cpu;
  const std::optional<std::uint32_t> memory = figure("memory", "some");
  if (!memory)
    return std::nullopt;
  pressure.memory_some = *memory;
  const std::optional<std::uint32_t> io = figure("io", "full");
  if (!io)
    return std::nullopt;
  pressure.io_full = *io;
  return pressure;
}

// Cancelling cuts short only the clock measurements: classes not yet reached keep no measured
// clock, while power and pressure are still read.
PerformanceFacts collect_performance_facts(const std::filesystem::path& root,
                                           const CancellationToken& token) {
  const std::filesystem::path cpu_dir = root / "sys" / "devices" / "system" / "cpu";
  PerformanceFacts facts;
  facts.cpu_classes = list_cpu_classes(cpu_dir);
  // One class at a time, so that at most one core is loaded at once.
  for (CpuClass& cpu_class : facts.cpu_classes) {
    if (token.is_cancelled())
      break;
    cpu_class.measured_khz = measure_cpu_clock(cpu_class.cpu, cpu_dir, start_load_thread, token);
  }
  facts.power = read_power_state(root / "sys");
  facts.pressure = read_pressure(root / "proc" / "pressure");
  return facts;
}

Task<std::optional<PerformanceFacts>>
collect_performance_facts_in_thread(std::filesystem::path root) {
  // The job owns the path, as it runs on another thread and cannot lean on the caller's copy.
  auto job = [root = std::move(root)](const CancellationToken& token) {
    return collect_performance_facts(root, token);
  };
  auto result = co_await run_in_thread(std::move(job));
  // A job that gave no result becomes none, and the reason is dropped.
  if (!result)
    co_return std::nullopt;
  co_return std::move(*result);
}

} // namespace vesk
