// The system facts read from fixture trees and the real /proc, and the
// desktop components asked once without waiting.
#include "async/async.hpp"
#include "diagnostics/system_facts.hpp"
#include "platform-core/glib_ptr.hpp"
#include "test_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// Checks how the operating system, machine, process and component facts are read, mostly from
// small trees laid under a TempDir that stands in for the file system root. The tests write the
// files first and pass the root to the reader. Missing or unusable input is expected to give
// "unknown", zero or an empty result instead of an error. Two tests go beyond the fixtures: one
// starts a real child and looks for it in /proc, and the last runs scripted components on a worker
// thread to see that a check that would wait is dropped.
struct OsReleaseCase {
  const char* what;
  std::optional<std::string> etc;
  std::optional<std::string> usr_lib;
  const char* name;
};

TEST(OsFacts, TakesTheFirstUsablePrettyName) {
  // Lines are tried from the top until one gives a non-empty name after trimming and after
  // removing one enclosing pair of double quotes. A lone quote is no pair, so it stays as the
  // value. Which file is used is settled before the name is looked for: /usr/lib counts only when
  // the /etc copy is missing or not UTF-8, not when it merely lacks a PRETTY_NAME.
  const OsReleaseCase cases[] = {
      {"empty, then quoted-empty, then a name",
       "PRETTY_NAME=\nPRETTY_NAME=\"\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       std::nullopt, "Debian GNU/Linux 12 (bookworm)"},
      {"unquoted, trimmed", "NAME=Fedora\nPRETTY_NAME=  Fedora Linux 40  \r\n", std::nullopt,
       "Fedora Linux 40"},
      {"single quotes are kept", "PRETTY_NAME='Arch Linux'\n", std::nullopt, "'Arch Linux'"},
      {"a lone quote is a value", "PRETTY_NAME=\"\n", std::nullopt, "\""},
      {"an unclosed quote is kept", "PRETTY_NAME=\"Alpine\n", std::nullopt, "\"Alpine"},
      {"escapes are not interpreted", "PRETTY_NAME=\"A \\\"B\\\"\"\n", std::nullopt, "A \\\"B\\\""},
      {"the key must start the line", " PRETTY_NAME=Indented\nXPRETTY_NAME=No\n", std::nullopt,
       "unknown"},
      {"missing /etc copy: /usr/lib", std::nullopt, "PRETTY_NAME=\"openSUSE Tumbleweed\"\n",
       "openSUSE Tumbleweed"},
      {"/etc without a name does not fall back", "NAME=Debian\n", "PRETTY_NAME=\"Other\"\n",
       "unknown"},
      {"/etc not UTF-8 counts as unreadable", std::string("PRETTY_NAME=\xff\n"),
       "PRETTY_NAME=Fallback\n", "Fallback"},
      {"neither file", std::nullopt, std::nullopt, "unknown"},
  };
  for (const OsReleaseCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    // Each case has its own root, so a file left by an earlier case cannot answer for one that is
    // absent here.
    if (c.etc)
      test::write_file(root / "etc/os-release", *c.etc);
    if (c.usr_lib)
      test::write_file(root / "usr/lib/os-release", *c.usr_lib);
    EXPECT_EQ(read_os_facts(std::nullopt, root.path()).name, c.name);
  }
}

TEST(OsFacts, ReadsTheKernelAndKeepsTheShellVersion) {
  test::TempDir root;
  // Read once before the file exists and again afterwards on the same root, so a result cached
  // from the first read would fail the test.
  EXPECT_EQ(read_os_facts(std::nullopt, root.path()).kernel, "unknown");
  test::write_file(root / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  const OsFacts facts = read_os_facts("46.2", root.path());
  EXPECT_EQ(facts.kernel, "6.1.0-18-amd64");
  EXPECT_EQ(facts.shell_version, "46.2");
}

// std::nullopt stands for an unset variable and "" for one that is set but empty; both give the
// same text. The desktop falls back to "unknown" and the type to "unknown session".
struct SessionCase {
  std::optional<std::string> desktop;
  std::optional<std::string> type;
  const char* session;
};

TEST(OsFacts, WritesTheSessionFromTheVariablesAsTheyAre) {
  const SessionCase cases[] = {
      {"GNOME", "wayland", "GNOME, wayland"},
      {"XFCE", "", "XFCE, unknown session"},
      {std::nullopt, std::nullopt, "unknown, unknown session"},
      {"", "x11", "unknown, x11"},
      {" KDE ", "x11", " KDE , x11"}, // not trimmed
      {"ubuntu:GNOME", "tty", "ubuntu:GNOME, tty"},
      {std::string("\xff"), "wayland", "unknown, wayland"},
  };
  test::TempDir root;
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.session);
    // Both variables have to stay in place until the read below, so these objects need names; a
    // temporary would be gone at the end of its own statement.
    test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    test::ScopedEnv type("XDG_SESSION_TYPE", c.type);
    EXPECT_EQ(read_os_facts(std::nullopt, root.path()).session, c.session);
  }
}

// Laid out to trip loose matching. avx512fx must not pass for avx512f, a tab as well as a blank
// separates flags, and the model and flags of the second processor must be ignored. Only the
// processor lines are counted over the whole text, which gives 3 threads.
constexpr const char* cpuinfo_text = "processor\t: 0\n"
                                     "vendor_id\t: GenuineIntel\n"
                                     "model name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n"
                                     "flags\t\t: fpu sse2 avx2 fma avx avx512fx f16c\tamx_bf16\n"
                                     "\n"
                                     "processor\t: 1\n"
                                     "model name\t: ignored second model\n"
                                     "flags\t\t: avx512f\n"
                                     "\n"
                                     "processor\t: 2\n";

struct MachineCase {
  const char* what;
  std::optional<std::string> cpuinfo;
  std::optional<std::string> meminfo;
  const char* cpu;
  const char* memory;
};

TEST(MachineFacts, SummarisesCpuAndMemory) {
  // The flags come out in a fixed order, not in that of the file: avx is listed first although it
  // follows avx2 and fma in the input. Without flags the text still ends in ", ". Memory numbers
  // are multiplied by 1024, so 2097148 becomes 2147479552 bytes, just under 2 GiB and shown as
  // 2.0. A line whose number does not parse is passed over for the next one with the same key, and
  // a negative number does not parse.
  const MachineCase cases[] = {
      {"a full machine", cpuinfo_text,
       "MemTotal:       16318004 slot_b\nSwapTotal:       2097148 slot_b\n",
       "12th Gen Intel(R) Core(TM) i7-1260P, 3 threads, avx avx2 f16c fma amx_bf16",
       "15.6 GiB RAM, 2.0 GiB swap"},
      {"no flags line", "processor: 0\nmodel name: Cortex-A76\n", "MemTotal: 1024 slot_b\n",
       "Cortex-A76, 1 threads, ", "1.0 MiB RAM, 0 B swap"},
      {"a model line without a colon", "model name Cortex\nprocessor: 0\n", "",
       "unknown, 1 threads, ", "0 B RAM, 0 B swap"},
      {"the first parsable line of a key", "", "MemTotal: many slot_b\nMemTotal: +2048 slot_b\n",
       "unknown, 0 threads, ", "2.0 MiB RAM, 0 B swap"},
      {"a key without a number", "", "MemTotal:\nSwapTotal: -5 slot_b\n", "unknown, 0 threads, ",
       "0 B RAM, 0 B swap"},
      {"neither file", std::nullopt, std::nullopt, "unknown, 0 threads, ", "0 B RAM, 0 B swap"},
  };
  for (const MachineCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    if (c.cpuinfo)
      test::write_file(root / "proc/cpuinfo", *c.cpuinfo);
    if (c.meminfo)
      test::write_file(root / "proc/meminfo", *c.meminfo);
    const MachineFacts facts = read_machine_facts(root.path());
    EXPECT_EQ(facts.cpu, c.cpu);
    EXPECT_EQ(facts.memory, c.memory);
    // No case lays a PCI tree, and a missing one gives an empty list.
    EXPECT_TRUE(facts.gpus.empty());
  }
}

TEST(MachineFacts, ListsTheAdaptersUnderTheRoot) {
  test::TempDir root;
  const std::filesystem::path device = root / "sys/bus/pci/devices/0000:01:00.0";
  test::write_file(device / "class", "0x030000\n");
  test::write_file(device / "vendor", "0x10de\n");
  test::write_file(device / "device", "0x2684\n");
  test::write_file(device / "mem_info_vram_total", "25757220864\n");
  // 25757220864 bytes are 23.99 GiB, rounded to 24.0. The device files lie under the root's
  // sys/bus/pci/devices, the place the reader derives from the root it is given.
  EXPECT_EQ(read_machine_facts(root.path()).gpus,
            std::vector<std::string>{"NVIDIA 0x2684 24.0 GiB VRAM"});
}

// The status file is optional because a process without one must be skipped; the command line is
// always written.
void lay_process(const test::TempDir& root, const std::string& pid, const std::string& cmdline,
                 const std::optional<std::string>& status) {
  const std::filesystem::path dir = root / "proc" / pid;
  std::filesystem::create_directories(dir);
  test::write_file(dir / "cmdline", cmdline);
  if (status)
    test::write_file(dir / "status", *status);
}

// A null argument leaves its line out altogether, which is how a process without a peak is made.
std::string status_file(const char* rss, const char* hwm) {
  std::string text = "Name:\tvesk\nState:\tS (sleeping)\n";
  if (hwm)
    text += std::string("VmHWM:\t") + hwm + " slot_b\n";
  if (rss)
    text += std::string("VmRSS:\t") + rss + " slot_b\n";
  return text;
}

using namespace std::string_literals;

TEST(PackageProcesses, KeepsTheHighestPeakAndTheLaterOfEqualOnes) {
  test::TempDir root;
  // The s suffix keeps the NUL bytes that end each argument, as in a real cmdline file; a plain
  // literal would be cut at the first one.
  const std::string daemon = "/home/u/.local/share/drup/vesk/7/bin/vesk-daemon\0--serve\0"s;
  lay_process(root, "100", daemon, status_file("1000", "4000"));
  lay_process(root, "200", daemon, status_file("900", "4000"));
  lay_process(root, "300", daemon, status_file("1000", "500"));
  lay_process(root, "400", daemon, status_file("1000", nullptr)); // no peak: skipped
  lay_process(root, "500", daemon, std::nullopt);                 // no status: skipped
  // This peak is higher than the winning 4000, so matching "vesk" as a mere prefix of the
  // directory name would show up as pid 600.
  lay_process(root, "600", "/drup/vesk-whisper/1/bin/x\0"s, status_file("1", "9000"));
  lay_process(root, "700", "\xff/drup/vesk/\xfe\0"s, status_file("1", "100")); // lossy: found
  // A command line that cannot be read (as when the process exits while it
  // is read): skipped, the search goes on.
  std::filesystem::create_directories(root / "proc" / "800" / "cmdline");
  // The peak of 99999 is bait: a process wrongly accepted would beat all the valid ones. The same
  // holds for the two entries below, "self" and 4294967296, which is one more than a 32-bit pid
  // can hold.
  test::write_file(root / "proc" / "800" / "status", status_file("1", "99999"));
  lay_process(root, "self", daemon, status_file("1", "99999"));
  lay_process(root, "4294967296", daemon, status_file("1", "99999")); // not a u32

  // Among the equal peaks the one the directory lists later wins.
  std::string later;
  // Directory order is unspecified, so the expected winner of the tie is worked out by listing the
  // same directory here.
  for (const auto& entry : std::filesystem::directory_iterator(root / "proc")) {
    const std::string name = entry.path().filename().string();
    if (name == "100" || name == "200")
      later = name;
  }
  const std::optional<ProcessFacts> found = find_package_processes("vesk", root.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pid, later == "100" ? 100u : 200u);
  EXPECT_EQ(found->peak_bytes, 4000u * 1024);
  // The resident size tells the two tied processes apart and must come from the same process as
  // the pid: 1000 for pid 100, 900 for pid 200.
  EXPECT_EQ(found->resident_bytes, (later == "100" ? 1000u : 900u) * 1024);

  EXPECT_EQ(find_package_processes("vesk-whisper", root.path()),
            (ProcessFacts{600, 1024, 9000 * 1024}));
  EXPECT_EQ(find_package_processes("vesk-parakeet", root.path()), std::nullopt);
  EXPECT_EQ(find_package_processes("vesk", root / "missing"), std::nullopt);
}

// A copy of a program under …/drup/vesk/… run as a child, found on the
// machine's own /proc.
TEST(PackageProcesses, FindsARunningChildOnTheRealProc) {
  test::TempDir dir;
  const std::filesystem::path program = dir / "drup/vesk/x1/bin/sleep";
  std::filesystem::create_directories(program.parent_path());
  // The search goes by the path in the command line, so the program has to be started from a
  // directory of the right shape.
  std::filesystem::copy_file("/bin/sleep", program);
  ErrorSlot error;
  Ref<GSubprocess> child =
      adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, error.out(), program.c_str(), "30", nullptr));
  ASSERT_TRUE(child) << error.take().message;
  const std::string pid = g_subprocess_get_identifier(child);

  std::optional<ProcessFacts> found;
  // The child's command line is there once it has exec'ed.
  ASSERT_TRUE(test::iterate_until([&] {
    // The call returns a single process, and before the exec there may be none or another one.
    // Comparing the pid makes sure that the sizes checked below belong to this child.
    found = find_package_processes("vesk");
    return found && std::to_string(found->pid) == pid;
  }));
  EXPECT_GT(found->resident_bytes, 0u);
  EXPECT_GE(found->peak_bytes, found->resident_bytes);
  // Ends the child well before its 30 seconds are over, then waits for it, so that it is gone
  // before the TempDir goes out of scope.
  g_subprocess_force_exit(child);
  g_subprocess_wait(child, nullptr, nullptr);
}

// Components whose status tasks finish at once, or only later.
class ScriptedComponents final : public DesktopComponents {
public:
  std::vector<DesktopComponent> components() override {
    return {{"ibus", DesktopComponentKind::InputMethod},
            {"waits", DesktopComponentKind::InputMethod},
            {"hud", DesktopComponentKind::StatusSurface}};
  }
  Task<DesktopComponentStatus> status(std::string id) override {
    return id == "waits" ? waiting_status(&destroyed) : ready_status(id);
  }
  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string) override {
    co_return vesk::expected<void, DesktopComponentError>();
  }

  // Raised by the guard inside waiting_status when that coroutine is destroyed. The task holds a
  // pointer to this member, so the object has to outlive it.
  std::atomic<int> destroyed{0};

private:
  // The id is taken by value so that the coroutine frame owns its copy and does not depend on the
  // caller's string.
  static Task<DesktopComponentStatus> ready_status(std::string id) {
    co_return id == "ibus" ? DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)
                           : DesktopComponentStatus::blocked(DesktopComponentBlock::Unsupported);
  }
  // Like a check that runs a command: it answers only after a wait, here
  // one that lasts longer than any read (a gate nobody opens).
  static Task<DesktopComponentStatus> waiting_status(std::atomic<int>* destroyed) {
    // The coroutine never gets past the gate, so only the destruction of its suspended frame can
    // run this destructor. That makes the count proof that the task was released.
    struct Guard {
      std::atomic<int>* count;
      ~Guard() { ++*count; }
    } guard{destroyed};
    test::TaskGate never;
    co_await never.pass();
    // Not reached here. Had the reader waited for the answer, Active would appear where the test
    // expects NotInstalled.
    co_return DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active);
  }
};

TEST(ComponentStates, TakesWhatIsReadyAtOnceOnAWorkerThread) {
  std::vector<DesktopComponentState> states;
  // Starts at -1 so that a worker that never stored the count differs from one that found nothing
  // destroyed.
  int destroyed = -1;
  std::thread worker([&] {
    ScriptedComponents port;
    states = read_component_states(port);
    // Taken while the port is still alive, and after the read has returned, by which time the
    // waiting task must be gone.
    destroyed = port.destroyed.load();
  });
  // The join must come before the checks: it makes the worker's writes to both variables visible
  // here.
  worker.join();
  using Kind = DesktopComponentStatus::Kind;
  // The component that would wait is reported as NotInstalled and keeps its place in the list, so
  // one slow check neither blocks nor hides the others.
  EXPECT_EQ(states,
            (std::vector<DesktopComponentState>{
                {DesktopComponentKind::InputMethod, DesktopComponentStatus::of(Kind::Active)},
                {DesktopComponentKind::InputMethod, DesktopComponentStatus::of(Kind::NotInstalled)},
                {DesktopComponentKind::StatusSurface,
                 DesktopComponentStatus::blocked(DesktopComponentBlock::Unsupported)},
            }));
  // The waiting task was destroyed, not left behind on a dead context.
  EXPECT_EQ(destroyed, 1);
}

} // namespace
} // namespace vesk
