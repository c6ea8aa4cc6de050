// The diagnostics report, its set-up status and its warnings: golden
// reports for the main shapes, and tables for the status, the classifiers
// and the texts of each warning.
#include "diagnostics/report.hpp"
#include "diagnostics/warnings.hpp"
#include "diagnostics_sample.hpp"
#include "test_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

using test::everything_collected;

// This is the whole report for an input with nothing filled in. Each section still has at least
// one line, so an absent fact shows as a phrase such as "not measured yet" and not as a gap.
// System is the one section left out altogether. The widest label is "Version", so the values
// start at column 12: four spaces of indent, seven letters and one space.
constexpr const char* nothing_collected = R"report(Vesk Settings 0.3.3
Onboarding: Installation status unavailable

Machine:
    CPU     (no model answered show-machine)

Performance:
    Clock   (not measured yet)

Daemon:
    Version not installed

Models:
  (none discovered)

Problems:
  (none)

Warnings:
  (none)
)report";

// The golden text with the optional lines present. A clock line names the policy limit only where
// it is below the maximum: cpu8 is held to 2.00 GHz of 3.30 GHz and says so, cpu0 does not. Where
// a class has no measurement the line says "not probed". The second model has no version, and its
// heading drops it without leaving a double space.
constexpr const char* everything_report = R"report(Vesk Settings 0.3.3
Onboarding: Ready

System:
    OS              Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64
    Desktop         GNOME, wayland, GNOME Shell 43.9

Machine:
    CPU             AMD Ryzen 7 7840U, 16 threads, avx avx2 avx512f f16c fma
    Memory          30.6 GiB RAM, 8.0 GiB swap
    GPU             AMD 0x15bf 512.0 MiB VRAM
    GPU             NVIDIA 0x28a0

Performance:
    Clock           cpu0 reached 4.40 GHz of 5.10 GHz, 8 cores in this class
    Clock           cpu8 reached not probed of 3.30 GHz (policy allows 2.00 GHz, scaling_max_freq), 8 cores in this class
    Profile         balanced
    Power           mains, battery charging
    Pressure        cpu 0.05%, memory 12.34%, io 100.00% of the last 10 s stalled

Daemon:
    Version         0.9.1
    Memory          200.0 MiB now, 300.0 MiB peak (pid 4242)
    Audio           3 chunks dropped this session
    Input           offset -48 dBFS, floor -70 dBFS, speech -22 dBFS, SNR 27 dB
    Last error      the model stopped: token=[redacted] (see ~/log), 2024-05-01 10:00:00
    Shell extension error, vesk-config package (Missing ~/x)

Models:
  vesk-parakeet 2.0 - Connected
    Engine          onnx-cpu
    Model           parakeet-tdt-0.6b
    Services        inference: active, download: inactive
    Memory          1.5 GiB now, 2.0 GiB peak (pid 5151)
  vesk-whisper - Not connected
    Engine          none selected

Problems:
  Model control command: status failed

Warnings:
  The system is short of memory (12.34% of the last 10 s stalled). Dictation will stutter. Close applications until the machine stops swapping.
  Disk activity is stalling the system (100.00% of the last 10 s stalled). Dictation will stutter. Wait for the transfer or indexing to finish.
)report";

// The golden text for a desktop without the shell extension. The widest label is now "Indicator
// host" with fourteen letters, so every value moves to column 19. A machine without a graphics
// device still gets a GPU line saying "none", while a missing platform profile or missing pressure
// figures leave their lines out.
constexpr const char* other_desktop_report = R"report(Vesk Settings 0.3.3
Onboarding: No model connected

System:
    OS             Fedora Linux 40, kernel 6.8.5
    Desktop        KDE, x11

Machine:
    CPU            unknown, 4 threads, avx2
    Memory         7.6 GiB RAM, 0 B swap
    GPU            none

Performance:
    Clock          (no cpufreq information)
    Power          battery, battery discharging

Daemon:
    Version        0.9.1
    Process        not running
    Input method   locked by the administrator
    Input method   not installed
    Input method   not set up
    Indicator host not supported on this desktop
    Indicator host set up, starts at the next login

Models:
  vesk-whisper 1.1 - Not connected
    Engine         none selected

Problems:
  No model is connected. Choose one to use for dictation.
  IBus is not installed, so Vesk cannot type. Install the “ibus” package, then log out and back in.
  whisper: the cache is full

Warnings:
  (none)
)report";

// Derives the expected columns from the golden text, so a test states only the one number that
// depends on its widest label. The result has one element for each line, with blank lines counting
// as 0. The text must end in a newline: with none, find returns npos, end + 1 wraps to 0 and the
// loop starts again from the top.
std::vector<std::size_t> columns_of(const std::string& text, std::size_t entry_column) {
  // Entry lines start with four spaces; items with two; the rest at 0.
  std::vector<std::size_t> columns;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // Four spaces have to be tested before two, because an entry line also starts with two spaces
    // and would otherwise be taken for an item.
    columns.push_back(line.starts_with("    ") ? entry_column : line.starts_with("  ") ? 2 : 0);
    start = end + 1;
  }
  return columns;
}

// A default input has no known inventory, so the status is "unavailable" and not "not installed",
// although the Daemon section does write "not installed" for the absent package.
TEST(DiagnosticsReport, BeforeAnyFactsWritesTheFixedTexts) {
  const DiagnosticsReport report = build_diagnostics(DiagnosticsInput{});
  EXPECT_EQ(report.text, nothing_collected);
  EXPECT_EQ(report.value_columns, columns_of(nothing_collected, 12));
  EXPECT_EQ(report.setup_status, SetupStatus::StatusUnavailable);
  EXPECT_TRUE(report.warnings.empty());
}

// The widest label, "Shell extension", puts every value at column 20; the
// daemon's texts are redacted, the message as well as the detail.
TEST(DiagnosticsReport, WritesEverythingCollectedInOneValueColumn) {
  const DiagnosticsReport report = build_diagnostics(everything_collected());
  EXPECT_EQ(report.text, everything_report);
  EXPECT_EQ(report.value_columns, columns_of(everything_report, 20));
  EXPECT_EQ(report.setup_status, SetupStatus::AllReady);
  // The two warnings come from the pressure figures: memory at 12.34% and io at 100.00% are over
  // their limit of 10%, while cpu at 0.05% is far below its 80%. The clock adds none, as cpu0
  // reached more than half of its maximum and cpu8 was not measured. Nor does the audio, with an
  // offset of -48 dBFS and an SNR of 27 dB.
  ASSERT_EQ(report.warnings.size(), 2u);
}

// Builds the input for the report of a desktop other than GNOME. Its facts are chosen to reach the
// branches that the full sample does not: no process, no graphics device, no clock classes and a
// battery that discharges.
DiagnosticsInput other_desktop() {
  using Kind = DesktopComponentStatus::Kind;
  SystemFacts system;
  system.os = {"Fedora Linux 40", "6.8.5", "KDE, x11", std::nullopt};
  system.machine = {"unknown, 4 threads, avx2", "7.6 GiB RAM, 0 B swap", {}};
  // The order matters for the problem the report names. Locked comes first but does not count as a
  // hindrance to typing, so the problem is taken from the NotInstalled entry after it. NotSetUp
  // would give a problem of its own, yet only the first one is written. The entries also cover one
  // status text each in the Daemon section.
  system.extension.components = {
      {DesktopComponentKind::InputMethod,
       DesktopComponentStatus::blocked(DesktopComponentBlock::Locked)},
      {DesktopComponentKind::InputMethod, DesktopComponentStatus::of(Kind::NotInstalled)},
      {DesktopComponentKind::InputMethod, DesktopComponentStatus::of(Kind::NotSetUp)},
      {DesktopComponentKind::StatusSurface,
       DesktopComponentStatus::blocked(DesktopComponentBlock::Unsupported)},
      {DesktopComponentKind::StatusSurface, DesktopComponentStatus::of(Kind::ActiveAfterLogin)},
  };
  DiagnosticsInput input;
  input.system = system;
  // No classes gives the "no cpufreq information" line, which differs from having no performance
  // facts at all ("not measured yet"). The false says the machine is not on mains, and the battery
  // state is written in lower case.
  input.performance = PerformanceFacts{{}, {std::nullopt, "Discharging", false}, std::nullopt};
  input.inventory_known = true;
  input.installed = {{"vesk", "0.9.1"}, {"vesk-whisper", "1.1"}};
  // The provider brings one problem of its own, which has to come last in the list, and it is not
  // connected, which has to decide the status.
  input.providers = {{"vesk-whisper",
                      "1.1",
                      ProviderConnection::NotConnected,
                      std::nullopt,
                      std::nullopt,
                      {},
                      {"whisper: the cache is full"},
                      std::nullopt}};
  return input;
}

// Outside GNOME the components are listed under the daemon; the first input
// method that keeps Vesk from typing names the one IBus problem, after the
// connection problem and before the providers' own.
TEST(DiagnosticsReport, ListsTheComponentsAndOneInputMethodProblem) {
  const DiagnosticsReport report = build_diagnostics(other_desktop());
  EXPECT_EQ(report.text, other_desktop_report);
  EXPECT_EQ(report.value_columns, columns_of(other_desktop_report, 19));
  // Both a connection and a working input method are missing here. The status names the
  // connection, because the input method is looked at only after a model is connected.
  EXPECT_EQ(report.setup_status, SetupStatus::NoModelConnected);
}

// Every outside text of the report with the forms that must not reach a
// public issue: key=value and "key:" secrets, a credential after its
// scheme, URL user information, the home directory bare and as a file URI,
// the login and the host name. What only looks like a secret stays.
constexpr const char* hostile_report = R"report(Vesk Settings 0.3.3
Onboarding: Installation status unavailable

System:
    OS              Debian GNU/Linux 12 ([host]), kernel 6.1.0-18-amd64
    Desktop         GNOME, wayland, GNOME Shell 43.9

Machine:
    CPU             AMD Ryzen 7 7840U, 16 threads, avx avx2
    Memory          30.6 GiB RAM, 8.0 GiB swap
    GPU             AMD 0x15bf

Performance:
    Clock           (no cpufreq information)
    Profile         tuned for [user], not alice-2
    Power           battery, battery password: [redacted]

Daemon:
    Version         0.9.1 built by [user]@[host]
    Memory          1.0 MiB now, 2.0 MiB peak (pid 77)
    Last error      upload failed: Authorization: Bearer [redacted] (see ~/logs/x.log api_key=[redacted]), 2024-05-01 10:00:00
    Shell extension error ~/ext, user copy (password: [redacted] in /var/home/[user]/.local, hotkey=<Super>j)

Models:
  vesk-parakeet 2.0 - Connected
    Engine          onnx-cpu@[host]
    Model           https://[redacted]@mirror.example/tdt
    Services        inference: Active, sync [host]: Failed
  vesk-whisper - Not connected
    Engine          none selected

Problems:
  Installed drups: socket ~/run refused for USER=[user]
  Model settings: get failed: token: [redacted] via ssh://[redacted]@[host]/x

Warnings:
  (none)
)report";

// Builds an input with a login, host name, home path or credential in nearly every text that comes
// from outside, so that a field the report writes without redacting it shows up as a difference in
// the golden text.
DiagnosticsInput hostile() {
  // The home directory is asked for at run time, since the expected report writes ~ in its place
  // and must hold for whichever account runs the tests. The path /var/home/alice is written out on
  // purpose: it is not this home, so only the name inside it is replaced and the rest of the path
  // stays.
  const std::string home = g_get_home_dir();
  SystemFacts system;
  system.os = {"Debian GNU/Linux 12 (lab-pc)", "6.1.0-18-amd64", "GNOME, wayland", "43.9"};
  system.machine = {
      "AMD Ryzen 7 7840U, 16 threads, avx avx2", "30.6 GiB RAM, 8.0 GiB swap", {"AMD 0x15bf"}};
  system.daemon_process = ProcessFacts{77, 1 << 20, 2 << 20};
  system.daemon_properties = DaemonProperties{
      std::nullopt, InputLevels::absent(),
      LastErrorFacts{"upload failed: Authorization: Bearer abc123",
                     "see file://" + home + "/logs/x.log api_key=s3cret", "2024-05-01 10:00:00"}};
  system.extension.shell_version = "43.9";
  // "hotkey=<Super>j" ends in "key" before its equals sign and still has to come through
  // unchanged, next to a password that has to go.
  system.extension.extension = ExtensionReport::known(
      "error " + home + "/ext", "password: hunter2 in /var/home/alice/.local, hotkey=<Super>j",
      ExtensionOrigin::UserCopy);

  DiagnosticsInput input;
  input.system = system;
  // "alice-2" contains the login but is a longer name, so it must stay while the "alice" before it
  // becomes [user]. The battery state is outside text as well and is redacted like the rest.
  input.performance = PerformanceFacts{
      {}, {"tuned for alice, not alice-2", "password: hunter2", false}, std::nullopt};
  input.inventory_known = true;
  input.installed = {
      {"vesk", "0.9.1 built by alice@lab-pc"}, {"vesk-parakeet", "2.0"}, {"vesk-whisper", "1.1"}};
  // In the model address the user and password before the @ go together and the host
  // mirror.example stays. The second provider has an empty version, and its heading shows none
  // even though the installed list above gives 1.1 for that package: the heading uses the
  // provider's own value.
  input.providers = {
      {"vesk-parakeet",
       "2.0",
       ProviderConnection::Connected,
       "onnx-cpu@lab-pc",
       "https://bob:pw@mirror.example/tdt",
       {"inference: Active", "sync lab-pc: Failed"},
       {"Model settings: get failed: token: abc via ssh://alice@lab-pc/x"},
       std::nullopt},
      {"vesk-whisper",
       "",
       ProviderConnection::NotConnected,
       std::nullopt,
       std::nullopt,
       {},
       {},
       std::nullopt},
  };
  // A read failure does two things: it is listed ahead of the providers' problems, and it makes
  // the status "unavailable" even though one model is connected.
  input.read_failures = {"Installed drups: socket " + home + "/run refused for USER=alice"};
  return input;
}

// The names alice and lab-pc are fixed by the object declared first, which stays in scope while
// the report is built. The [user] and [host] marks of the golden text rest on these names and not
// on the account and machine that run the test.
TEST(DiagnosticsReport, NoSecretHomeUserOrHostNameReachesIt) {
  test::ReportNames names("alice", "lab-pc");
  const DiagnosticsReport report = build_diagnostics(hostile());
  EXPECT_EQ(report.text, hostile_report);
  EXPECT_EQ(report.value_columns, columns_of(hostile_report, 20));
}

// Columns are worked out in two steps: push_report_line writes label and value with a marker
// between them, and align_report_columns then pads each label to the widest one. The width can be
// known only once every line has been written.
TEST(ReportColumns, SplitsAtTheFirstMarkerAndCountsCharacters) {
  std::string marked = "Heading\n";
  // A value with line breaks gives several lines. Only the first belongs to the label; the others
  // keep their own indent, and that indent is their column: 3 for "   continued" and 0 for "back
  // at zero".
  push_report_line(marked, "Größe", "first line\n   continued\nback at zero");
  // The literal is cut after the escape because a hexadecimal escape takes in every hex digit that
  // follows, and b is one. The second marker lies inside the value and must survive, as only the
  // first one on a line splits it.
  push_report_line(marked, "Key",
                   "a\x1f"
                   "b");
  // This line has no marker, so it is not padded and its column is its indent of 2. The carriage
  // return before the newline is dropped.
  marked += "  item\r\n";
  const AlignedReport aligned = align_report_columns(marked);
  // "    Größe" is nine characters (eleven bytes) wide.
  EXPECT_EQ(aligned.text, "Heading\n"
                          "    Größe first line\n"
                          "   continued\n"
                          "back at zero\n"
                          "    Key   a\x1f"
                          "b\n"
                          "  item\n");
  EXPECT_EQ(aligned.value_columns, (std::vector<std::size_t>{0, 10, 3, 0, 10, 2}));
  // A last line without a newline gets one, and a blank line is kept with column 0. Empty text
  // gives no lines at all, so neither a newline nor a column is added.
  EXPECT_EQ(align_report_columns("a\n\n  b"), (AlignedReport{"a\n\n  b\n", {0, 0, 2}}));
  EXPECT_EQ(align_report_columns(""), AlignedReport{});
}

// The lines of one section as label and value, split at each line's value
// column; items and continuation lines have an empty label and lose their
// indent.
std::vector<std::pair<std::string, std::string>> section(const DiagnosticsReport& report,
                                                         const std::string& heading) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  bool inside = false;
  // n counts the lines of the whole report, not those of the section, because value_columns has
  // one element for each line from the title on. It therefore has to advance on the skipped lines
  // too, which the loop header does even after a continue.
  for (std::size_t n = 0; start < report.text.size(); ++n) {
    const std::size_t end = report.text.find('\n', start);
    const std::string line = report.text.substr(start, end - start);
    start = end + 1;
    // The heading must match the whole line, colon included. The line itself is not part of the
    // result, and a heading that never appears gives an empty list.
    if (line == heading) {
      inside = true;
      continue;
    }
    if (!inside)
      continue;
    // Sections are separated by a blank line, so the first one after the heading ends this
    // section. The last section simply runs to the end of the text.
    if (line.empty())
      break;
    // at() throws if the report has fewer columns than lines, so a mismatch between the two stops
    // the test here and is not read past the end.
    const std::size_t column = report.value_columns.at(n);
    // Columns count characters; the labels here are ASCII.
    std::string label = line.substr(0, column);
    // An item's label is nothing but its indent. find_first_not_of then returns npos and the erase
    // clears the string; on the empty string find_last_not_of also returns npos, and adding 1
    // gives 0, so the next erase is harmless and the label stays empty.
    label.erase(0, label.find_first_not_of(' '));
    label.erase(label.find_last_not_of(' ') + 1);
    lines.emplace_back(label, line.substr(column));
  }
  return lines;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// One row of the table below: an input and the label and value pairs its Daemon section must hold,
// in order.
struct DaemonCase {
  const char* what;
  DiagnosticsInput input;
  Lines daemon;
};

// Installs vesk 1.0 and fills in only the facts that decide the Daemon section. The system facts
// are created before their members are set, as writing through an empty optional is undefined.
DiagnosticsInput with_daemon(std::optional<ProcessFacts> process,
                             std::optional<DaemonProperties> properties,
                             std::optional<ExtensionReport> extension = std::nullopt) {
  DiagnosticsInput input;
  input.installed = {{"vesk", "1.0"}};
  input.system = SystemFacts{};
  input.system->daemon_process = process;
  input.system->daemon_properties = properties;
  input.system->extension.extension = extension;
  return input;
}

// A running process is what opens the Memory, Input and Last error lines. Without one the section
// says "not running" and leaves them out, even when properties were read, as the row with the
// silent properties shows.
TEST(DiagnosticsReport, DaemonSectionFollowsWhatIsKnown) {
  const ProcessFacts process{77, 1 << 20, 2 << 20};
  const std::string memory = "1.0 MiB now, 2.0 MiB peak (pid 77)";
  // Three sets of properties cover the Input line. Levels that cannot be used read "no dictation
  // yet", measured ones without a speech level read "no speech heard", and untouched ones, as in
  // dated, give no Input line at all.
  DaemonProperties quiet;
  quiet.input_levels = InputLevels::unusable();
  DaemonProperties silent;
  silent.input_levels = InputLevels::measured(-40, -120, std::nullopt, std::nullopt);
  // With an empty detail and an empty time only the message is written: no empty parentheses and
  // no trailing comma.
  silent.last_error = LastErrorFacts{"no microphone", "", ""};
  DaemonProperties dated;
  // The path belongs to another home directory and stays as it is. The tab inside the detail is
  // kept too.
  dated.last_error = LastErrorFacts{"lost /home/nobody-else", "a\tb", "2024-01-02 03:04:05"};
  DiagnosticsInput no_system;
  // vesk stands second in the list, so its version has to be found by name and not by position.
  // With no system facts the section stops after "not running" and has no Last error line.
  no_system.installed = {{"vesk-whisper", "1"}, {"vesk", "2.1"}};

  const DaemonCase cases[] = {
      {"no package", DiagnosticsInput{}, {{"Version", "not installed"}}},
      {"the package but no facts", no_system, {{"Version", "2.1"}, {"Process", "not running"}}},
      {"not running",
       with_daemon(std::nullopt, silent),
       {{"Version", "1.0"}, {"Process", "not running"}}},
      {"properties not read",
       with_daemon(process, std::nullopt),
       {{"Version", "1.0"}, {"Memory", memory}, {"Last error", "none"}}},
      {"no dictation yet",
       with_daemon(process, quiet),
       {{"Version", "1.0"},
        {"Memory", memory},
        {"Input", "no dictation yet"},
        {"Last error", "none"}}},
      {"no speech heard",
       with_daemon(process, silent),
       {{"Version", "1.0"},
        {"Memory", memory},
        {"Input", "offset -40 dBFS, floor -120 dBFS, no speech heard"},
        {"Last error", "no microphone"}}},
      {"an error with detail and time",
       with_daemon(process, dated),
       {{"Version", "1.0"},
        {"Memory", memory},
        {"Last error", "lost /home/nobody-else (a\tb), 2024-01-02 03:04:05"}}},
      {"the shell did not answer",
       with_daemon(std::nullopt, std::nullopt, ExtensionReport::unanswered()),
       {{"Version", "1.0"},
        {"Process", "not running"},
        {"Shell extension", "gnome-shell did not answer"}}},
      {"not installed",
       with_daemon(std::nullopt, std::nullopt, ExtensionReport::unlisted()),
       {{"Version", "1.0"}, {"Process", "not running"}, {"Shell extension", "not installed"}}},
      {"installed since login, enabled",
       with_daemon(std::nullopt, std::nullopt, ExtensionReport::pending_login(true)),
       {{"Version", "1.0"},
        {"Process", "not running"},
        {"Shell extension", "installed since login, starts at the next one"}}},
      {"installed since login, not enabled",
       with_daemon(std::nullopt, std::nullopt, ExtensionReport::pending_login(false)),
       {{"Version", "1.0"},
        {"Process", "not running"},
        {"Shell extension", "installed since login, not enabled"}}},
  };
  // The trace puts the row's name into a failure message, and EXPECT lets the remaining rows run
  // after one of them fails.
  for (const DaemonCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(section(build_diagnostics(c.input), "Daemon:"), c.daemon);
  }
}

TEST(DiagnosticsReport, NamesTheCopyOfTheExtensionInUse) {
  const std::pair<ExtensionOrigin, const char*> cases[] = {
      {ExtensionOrigin::ConfigPackage, "active, vesk-config package"},
      {ExtensionOrigin::DistributionPackage, "active, Orvanto package"},
      {ExtensionOrigin::DevelopmentOverride, "active, development override"},
      {ExtensionOrigin::UserCopy, "active, user copy"},
      {ExtensionOrigin::OtherSystemCopy, "active, other system copy"},
  };
  for (const auto& [origin, text] : cases) {
    SCOPED_TRACE(text);
    const DiagnosticsInput input = with_daemon(
        std::nullopt, std::nullopt, ExtensionReport::known("active", std::nullopt, origin));
    // The extension is the last line of the Daemon section, after Version and Process, so back()
    // picks it. No reason was given for the state, and so no parentheses follow the origin.
    EXPECT_EQ(section(build_diagnostics(input), "Daemon:").back(),
              (std::pair<std::string, std::string>{"Shell extension", text}));
  }
}

// Clocks are in kHz and pressures in hundredths of a percent: 1200000 is written as 1.20 GHz and
// 99 as 0.99%. The policy maximum equals the class's own, so the clock line mentions no limit.
// Without a battery state the Power line is just "mains".
TEST(DiagnosticsReport, PerformanceSectionWritesClocksPowerAndPressure) {
  DiagnosticsInput input;
  input.performance = PerformanceFacts{{{1200000, 2, 1200000, 1200000, 400000, 3}},
                                       {"performance", std::nullopt, true},
                                       PressureFacts{0, 10000, 99}};
  EXPECT_EQ(section(build_diagnostics(input), "Performance:"),
            (Lines{{"Clock", "cpu3 reached 1.20 GHz of 1.20 GHz, 2 cores in this class"},
                   {"Profile", "performance"},
                   {"Power", "mains"},
                   {"Pressure", "cpu 0.00%, memory 100.00%, io 0.99% of the last 10 s stalled"}}));
}

// An empty version, no services and no memory figures each leave out their part. The model name
// has a line break, so its second half becomes a line of its own with column 2, which section()
// returns with an empty label.
TEST(DiagnosticsReport, ModelsSectionLeavesOutWhatAProviderLacks) {
  DiagnosticsInput input;
  input.providers = {{"vesk-funasr",
                      "",
                      ProviderConnection::MultipleConnections,
                      "cpu",
                      "paraformer\n  (large)",
                      {},
                      {},
                      std::nullopt}};
  EXPECT_EQ(section(build_diagnostics(input), "Models:"),
            (Lines{{"", "vesk-funasr - Multiple connections"},
                   {"Engine", "cpu"},
                   {"Model", "paraformer"},
                   {"", "(large)"}}));
}

// The sample is ready on its own, as the full report shows. Adding one read failure is enough to
// change the status line at the top, because a list that could not be read may hide what is
// missing.
TEST(DiagnosticsReport, ListsReadFailuresFirstUnderProblems) {
  DiagnosticsInput input = everything_collected();
  input.read_failures = {"Installed packages: drupd did not answer"};
  const DiagnosticsReport report = build_diagnostics(input);
  EXPECT_EQ(section(report, "Problems:"), (Lines{{"", "Installed packages: drupd did not answer"},
                                                 {"", "Model control command: status failed"}}));
  EXPECT_EQ(report.setup_status, SetupStatus::StatusUnavailable);
  EXPECT_TRUE(report.text.starts_with(
      "Vesk Settings 0.3.3\nOnboarding: Installation status unavailable\n"));
}

// One row for an input method's state: the problem it must put in the report, the set-up status
// that follows, and whether the report must also offer that problem as setup_way_out.
struct InputMethodCase {
  DesktopComponentStatus status;
  const char* problem; // none: nullptr
  SetupStatus setup;
  // What the desktop says stands in the way of its set-up here.
  std::optional<SetUpObstacle> obstacle = std::nullopt;
  bool way_out = false; // the problem is the page's way out too
};

TEST(SetupStatus, AnInputMethodThatCannotTypeIsTheLastHurdle) {
  using Kind = DesktopComponentStatus::Kind;
  using Block = DesktopComponentBlock;
  const char* not_installed = "IBus is not installed, so Vesk cannot type. Install the “ibus” "
                              "package, then log out and back in.";
  const char* not_set_up =
      "IBus is not set up, so Vesk cannot type. Set up Dictation to turn it on.";
  const char* kwin = "Dictation cannot type yet. This version of IBus cannot work with KDE Plasma "
                     "on Wayland. Log in to “Plasma (X11)”, where IBus works.";
  const char* hand_written =
      "Dictation cannot type yet. im-config leaves ~/.xinputrc alone, as it did not write that "
      "file. Add the line “run_im ibus” to it, or remove it and set up Dictation again; then log "
      "out and back in.";
  const char* no_im_config = "Dictation cannot type yet. IBus is chosen with im-config, which is "
                             "not installed. Install the “im-config” package, then set up "
                             "Dictation again.";
  const char* as_root = "Dictation cannot type yet. Vesk Settings runs as root, and im-config run "
                        "as root would change the input method of every user. Run Vesk Settings "
                        "as the user who dictates.";
  using O = SetUpObstacle;
  // Only NotInstalled, NotRunning, NotSetUp and a block of Unsupported keep Vesk from typing.
  // Failed, TurnedOff, Locked and Shadowed give no problem and leave the status at ready, just
  // like Active. NotRunning and NotSetUp share one text, since the same set-up is the answer to
  // both.
  const InputMethodCase cases[] = {
      {DesktopComponentStatus::of(Kind::NotInstalled), not_installed, SetupStatus::NoInputMethod},
      {DesktopComponentStatus::of(Kind::NotRunning), not_set_up, SetupStatus::NoInputMethod},
      {DesktopComponentStatus::of(Kind::NotSetUp), not_set_up, SetupStatus::NoInputMethod},
      {DesktopComponentStatus::blocked(Block::Unsupported),
       "Another input method is in use, and Dictation types through IBus. Choose IBus in the "
       "system settings.",
       SetupStatus::NoInputMethod},
      {DesktopComponentStatus::of(Kind::Active), nullptr, SetupStatus::AllReady},
      {DesktopComponentStatus::of(Kind::ActiveAfterLogin), nullptr, SetupStatus::AllReady},
      {DesktopComponentStatus::of(Kind::Failed), nullptr, SetupStatus::AllReady},
      {DesktopComponentStatus::blocked(Block::TurnedOff), nullptr, SetupStatus::AllReady},
      {DesktopComponentStatus::blocked(Block::Locked), nullptr, SetupStatus::AllReady},
      {DesktopComponentStatus::blocked(Block::Shadowed), nullptr, SetupStatus::AllReady},
      // Where the set-up cannot help, the report and the page say why and
      // what the user can do instead, each obstacle its own way; an IBus
      // that is not there at all still asks for its package, and one in
      // place has no problem.
      {DesktopComponentStatus::of(Kind::NotRunning), kwin, SetupStatus::NoInputMethod,
       O::KwinCannotStartIbus, true},
      {DesktopComponentStatus::of(Kind::NotSetUp), hand_written, SetupStatus::NoInputMethod,
       O::HandWrittenXinputrc, true},
      {DesktopComponentStatus::of(Kind::NotSetUp), no_im_config, SetupStatus::NoInputMethod,
       O::NoImConfig, true},
      {DesktopComponentStatus::of(Kind::NotSetUp), as_root, SetupStatus::NoInputMethod,
       O::RunAsRoot, true},
      {DesktopComponentStatus::of(Kind::NotInstalled), not_installed, SetupStatus::NoInputMethod,
       O::KwinCannotStartIbus},
      {DesktopComponentStatus::of(Kind::Active), nullptr, SetupStatus::AllReady, O::RunAsRoot},
  };
  for (const InputMethodCase& c : cases) {
    // The full sample is ready and has a connected model, so the input method is the one thing
    // left that can change the status from row to row.
    DiagnosticsInput input = everything_collected();
    input.system->extension = {};
    // The status surface comes first and is not installed in every row. It must add no problem and
    // hold nothing up, so a search for the first missing component of whatever kind would fail
    // here.
    input.system->extension.components = {
        {DesktopComponentKind::StatusSurface, DesktopComponentStatus::of(Kind::NotInstalled)},
        {DesktopComponentKind::InputMethod, c.status, c.obstacle}};
    const DiagnosticsReport report = build_diagnostics(input);
    SCOPED_TRACE(section(report, "Daemon:").back().second);
    SCOPED_TRACE(c.obstacle ? "cannot be set up here" : "can be set up");
    EXPECT_EQ(report.setup_status, c.setup);
    // The provider's own problem is there in every row. The input method's goes in front of it,
    // since the set-up problems come before those of the providers.
    Lines problems = {{"", "Model control command: status failed"}};
    if (c.problem)
      problems.insert(problems.begin(), {"", c.problem});
    EXPECT_EQ(section(report, "Problems:"), problems);
    // A problem alone is not a way out: an input method that is merely not set up has a text but
    // leaves this empty, because the set-up can still help. The string is built only for rows with
    // way_out, all of which have a text, so nullptr never reaches its constructor.
    EXPECT_EQ(report.setup_way_out,
              c.way_out ? std::optional<std::string>(c.problem) : std::nullopt);
  }
}

struct StatusCase {
  const char* what;
  DiagnosticsInput input;
  SetupStatus status;
  const char* label;
};

// The checks run in a fixed order: whether the inventory can be relied on, the vesk package, an
// installed model, a connected model. The first that fails names the status.
TEST(SetupStatus, NamesTheFirstThingMissing) {
  const auto provider = [](ProviderConnection connection) {
    return ProviderDiagnostics{"vesk-whisper", "1", connection, std::nullopt,
                               std::nullopt,   {},  {},         std::nullopt};
  };
  // Only these four fields are set and the system facts stay empty, so the input method, which is
  // the last check, plays no part in the table.
  const auto input = [&](bool known, std::vector<InstalledDrup> installed,
                         std::vector<ProviderDiagnostics> providers,
                         std::vector<std::string> failures = {}) {
    DiagnosticsInput i;
    i.inventory_known = known;
    i.installed = std::move(installed);
    i.providers = std::move(providers);
    i.read_failures = std::move(failures);
    return i;
  };
  const InstalledDrup vesk{"vesk", "1"};
  // The first two rows have a package and a connected model and would otherwise be ready, which
  // shows that an unknown inventory or a single read failure outranks them. "veskd" must not pass
  // for "vesk", so names are compared whole. One model with several connections is enough for
  // ready, even beside one that is not connected.
  const StatusCase cases[] = {
      {"inventory unknown", input(false, {vesk}, {provider(ProviderConnection::Connected)}),
       SetupStatus::StatusUnavailable, "Installation status unavailable"},
      {"a read failure", input(true, {vesk}, {provider(ProviderConnection::Connected)}, {"x: y"}),
       SetupStatus::StatusUnavailable, "Installation status unavailable"},
      {"no vesk package", input(true, {{"vesk-whisper", "1"}, {"veskd", "1"}}, {}),
       SetupStatus::DictationNotInstalled, "Dictation is not installed"},
      {"no provider", input(true, {vesk}, {}), SetupStatus::NoModelInstalled, "No model installed"},
      {"none connected",
       input(true, {vesk},
             {provider(ProviderConnection::NotConnected),
              provider(ProviderConnection::NotConnected)}),
       SetupStatus::NoModelConnected, "No model connected"},
      {"one shared, one not connected",
       input(true, {vesk},
             {provider(ProviderConnection::NotConnected),
              provider(ProviderConnection::MultipleConnections)}),
       SetupStatus::AllReady, "Ready"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(assess_setup_status(c.input), c.status);
    EXPECT_EQ(setup_status_label(c.status), c.label);
  }
  // Without system facts there are no components to hold the set-up up.
  EXPECT_EQ(setup_status_label(SetupStatus::NoInputMethod), "No input method set up");
}

// The arguments leave out what the verdict tests keep constant: each class has four cores and the
// same 400000. Mind the order, as the CPU number comes last and the two maxima are neighbours of
// the same type.
CpuClass measured_class(std::uint64_t measured, std::uint64_t max, std::uint64_t policy_max,
                        std::uint32_t cpu) {
  return {measured, 4, max, policy_max, 400000, cpu};
}

struct ClockCase {
  const char* what;
  std::vector<CpuClass> classes;
  std::optional<std::string> profile;
  CpuClockVerdict verdict;
};

// A class is slow when it reached less than half of its maximum. Among the slow ones the lowest
// percentage wins, and the cause is then looked for in order: a policy limit, the low-power
// profile, and the firmware if neither applies.
TEST(CpuClock, FindsTheSlowestClassBelowHalfItsMaximum) {
  using Kind = CpuClockVerdict::Kind;
  // Half of 3500000 is 1750000, so 1749999 is slow and 1750000 is not. Two classes at 40% give the
  // earlier one. With 80%, 45% and 26% the last is named, so being first is not enough. A policy
  // verdict carries the limit of 1999999 and not the measured 1000000; at 2000000, exactly half,
  // the limit no longer counts and the profile decides. With both values 0, 0 is not below half of
  // 0.
  const ClockCase cases[] = {
      {"no classes", {}, std::nullopt, {Kind::NoMeasurement}},
      {"nothing measured",
       {{std::nullopt, 4, 3500000, 3500000, 400000, 0}},
       std::nullopt,
       {Kind::NoMeasurement}},
      {"just below half",
       {measured_class(1749999, 3500000, 3500000, 0)},
       std::nullopt,
       {Kind::FirmwareFloor, 0, 1749999, 3500000}},
      {"exactly half",
       {measured_class(1750000, 3500000, 3500000, 0)},
       std::nullopt,
       {Kind::AllFast}},
      {"equal percentages: the earlier class",
       {measured_class(2000000, 5000000, 5000000, 0), measured_class(1600000, 4000000, 4000000, 4)},
       std::nullopt,
       {Kind::FirmwareFloor, 0, 2000000, 5000000}},
      {"the lowest percentage among the slow ones",
       {measured_class(4000000, 5000000, 5000000, 0), measured_class(1800000, 4000000, 4000000, 4),
        measured_class(800000, 3000000, 3000000, 8)},
       std::nullopt,
       {Kind::FirmwareFloor, 8, 800000, 3000000}},
      {"a policy cap below half",
       {measured_class(1000000, 4000000, 1999999, 2)},
       "low-power",
       {Kind::PolicyCap, 2, 1999999, 4000000}},
      {"a policy maximum at the threshold is no cap",
       {measured_class(1000000, 4000000, 2000000, 2)},
       "low-power",
       {Kind::LowPowerProfile, 2, 1000000, 4000000}},
      {"the profile test is case-sensitive",
       {measured_class(1000000, 4000000, 4000000, 2)},
       "Low-Power",
       {Kind::FirmwareFloor, 2, 1000000, 4000000}},
      {"a maximum of 0 counts as 1 in the percentage",
       {measured_class(0, 0, 0, 1)},
       std::nullopt,
       {Kind::AllFast}},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.what);
    PerformanceFacts facts;
    facts.cpu_classes = c.classes;
    facts.power.platform_profile = c.profile;
    EXPECT_EQ(classify_cpu_clock(facts), c.verdict);
  }
}

// The arguments are cpu, memory and io in hundredths of a percent, so 1000 is 10% and 8000 is 80%,
// and a value on its limit already warns. The warnings come in another order: memory, io, cpu. One
// that does not apply drops out without changing the order of the rest.
TEST(Pressure, WarnsFromTenAndEightyPercent) {
  using Kind = PressureWarning::Kind;
  EXPECT_TRUE(pressure_warnings({7999, 999, 999}).empty());
  EXPECT_EQ(pressure_warnings({8000, 1000, 1000}),
            (std::vector<PressureWarning>{
                {Kind::MemoryShort, 1000}, {Kind::IoStalling, 1000}, {Kind::CpuSaturated, 8000}}));
  EXPECT_EQ(pressure_warnings({10000, 0, 2500}),
            (std::vector<PressureWarning>{{Kind::IoStalling, 2500}, {Kind::CpuSaturated, 10000}}));
}

struct WarningCase {
  const char* what;
  DiagnosticsInput input;
  std::vector<PerformanceWarning> warnings;
};

// Only the clock class and the profile are filled in. With no pressure figures and no system
// facts, no other warning can join the one under test.
DiagnosticsInput with_clock(CpuClass cpu_class, std::optional<std::string> profile) {
  DiagnosticsInput input;
  input.performance =
      PerformanceFacts{{cpu_class}, {profile, std::nullopt, std::nullopt}, std::nullopt};
  return input;
}

// Leaves the class list empty, which counts as no measurement and gives no clock warning.
DiagnosticsInput with_pressure(PressureFacts pressure) {
  DiagnosticsInput input;
  input.performance = PerformanceFacts{{}, {}, pressure};
  return input;
}

// Sets the levels without a daemon process. The audio warnings need only the properties, unlike
// the Input line of the report, which also needs a running process.
DiagnosticsInput with_audio(std::int32_t offset, std::optional<std::int32_t> snr) {
  DiagnosticsInput input;
  input.system = SystemFacts{};
  input.system->daemon_properties = DaemonProperties{};
  input.system->daemon_properties->input_levels =
      InputLevels::measured(offset, -90, std::nullopt, snr);
  return input;
}

TEST(PerformanceWarnings, SayWhatIsWrongAndWhatToDo) {
  // The policy text names the limit of 1.20 GHz and not the measured clock of 0.90 GHz. The next
  // two rows share one measurement, 0.40 of 3.60 GHz, and differ only in the profile, which alone
  // moves the blame from the profile to the firmware. For audio the limits are an offset of -40
  // dBFS or more and an SNR below 10 dB, so -41 with 10 is quiet and -40 with 9 gives both. A
  // missing SNR gives no noise warning.
  const WarningCase cases[] = {
      {"policy cap",
       with_clock(measured_class(900000, 4800000, 1200000, 0), std::nullopt),
       {{"The CPU clock is capped by system policy (cpu0 limited to 1.20 GHz of 4.80 GHz)",
         "Dictation will be slow. A power tool has capped the CPU clock."}}},
      {"low-power profile",
       with_clock(measured_class(400000, 3600000, 3600000, 4), "low-power"),
       {{"The power profile is set to low-power (cpu4 reached 0.40 GHz of 3.60 GHz)",
         "Dictation will be slow. Switch to Balanced or Performance in the system power "
         "settings."}}},
      {"firmware floor",
       with_clock(measured_class(400000, 3600000, 3600000, 4), "balanced"),
       {{"Firmware is holding the CPU at its lowest clock (cpu4 reached 0.40 GHz of 3.60 GHz)",
         "Dictation will be slow. Unplug the charger, wait a few seconds, and plug it back in. If "
         "that does not help, power off fully and start again."}}},
      {"memory at 999", with_pressure({0, 999, 0}), {}},
      {"every pressure",
       with_pressure({8000, 1000, 1234}),
       {{"The system is short of memory (10.00% of the last 10 s stalled)",
         "Dictation will stutter. Close applications until the machine stops swapping."},
        {"Disk activity is stalling the system (12.34% of the last 10 s stalled)",
         "Dictation will stutter. Wait for the transfer or indexing to finish."},
        {"Other programs are saturating the CPU (80.00% of the last 10 s stalled)",
         "Dictation will be slow. Pause the build or workload before dictating."}}},
      {"offset -41, SNR 10", with_audio(-41, 10), {}},
      {"offset -40, SNR 9",
       with_audio(-40, 9),
       {{"The microphone has a large DC offset (-40 dBFS)",
         "It costs headroom and points to an audio driver fault. Try another input in the system "
         "sound settings."},
        {"Background noise was high in the last dictation (SNR 9 dB)",
         "Noise this close to the voice costs words. Move away from it or use a headset "
         "microphone."}}},
      {"no SNR", with_audio(-60, std::nullopt), {}},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(performance_warnings(c.input), c.warnings);
  }
}

// The warnings keep their order: CPU, pressure, audio; without performance
// facts the audio ones still come.
TEST(PerformanceWarnings, AreReportedInOrderUnderWarnings) {
  DiagnosticsInput input = with_audio(-30, 5);
  const DiagnosticsReport audio_only = build_diagnostics(input);
  // ASSERT is used for the sizes because the elements are read by index further down, and a
  // shorter list would be read past its end.
  ASSERT_EQ(audio_only.warnings.size(), 2u);
  // Adds one clock warning, since the limit of 1200000 is below half of 4800000, and one pressure
  // warning, since cpu is at 90% while memory and io are at 0. Together with the two audio
  // warnings that makes four.
  input.performance = PerformanceFacts{
      {measured_class(900000, 4800000, 1200000, 0)}, {}, PressureFacts{9000, 0, 0}};
  const DiagnosticsReport report = build_diagnostics(input);
  ASSERT_EQ(report.warnings.size(), 4u);
  Lines expected;
  // The expected lines are put together from the returned warnings, so this checks that the text
  // and the list agree. The wording itself is covered by the table above.
  for (const PerformanceWarning& w : report.warnings)
    expected.emplace_back("", w.summary + ". " + w.advice);
  EXPECT_EQ(section(report, "Warnings:"), expected);
  EXPECT_TRUE(report.warnings[0].summary.starts_with("The CPU clock is capped"));
  EXPECT_TRUE(report.warnings[1].summary.starts_with("Other programs are saturating"));
  EXPECT_EQ(report.warnings[2], audio_only.warnings[0]);
  EXPECT_EQ(report.warnings[3], audio_only.warnings[1]);
}

// The clock is rounded and not cut off: 4799999 kHz becomes 4.80 GHz, not 4.79. Percentages keep
// two digits after the point, so 5 becomes 0.05% and not 0.5%. For memory, 1023 is still written
// in bytes, and 1048576, which is 1024 times 1024, is 1.0 MiB.
TEST(ReportNumbers, WriteClocksAndPercentages) {
  EXPECT_EQ(clock_text(1200000), "1.20 GHz");
  EXPECT_EQ(clock_text(0), "0.00 GHz");
  EXPECT_EQ(clock_text(4799999), "4.80 GHz");
  EXPECT_EQ(percent_text(0), "0.00%");
  EXPECT_EQ(percent_text(5), "0.05%");
  EXPECT_EQ(percent_text(1234), "12.34%");
  EXPECT_EQ(percent_text(10000), "100.00%");
  EXPECT_EQ(format_process_memory({9, 1023, 1048576}), "1023 B now, 1.0 MiB peak (pid 9)");
}

// Labels and phrases go through the catalogue; a translated label with
// non-ASCII letters is measured in characters, not bytes.
class GermanReport : public ::testing::Test {
protected:
  // Builds a real catalogue in the temporary directory and points gettext at it. If one of the
  // assertions fails, SetUp returns at once and googletest skips the test body, so no report is
  // compared without its translations.
  void SetUp() override {
    // The names in braces must be the same on both sides, as the values are put in after the
    // translation. Phrases not listed here, such as "System", stay English in the report.
    const std::pair<const char*, const char*> german[] = {
        {"Desktop", "Arbeitsfläche"},
        {"Onboarding", "Einrichtung"},
        {"Installation status unavailable", "Installationsstatus unbekannt"},
        {"cpu {cpu}, memory {memory}, io {io} of the last 10 s stalled",
         "CPU {cpu}, Speicher {memory}, E/A {io} der letzten 10 s blockiert"},
        {"{resident} now, {peak} peak (pid {pid})", "{resident} jetzt, {peak} Spitze (PID {pid})"},
    };
    // The entry with the empty msgid is the catalogue's header. It declares the encoding, which
    // msgfmt and gettext need for the letters outside ASCII.
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    // The texts go between the quotes as they are, so an entry added here must not contain a
    // quotation mark, a backslash or a line break unless it is escaped for the po format.
    for (const auto& [english, translated] : german)
      po += std::string("msgid \"") + english + "\"\nmsgstr \"" + translated + "\"\n\n";
    test::write_file(dir_ / "de.po", po);
    // gettext finds a catalogue by its path: the bound directory, the language, LC_MESSAGES and
    // the domain name. The "de" here has to match LANGUAGE, and the file name has to match the
    // domain bound below.
    const std::filesystem::path mo = dir_ / "locale/de/LC_MESSAGES/vesk-config.mo";
    std::filesystem::create_directories(mo.parent_path());
    const std::string out = mo.string();
    const std::string in = (dir_ / "de.po").string();
    // The array holds pointers into out and in, so both strings are named variables that outlive
    // the call. The nullptr ends the argument list.
    const char* argv[] = {"/usr/bin/msgfmt", "-o", out.c_str(), in.c_str(), nullptr};
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, nullptr, &status, nullptr));
    // g_spawn_sync returning true only means that msgfmt was started and waited for. Whether it
    // could compile the file is told by the status, which starts at -1 so that a value never
    // filled in does not pass.
    ASSERT_EQ(status, 0);
    // LANGUAGE counts only once the program's locale is not "C".
    std::setlocale(LC_ALL, "");
    bindtextdomain("vesk-config", (dir_ / "locale").c_str());
    // Makes gettext return UTF-8 whatever character set the locale uses, which the character count
    // of the alignment and the expected texts depend on.
    bind_textdomain_codeset("vesk-config", "UTF-8");
  }
  // Setting the locale again makes glibc forget the translations it found.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  test::TempDir dir_;
  // Members are constructed before SetUp runs, so LANGUAGE is in place before the locale is set
  // and the first text is looked up.
  test::ScopedEnv language_{"LANGUAGE", "de"};
};

TEST_F(GermanReport, TranslatesLabelsAndAlignsByCharacters) {
  DiagnosticsInput input;
  input.system = SystemFacts{};
  input.system->os = {"Debian", "6.1", "GNOME, x11", std::nullopt};
  input.system->daemon_process = ProcessFacts{5, 1 << 20, 1 << 20};
  input.installed = {{"vesk", "1"}};
  // The three different values show that each placeholder gets its own figure in the translated
  // phrase: 0.01% for cpu, 0.02% for memory and 0.03% for io.
  input.performance = PerformanceFacts{{}, {}, PressureFacts{1, 2, 3}};
  const DiagnosticsReport report = build_diagnostics(input);
  EXPECT_TRUE(report.text.starts_with("Vesk Settings 0.3.3\n"
                                      "Einrichtung: Installationsstatus unbekannt\n"
                                      "\n"
                                      "System:\n"
                                      "    OS            Debian, kernel 6.1\n"
                                      "    Arbeitsfläche GNOME, x11\n"))
      << report.text;
  EXPECT_NE(
      report.text.find(
          "    Pressure      CPU 0.01%, Speicher 0.02%, E/A 0.03% der letzten 10 s blockiert\n"),
      std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find("    Memory        1.0 MiB jetzt, 1.0 MiB Spitze (PID 5)\n"),
            std::string::npos)
      << report.text;
  // Index 4 is the OS line, after the title, the status, a blank line and the heading. The widest
  // label, "Arbeitsfläche", has thirteen characters, so the column is 4 + 13 + 1 = 18. It takes
  // fourteen bytes, and a count in bytes would give 19.
  EXPECT_EQ(report.value_columns[4], 18u);
}

} // namespace
} // namespace vesk
