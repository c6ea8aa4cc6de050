// CPU classes, the clock measurement with its pinned load thread, power
// supplies and pressure stalls, over fixture trees.
#include "async/async.hpp"
#include "diagnostics/performance_facts.hpp"
#include "test_support.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

void lay_cpu(const std::filesystem::path& cpu_dir, const std::string& name,
             std::optional<std::string> max, std::optional<std::string> policy_max,
             std::optional<std::string> policy_min) {
  const std::filesystem::path dir = cpu_dir / name / "cpufreq";
  std::filesystem::create_directories(dir);
  if (max)
    test::write_file(dir / "cpuinfo_max_freq", *max + "\n");
  if (policy_max)
    test::write_file(dir / "scaling_max_freq", *policy_max + "\n");
  if (policy_min)
    test::write_file(dir / "scaling_min_freq", *policy_min + "\n");
}

TEST(CpuClasses, GroupsCpusByMaximumHighestFirst) {
  test::TempDir dir;
  // A hybrid machine: 4 fast cores, 8 efficient ones, laid out of order.
  for (int cpu : {11, 4, 0, 10, 3, 5, 1, 6, 2, 7, 8, 9})
    lay_cpu(dir.path(), "cpu" + std::to_string(cpu), cpu < 4 ? "4800000" : "3600000",
            cpu == 4 ? "3000000" : (cpu < 4 ? "4800000" : "3600000"),
            cpu == 4 ? "800000" : "400000");
  lay_cpu(dir.path(), "cpu12", "3600000", "3600000", std::nullopt); // no scaling_min_freq
  lay_cpu(dir.path(), "cpu+13", "2000000", "+2000000", "400000");
  lay_cpu(dir.path(), "cpufreq", "1", "1", "1");
  lay_cpu(dir.path(), "cpuidle", "1", "1", "1");
  lay_cpu(dir.path(), "cpu14", "fast", "1", "1");
  test::write_file(dir / "online", "0-13\n");

  EXPECT_EQ(list_cpu_classes(dir.path()), (std::vector<CpuClass>{
                                              {std::nullopt, 4, 4800000, 4800000, 400000, 0},
                                              {std::nullopt, 8, 3600000, 3000000, 800000, 4},
                                              {std::nullopt, 1, 2000000, 2000000, 400000, 13},
                                          }));
  EXPECT_TRUE(list_cpu_classes(dir / "missing").empty());
}

TEST(CpuClasses, ReadsOnlyCpuEntriesWithAllThreeLimits) {
  test::TempDir dir;
  lay_cpu(dir.path(), "cpu7", " +3600000 ", "3600000", "400000");
  lay_cpu(dir.path(), "cpu", "1", "1", "1");
  lay_cpu(dir.path(), "cpu7x", "1", "1", "1");
  lay_cpu(dir.path(), "cpu4294967296", "1", "1", "1");
  lay_cpu(dir.path(), "cpu8", "1", "1", "-1");
  EXPECT_EQ(read_cpu_frequency_limits(dir / "cpu7"),
            (CpuFrequencyLimits{7, 3600000, 3600000, 400000}));
  for (const char* entry : {"cpu", "cpu7x", "cpu4294967296", "cpu8", "cpu9"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(read_cpu_frequency_limits(dir / entry), std::nullopt);
  }
}

// The lowest CPU this process may run on: the one the tests pin to.
std::optional<std::uint32_t> first_allowed_cpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return std::nullopt;
  for (std::uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set))
      return cpu;
  }
  return std::nullopt;
}

// Tells when a file is opened (inotify queues the open as it happens): a
// measurement's sample read shows there at once.
class OpenWatch {
public:
  explicit OpenWatch(const std::filesystem::path& file)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0) << file;
  }
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The opens queued since the last look, without waiting.
  int opens() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        count += (event->mask & IN_OPEN) ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    return count;
  }
  // Waits for an open, at most 20 s; whether one came.
  bool wait_open() {
    pollfd readable{fd_, POLLIN, 0};
    return poll(&readable, 1, 20000) == 1 && opens() > 0;
  }

private:
  int fd_;
};

// Every CPU of the machine gets its own current clock: (n + 1) × 1000 kHz.
void lay_current_clocks(const std::filesystem::path& cpu_dir) {
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned cpu = 0; cpu < count; ++cpu)
    test::write_file(cpu_dir / ("cpu" + std::to_string(cpu)) / "cpufreq/scaling_cur_freq",
                     std::to_string((cpu + 1) * 1000) + "\n");
}

TEST(ClockMeasurement, SamplesTheCpuTheLoadThreadIsPinnedTo) {
  const std::optional<std::uint32_t> cpu = first_allowed_cpu();
  ASSERT_TRUE(cpu.has_value());
  test::TempDir dir;
  lay_current_clocks(dir.path());
  // A thread that ran anywhere else would have read another CPU's clock,
  // and every other clock is higher.
  // Measured on a worker, so that a measurement that does not stop fails at
  // the wait's deadline instead of hanging the program.
  const std::uint32_t pinned = *cpu;
  const std::filesystem::path root = dir.path();
  const auto begin = std::chrono::steady_clock::now();
  const auto measured =
      test::block_on(run_in_thread([pinned, root] { return measure_cpu_clock(pinned, root); }));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(measured.has_value());
  ASSERT_TRUE(measured->has_value());
  EXPECT_EQ(**measured, (*cpu + 1) * 1000);
  // 300 ms of sampling, never less however loaded the machine.
  EXPECT_GE(elapsed, 300ms);
}

TEST(ClockMeasurement, LoadThreadReportsTheCpuItIsPinnedTo) {
  const std::optional<std::uint32_t> cpu = first_allowed_cpu();
  ASSERT_TRUE(cpu.has_value());
  LoadThreadCells cells;
  cells.current_cpu = 999;
  std::thread load([&] { spin_cpu_until_stopped(cells.stop, cells.current_cpu, *cpu); });
  EXPECT_TRUE(test::iterate_until([&] { return cells.current_cpu.load() == *cpu; }));
  // Pinned, it stays there: that one CPU is all it may run on.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(pthread_getaffinity_np(load.native_handle(), sizeof allowed, &allowed), 0);
  EXPECT_EQ(CPU_COUNT(&allowed), 1);
  EXPECT_TRUE(CPU_ISSET(*cpu, &allowed));
  EXPECT_EQ(cells.current_cpu.load(), *cpu);
  cells.stop = true;
  load.join();
}

TEST(ClockMeasurement, ACpuBeyondTheAffinitySetEndsAtOnce) {
  LoadThreadCells cells;
  cells.current_cpu = 7;
  std::atomic<bool> returned{false};
  std::thread load([&] {
    spin_cpu_until_stopped(cells.stop, cells.current_cpu, 1024);
    returned = true;
  });
  EXPECT_TRUE(test::iterate_until([&] { return returned.load(); }))
      << "the load thread spun without being pinned";
  EXPECT_EQ(cells.current_cpu.load(), 7u);
  cells.stop = true;
  load.join();
}

// A load thread that only waits for the stop; given a move, it first moves
// the current-CPU cell to `moved_to`, as the scheduler would, once the
// measurement has read `first_sample` (so that it moves while measured).
LoadThreadStarter
idle_starter(std::optional<std::uint32_t> moved_to = std::nullopt,
             const std::filesystem::path& first_sample = std::filesystem::path()) {
  return [moved_to, first_sample](std::shared_ptr<LoadThreadCells> cells, std::uint32_t) {
    // Watched before the measurement begins.
    std::shared_ptr<OpenWatch> read =
        moved_to ? std::make_shared<OpenWatch>(first_sample) : nullptr;
    return std::optional<std::thread>(std::thread([cells, moved_to, read] {
      if (moved_to) {
        EXPECT_TRUE(read->wait_open()) << "the measurement never read its first sample";
        cells->current_cpu = *moved_to;
      }
      // Polled: the measurement sets the flag without telling anyone.
      while (!cells->stop)
        std::this_thread::sleep_for(1ms);
    }));
  };
}

TEST(ClockMeasurement, FollowsTheLoadThreadToAnotherCpu) {
  test::TempDir dir;
  test::write_file(dir / "cpu0/cpufreq/scaling_cur_freq", "1000\n");
  test::write_file(dir / "cpu3/cpufreq/scaling_cur_freq", "+5000\n");
  EXPECT_EQ(
      measure_cpu_clock(0, dir.path(), idle_starter(3, dir / "cpu0/cpufreq/scaling_cur_freq")),
      5000u);
}

TEST(ClockMeasurement, WithoutASampleOrALoadThreadThereIsNoClock) {
  test::TempDir dir;
  test::write_file(dir / "cpu1/cpufreq/scaling_cur_freq", "not a number\n");
  test::write_file(dir / "cpu2/cpufreq/scaling_cur_freq", "2000\n");
  EXPECT_EQ(measure_cpu_clock(0, dir.path(), idle_starter(std::nullopt)), std::nullopt);
  EXPECT_EQ(measure_cpu_clock(1, dir.path(), idle_starter(std::nullopt)), std::nullopt);

  const LoadThreadStarter refused = [](std::shared_ptr<LoadThreadCells>, std::uint32_t) {
    return std::optional<std::thread>();
  };
  // It ends at once: without a load thread, not one sample is read.
  OpenWatch samples(dir / "cpu2/cpufreq/scaling_cur_freq");
  EXPECT_EQ(measure_cpu_clock(2, dir.path(), refused), std::nullopt);
  EXPECT_EQ(samples.opens(), 0);
}

struct Supply {
  const char* name;
  std::optional<const char*> type;
  std::optional<const char*> online;
  std::optional<const char*> status;
};

struct PowerCase {
  const char* what;
  std::vector<Supply> supplies;
  std::optional<const char*> profile;
  PowerFacts expected;
};

TEST(PowerState, ReadsSuppliesInNameOrderAndTheProfile) {
  const PowerCase cases[] = {
      {"first mains offline, second online",
       {{"AC0", "Mains", "0", std::nullopt}, {"AC1", "Mains", "1", std::nullopt}},
       std::nullopt,
       {std::nullopt, std::nullopt, true}},
      {"online, then offline",
       {{"ADP1", "Mains", "1\n", std::nullopt}, {"ADP2", "Mains", "0", std::nullopt}},
       std::nullopt,
       {std::nullopt, std::nullopt, true}},
      {"mains offline",
       {{"AC", "Mains", "0", std::nullopt}},
       "balanced\n",
       {"balanced", std::nullopt, false}},
      {"a laptop without mains supply: BAT0 before BAT1",
       {{"BAT1", "Battery", std::nullopt, "Charging"},
        {"BAT0", "Battery", std::nullopt, "Discharging\n"}},
       "low-power\n",
       {"low-power", "Discharging", std::nullopt}},
      {"BAT0 without a status, BAT1's",
       {{"BAT0", "Battery", std::nullopt, std::nullopt}, {"BAT1", "Battery", std::nullopt, "Full"}},
       std::nullopt,
       {std::nullopt, "Full", std::nullopt}},
      {"a blank status counts as none",
       {{"BAT0", "Battery", std::nullopt, " \n"},
        {"BAT1", "Battery", std::nullopt, "Not charging"}},
       " \n",
       {std::nullopt, "Not charging", std::nullopt}},
      {"other and untyped supplies are ignored",
       {{"hidpp_battery_0", "USB", "1", "Discharging"},
        {"ucsi", std::nullopt, "1", std::nullopt},
        {"wacom", " ", "1", "Full"}},
       std::nullopt,
       {std::nullopt, std::nullopt, std::nullopt}},
      {"online must be exactly 1",
       {{"AC", "Mains", "yes", std::nullopt}},
       std::nullopt,
       {std::nullopt, std::nullopt, false}},
      {"no supplies", {}, std::nullopt, {}},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir sys;
    for (const Supply& supply : c.supplies) {
      const std::filesystem::path dir = sys / "class/power_supply" / supply.name;
      std::filesystem::create_directories(dir);
      if (supply.type)
        test::write_file(dir / "type", std::string(*supply.type) + "\n");
      if (supply.online)
        test::write_file(dir / "online", *supply.online);
      if (supply.status)
        test::write_file(dir / "status", *supply.status);
    }
    if (c.profile)
      test::write_file(sys / "firmware/acpi/platform_profile", *c.profile);
    EXPECT_EQ(read_power_state(sys.path()), c.expected);
  }
}

struct Avg10Case {
  const char* text;
  const char* kind;
  std::optional<std::uint32_t> figure;
};

TEST(Pressure, ParsesTheAvg10FigureOfTheFirstLineOfItsKind) {
  const Avg10Case cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", "some", 0},
      {"some avg10=12.34 avg60=1.00 avg300=0.00 total=5\n", "some", 1234},
      {"some avg10=5.5 total=1\n", "some", 550},
      {"some avg10=7 total=1\n", "some", 700},
      {"some avg10=1.239 total=1\n", "some", 123},
      {"some avg10=100.00\n", "some", 10000},
      {"some avg10=+3.+5\n", "some", 305},
      {"some avg10=.50\n", "some", std::nullopt},
      {"some avg10=1.x0\n", "some", std::nullopt},
      {"some avg10=-1.00\n", "some", std::nullopt},
      {"some avg10=99999999.00\n", "some", std::nullopt}, // beyond 32 bits
      {"some avg60=1.00 total=1\nsome avg10=2.00\n", "some", std::nullopt},
      {"some avg10=1.00\r\nfull avg10=2.50 avg60=0.00\r\n", "full", 250},
      {"some\tavg10=4.00\n", "some", 400},
      {"full avg10=9.00\n", "some", std::nullopt},
      {"", "some", std::nullopt},
  };
  for (const Avg10Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_avg10(c.text, c.kind), c.figure);
  }
}

TEST(Pressure, NeedsAllThreeFiles) {
  test::TempDir dir;
  EXPECT_EQ(read_pressure(dir / "missing"), std::nullopt);
  test::write_file(dir / "cpu", "some avg10=85.00 avg60=0.00 avg300=0.00 total=1\n"
                                "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
  test::write_file(dir / "memory", "some avg10=10.00 avg60=0.00 avg300=0.00 total=1\n"
                                   "full avg10=3.00 avg60=0.00 avg300=0.00 total=1\n");
  EXPECT_EQ(read_pressure(dir.path()), std::nullopt);
  test::write_file(dir / "io", "some avg10=40.00 avg60=0.00 avg300=0.00 total=1\n"
                               "full avg10=12.50 avg60=0.00 avg300=0.00 total=1\n");
  EXPECT_EQ(read_pressure(dir.path()), (PressureFacts{8500, 1000, 1250}));
  test::write_file(dir / "memory", "some avg60=1.00\n");
  EXPECT_EQ(read_pressure(dir.path()), std::nullopt);
}

TEST(PerformanceCollection, MeasuresEveryClassOnAWorkerWhileTheLoopRuns) {
  const std::optional<std::uint32_t> cpu = first_allowed_cpu();
  ASSERT_TRUE(cpu.has_value());
  test::TempDir root;
  const std::filesystem::path cpu_dir = root / "sys/devices/system/cpu";
  lay_cpu(cpu_dir, "cpu" + std::to_string(*cpu), "4000000", "4000000", "400000");
  lay_current_clocks(cpu_dir);
  test::write_file(root / "sys/class/power_supply/AC/type", "Mains\n");
  test::write_file(root / "sys/class/power_supply/AC/online", "1\n");
  for (const char* file : {"cpu", "memory", "io"})
    test::write_file(root / "proc/pressure" / file, "some avg10=1.00\nfull avg10=2.00\n");

  test::LoopTicker ticker;
  const std::optional<std::optional<PerformanceFacts>> facts =
      test::block_on(collect_performance_facts_in_thread(root.path()));
  ticker.stop();

  ASSERT_TRUE(facts.has_value());
  ASSERT_TRUE(facts->has_value());
  EXPECT_EQ(**facts, (PerformanceFacts{{{(*cpu + 1) * 1000, 1, 4000000, 4000000, 400000, *cpu}},
                                       {std::nullopt, std::nullopt, true},
                                       PressureFacts{100, 100, 200}}));
  // The main loop went on during the 300 ms measurement: its 10 ms timer
  // fired again and again (a measurement on the main thread would let it
  // fire once at most). A loaded machine may delay each tick, so the count
  // asked for is well below 30.
  EXPECT_GE(ticker.ticks(), 3);
}

// Once nobody waits for the facts, no further core is loaded.
TEST(PerformanceCollection, LoadsNoCoreOnceCancelled) {
  test::TempDir root;
  const std::filesystem::path cpu_dir = root / "sys/devices/system/cpu";
  lay_cpu(cpu_dir, "cpu0", "4000000", "4000000", "400000");
  lay_cpu(cpu_dir, "cpu1", "3000000", "3000000", "400000");
  lay_current_clocks(cpu_dir);
  CancellationToken token;
  token.cancel();
  // A core measured would have its current clock read.
  OpenWatch cpu0(cpu_dir / "cpu0/cpufreq/scaling_cur_freq");
  OpenWatch cpu1(cpu_dir / "cpu1/cpufreq/scaling_cur_freq");
  const PerformanceFacts facts = collect_performance_facts(root.path(), token);
  EXPECT_EQ(cpu0.opens() + cpu1.opens(), 0) << "a core was measured";
  ASSERT_EQ(facts.cpu_classes.size(), 2u);
  EXPECT_FALSE(facts.cpu_classes[0].measured_khz.has_value());
  EXPECT_FALSE(facts.cpu_classes[1].measured_khz.has_value());
}

} // namespace
} // namespace vesk
