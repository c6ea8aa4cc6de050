// The two passes of the diagnostics report.
#include "diagnostics/report.hpp"

#include "diagnostics/download_size.hpp"
#include "diagnostics/fact_files.hpp"
#include "diagnostics/input_method_advice.hpp"
#include "failures/redaction.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <fmt/format.h>

#include <algorithm>

namespace vesk {
namespace {

// The line carries no marker, so align_report_columns copies it unchanged and records column 2,
// where the item's own text begins, for its hanging indent.
void push_item(std::string& text, std::string_view item) {
  text += "  ";
  text += item;
  text += '\n';
}

// The newline in front sets each section off with an empty line. Headings have neither indent nor
// marker, so they take no part in the column width and get value column 0.
void push_heading(std::string& text, const char* heading) {
  text += '\n';
  text += heading;
  text += '\n';
}

// GLib lowercases by Unicode rules, not byte by byte, so the result may differ in length from the
// input. The byte length is passed along, and the returned std::string is independent of GLib's
// buffer.
std::string lower_case(const std::string& text) {
  GCharPtr lowered(g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size())));
  return lowered.str();
}

// Every text read from files, the bus, the package daemon or a provider goes
// through the redaction on its own, before it meets the report's fixed
// phrases: a "key:" word of the report's own never hides a word of a fact.
std::string outside(std::string_view text) {
  return redact_report_text(text);
}

// Called only when system facts exist, so without them the whole section is absent; write_machine
// in contrast keeps its heading and says why it is empty. Each fact is redacted separately and
// joined with the fixed words afterwards.
void write_system(std::string& text, const SystemFacts& system) {
  push_heading(text, _("System:"));
  push_report_line(text, _("OS"),
                   outside(system.os.name) + ", " + _("kernel") + " " + outside(system.os.kernel));
  std::string desktop = outside(system.os.session);
  if (system.os.shell_version)
    desktop += ", GNOME Shell " + outside(*system.os.shell_version);
  push_report_line(text, _("Desktop"), desktop);
}

// Takes the optional itself, because missing facts still produce the section, with a single CPU
// line holding the explanation.
void write_machine(std::string& text, const std::optional<SystemFacts>& system) {
  push_heading(text, _("Machine:"));
  if (!system) {
    push_report_line(text, _("CPU"), _("(no model answered show-machine)"));
    return;
  }
  push_report_line(text, _("CPU"), outside(system->machine.cpu));
  push_report_line(text, _("Memory"), outside(system->machine.memory));
  // An empty list gives one "none" line. Otherwise the loop below writes one line per GPU, all
  // under the same label.
  if (system->machine.gpus.empty())
    push_report_line(text, _("GPU"), _("none"));
  for (const std::string& gpu : system->machine.gpus)
    push_report_line(text, _("GPU"), outside(gpu));
}

// Builds one class's value, in English "cpu0 reached X of Y, 8 cores in this class", where cpu0 is
// the representative CPU. A class without a sample keeps its line and reads "not probed" in place
// of X.
std::string clock_entry(const CpuClass& cpu_class) {
  std::string value = fmt::format("cpu{} {} {} {} {}", cpu_class.cpu, _("reached"),
                                  cpu_class.measured_khz ? clock_text(*cpu_class.measured_khz)
                                                         : std::string(_("not probed")),
                                  _("of"), clock_text(cpu_class.max_khz));
  // The limit is mentioned only when it is strictly below the hardware maximum: 2000000 kHz
  // against 4000000 adds the clause, equal figures add nothing.
  if (cpu_class.policy_max_khz < cpu_class.max_khz)
    value += fmt::format(" ({} {}, scaling_max_freq)", _("policy allows"),
                         clock_text(cpu_class.policy_max_khz));
  value += fmt::format(", {} {}", cpu_class.cores, _("cores in this class"));
  return value;
}

// Keeps two kinds of absence apart: no facts at all means nothing was measured yet and ends the
// section, while facts without CPU classes only replace the clock lines, and profile, power and
// pressure still follow.
void write_performance(std::string& text, const std::optional<PerformanceFacts>& performance) {
  push_heading(text, _("Performance:"));
  if (!performance) {
    push_report_line(text, _("Clock"), _("(not measured yet)"));
    return;
  }
  if (performance->cpu_classes.empty())
    push_report_line(text, _("Clock"), _("(no cpufreq information)"));
  for (const CpuClass& cpu_class : performance->cpu_classes)
    push_report_line(text, _("Clock"), clock_entry(cpu_class));
  const PowerFacts& power = performance->power;
  if (power.platform_profile)
    push_report_line(text, _("Profile"), outside(*power.platform_profile));
  // on_mains has three states, and none writes no Power line, even if a battery status was read.
  // With mains present and the status "Charging" the value is "mains, battery charging".
  if (power.on_mains) {
    std::string value = *power.on_mains ? _("mains") : _("battery");
    if (power.battery_status)
      value += std::string(", ") + _("battery") + " " + outside(lower_case(*power.battery_status));
    push_report_line(text, _("Power"), value);
  }
  if (performance->pressure) {
    // The sentence is translated as a whole with named placeholders, so a translation can put the
    // three figures in another order. The figures are hundredths of a percent, so 1234 stands for
    // 12.34 %.
    std::string value = _("cpu {cpu}, memory {memory}, io {io} of the last 10 s stalled");
    value = replace_placeholder(std::move(value), "{cpu}",
                                percent_text(performance->pressure->cpu_some));
    value = replace_placeholder(std::move(value), "{memory}",
                                percent_text(performance->pressure->memory_some));
    value =
        replace_placeholder(std::move(value), "{io}", percent_text(performance->pressure->io_full));
    push_report_line(text, _("Pressure"), value);
  }
}

// Offset and floor are given for every kind but Unusable; speech and SNR depend on their own
// optionals. Offset -3, floor -60, speech -20 and SNR 40 give "offset -3 dBFS, floor -60 dBFS,
// speech -20 dBFS, SNR 40 dB". The caller filters out the Absent kind, which has no wording here.
std::string input_levels_text(const InputLevels& levels) {
  if (levels.kind == InputLevels::Kind::Unusable)
    return _("no dictation yet");
  std::string value = fmt::format("{} {} dBFS, {} {} dBFS, ", _("offset"), levels.offset_dbfs,
                                  _("floor"), levels.noise_floor_dbfs);
  if (levels.speech_dbfs)
    value += fmt::format("{} {} dBFS", _("speech"), *levels.speech_dbfs);
  else
    value += _("no speech heard");
  if (levels.snr_db)
    value += fmt::format(", SNR {} dB", *levels.snr_db);
  return value;
}

// "none" covers both a daemon whose properties are missing and one that has recorded no error.
std::string last_error_text(const std::optional<DaemonProperties>& properties) {
  if (!properties || !properties->last_error)
    return _("none");
  const LastErrorFacts& error = *properties->last_error;
  // The message is the daemon's own text too: a path or a key=value secret
  // in it must not reach a public issue.
  std::string value = outside(error.message);
  // Detail and time are each optional by being empty, so their brackets and comma appear only
  // along with them: "message (detail), time".
  if (!error.detail.empty())
    value += " (" + outside(error.detail) + ")";
  if (!error.time.empty())
    value += ", " + outside(error.time);
  return value;
}

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added later. The empty string after it is reached only by a value outside the listed ones.
const char* origin_name(ExtensionOrigin origin) {
  switch (origin) {
  case ExtensionOrigin::ConfigPackage:
    return _("vesk-config package");
  case ExtensionOrigin::DistributionPackage:
    return _("Orvanto package");
  case ExtensionOrigin::DevelopmentOverride:
    return _("development override");
  case ExtensionOrigin::UserCopy:
    return _("user copy");
  case ExtensionOrigin::OtherSystemCopy:
    return _("other system copy");
  }
  return "";
}

std::string extension_text(const ExtensionReport& report) {
  switch (report.kind) {
  case ExtensionReport::Kind::Unanswered:
    return _("gnome-shell did not answer");
  case ExtensionReport::Kind::Unlisted:
    return _("not installed");
  case ExtensionReport::Kind::PendingLogin:
    return report.enabled ? _("installed since login, starts at the next one")
                          : _("installed since login, not enabled");
  case ExtensionReport::Kind::Known: {
    // The state is text from outside and is redacted, while the origin is one of this file's own
    // translated phrases and goes in as it is.
    std::string value = outside(report.state) + ", " + origin_name(report.origin);
    // An error that is present but empty counts as no error, which avoids an empty pair of
    // brackets.
    if (report.error && !report.error->empty())
      value += " (" + outside(*report.error) + ")";
    return value;
  }
  }
  return {};
}

std::string component_text(const DesktopComponentState& component) {
  using Kind = DesktopComponentStatus::Kind;
  switch (component.status.kind) {
  case Kind::Active:
    return _("active");
  case Kind::ActiveAfterLogin:
    return _("set up, starts at the next login");
  case Kind::NotRunning:
    return _("not running");
  case Kind::NotSetUp:
    return _("not set up");
  case Kind::Blocked:
    // The block reason is read only under the Blocked kind; the other kinds are worded without it.
    switch (component.status.block) {
    case DesktopComponentBlock::TurnedOff:
      return _("turned off");
    case DesktopComponentBlock::Locked:
      return _("locked by the administrator");
    case DesktopComponentBlock::Shadowed:
      return _("hidden by another copy");
    case DesktopComponentBlock::Unsupported:
      // The same reason means different things by component: for an input method, that the user
      // has another one in use; for the rest, that the desktop cannot host it.
      return component.kind == DesktopComponentKind::InputMethod
                 ? _("another input method is in use")
                 : _("not supported on this desktop");
    }
    return {};
  case Kind::Failed:
    return _("failed");
  case Kind::NotInstalled:
    return _("not installed");
  }
  return {};
}

const char* component_label(DesktopComponentKind kind) {
  switch (kind) {
  case DesktopComponentKind::StatusSurface:
    return _("Indicator host");
  case DesktopComponentKind::InputMethod:
    return _("Input method");
  }
  return "";
}

// The package and the process select one of three forms: not installed (version line only),
// installed without a process (version and "not running"), and running (memory, audio, input and
// last error). The shell extension and component lines follow in all three, provided there are
// system facts.
void write_daemon(std::string& text, const DiagnosticsInput& input) {
  push_heading(text, _("Daemon:"));
  const auto package =
      std::find_if(input.installed.begin(), input.installed.end(),
                   [](const InstalledDrup& p) { return p.name == daemon_package; });
  // Without system facts this is empty too, so an installed daemon is then reported as not
  // running.
  const std::optional<ProcessFacts> process =
      input.system ? input.system->daemon_process : std::nullopt;
  if (package == input.installed.end()) {
    push_report_line(text, _("Version"), _("not installed"));
  } else if (!process) {
    push_report_line(text, _("Version"), outside(package->version));
    push_report_line(text, _("Process"), _("not running"));
  } else {
    push_report_line(text, _("Version"), outside(package->version));
    push_report_line(text, _("Memory"), format_process_memory(*process));
    // Reading input.system unchecked is valid only in this branch: a process can come from nowhere
    // but those facts. The properties may still be missing and are tested at each use.
    const std::optional<DaemonProperties>& properties = input.system->daemon_properties;
    // Tests whether a count is present, not whether it is above zero, so a known count of 0 is
    // printed.
    if (properties && properties->audio_dropped_not_active)
      push_report_line(text, _("Audio"),
                       fmt::format("{} {}", *properties->audio_dropped_not_active,
                                   _("chunks dropped this session")));
    if (properties && properties->input_levels.kind != InputLevels::Kind::Absent)
      push_report_line(text, _("Input"), input_levels_text(properties->input_levels));
    push_report_line(text, _("Last error"), last_error_text(properties));
  }
  if (!input.system)
    return;
  // read_extension_state fills the extension on the gnome profile and the components on the
  // others, so a report normally shows one kind of these lines or the other.
  if (input.system->extension.extension)
    push_report_line(text, _("Shell extension"),
                     extension_text(*input.system->extension.extension));
  for (const DesktopComponentState& component : input.system->extension.components)
    push_report_line(text, component_label(component.kind), component_text(component));
}

const char* connection_label(ProviderConnection connection) {
  switch (connection) {
  case ProviderConnection::Connected:
    return _("Connected");
  case ProviderConnection::MultipleConnections:
    return _("Multiple connections");
  case ProviderConnection::NotConnected:
    return _("Not connected");
  }
  return "";
}

// Each provider is an unmarked item such as "package 1.0 - Connected", followed by its marked,
// deeper indented entries. Engine is written even when none is selected; model, services and
// memory only when known.
void write_models(std::string& text, const std::vector<ProviderDiagnostics>& providers) {
  push_heading(text, _("Models:"));
  if (providers.empty())
    push_item(text, _("(none discovered)"));
  for (const ProviderDiagnostics& provider : providers) {
    std::string line = outside(provider.package);
    if (!provider.version.empty())
      line += " " + outside(provider.version);
    line += std::string(" - ") + connection_label(provider.connection);
    push_item(text, line);
    push_report_line(text, _("Engine"),
                     provider.engine ? outside(*provider.engine) : _("none selected"));
    if (provider.model)
      push_report_line(text, _("Model"), outside(*provider.model));
    if (!provider.services.empty()) {
      std::string services;
      // Each service name is redacted before joining, so the separators never become part of the
      // text the redaction sees. Names "a" and "b" give "a, b".
      for (const std::string& service : provider.services)
        services += (services.empty() ? "" : ", ") + outside(service);
      push_report_line(text, _("Services"), services);
    }
    if (provider.process)
      push_report_line(text, _("Memory"), format_process_memory(*provider.process));
  }
}

// Where IBus is not set up and setting it up cannot succeed here: the
// obstacle and the way out, as the wizard's steps name them.
std::optional<std::string> cannot_set_up_problem(const DesktopComponentState& component) {
  using Kind = DesktopComponentStatus::Kind;
  const bool another_chosen = component.status.kind == Kind::Blocked &&
                              component.status.block == DesktopComponentBlock::Unsupported;
  // Both conditions must hold: a known obstacle, and a state that set-up would otherwise put
  // right. NotSetUp without an obstacle gives none, and the caller then advises the ordinary
  // set-up; a Locked input method gives none even with an obstacle.
  if (!component.obstacle || (component.status.kind != Kind::NotRunning &&
                              component.status.kind != Kind::NotSetUp && !another_chosen))
    return std::nullopt;
  return cannot_type_text(*component.obstacle);
}

// The first input method (in component order) whose state keeps Vesk from
// typing names the problem; at most one is listed.
std::optional<std::string> input_method_problem(const std::optional<SystemFacts>& system) {
  if (!system)
    return std::nullopt;
  using Kind = DesktopComponentStatus::Kind;
  for (const DesktopComponentState& component : system->extension.components) {
    if (component.kind != DesktopComponentKind::InputMethod)
      continue;
    switch (component.status.kind) {
    case Kind::NotInstalled:
      return _("IBus is not installed, so Vesk cannot type. Install the “ibus” package, then log "
               "out and back in.");
    case Kind::NotRunning:
    case Kind::NotSetUp:
      // The specific obstacle has to be asked for first, as the general sentence below sends the
      // user to a set-up that cannot succeed when there is one.
      if (std::optional<std::string> problem = cannot_set_up_problem(component))
        return problem;
      return _("IBus is not set up, so Vesk cannot type. Set up Dictation to turn it on.");
    case Kind::Blocked:
      // Where the set-up cannot choose IBus (a ~/.xinputrc im-config
      // leaves alone), the settings cannot either: the line says what can.
      if (std::optional<std::string> problem = cannot_set_up_problem(component))
        return problem;
      if (component.status.block == DesktopComponentBlock::Unsupported)
        return _("Another input method is in use, and Dictation types through IBus. Choose IBus "
                 "in the system settings.");
      // Leaves the switch, not the loop: an input method that is turned off, locked or shadowed
      // adds no sentence here, and the search goes on with the next component.
      break;
    case Kind::Active:
    case Kind::ActiveAfterLogin:
    case Kind::Failed:
      break;
    }
  }
  return std::nullopt;
}

} // namespace

// The first input method alone decides, whatever its state. If it is Active and a second one is
// NotSetUp with an obstacle, the result is none, whereas input_method_problem would go on to the
// second.
std::optional<SetUpObstacle> input_method_obstacle(const std::optional<SystemFacts>& system) {
  if (!system)
    return std::nullopt;
  using Kind = DesktopComponentStatus::Kind;
  for (const DesktopComponentState& component : system->extension.components)
    if (component.kind == DesktopComponentKind::InputMethod) {
      // Another input method chosen where the set-up cannot choose IBus
      // counts as not set up, as the set-up assessment counts it.
      const bool another_chosen = component.status.kind == Kind::Blocked &&
                                  component.status.block == DesktopComponentBlock::Unsupported;
      // Any state other than these three ends the search without an obstacle, even if the
      // component carries one.
      if (component.status.kind != Kind::NotRunning && component.status.kind != Kind::NotSetUp &&
          !another_chosen)
        return std::nullopt;
      return component.obstacle;
    }
  return std::nullopt;
}

std::optional<std::string> input_method_way_out(const std::optional<SystemFacts>& system) {
  if (const std::optional<SetUpObstacle> obstacle = input_method_obstacle(system))
    return cannot_type_text(*obstacle);
  return std::nullopt;
}

namespace {

// Collects everything before writing, so that "(none)" appears only if no source had a problem.
// The order is fixed: read failures, missing model, input method, then the providers' own problems
// in provider order.
void write_problems(std::string& text, const DiagnosticsInput& input, SetupStatus status) {
  push_heading(text, _("Problems:"));
  // The failure lines come formed and redacted; redacting them again here
  // changes nothing in them but keeps every outside text on one path.
  std::vector<std::string> problems;
  for (const std::string& failure : input.read_failures)
    problems.push_back(outside(failure));
  // This is the only status that adds a line here. Input method trouble is worded from the
  // component facts instead, which say more than the status does.
  if (status == SetupStatus::NoModelConnected)
    problems.push_back(_("No model is connected. Choose one to use for dictation."));
  if (std::optional<std::string> problem = input_method_problem(input.system))
    problems.push_back(std::move(*problem));
  for (const ProviderDiagnostics& provider : input.providers)
    for (const std::string& problem : provider.problems)
      problems.push_back(outside(problem));
  if (problems.empty())
    push_item(text, _("(none)"));
  for (const std::string& problem : problems)
    push_item(text, problem);
}

void write_warnings(std::string& text, const std::vector<PerformanceWarning>& warnings) {
  push_heading(text, _("Warnings:"));
  if (warnings.empty())
    push_item(text, _("(none)"));
  // The full stop between the two parts is added here, so a summary has to come without one.
  for (const PerformanceWarning& warning : warnings)
    push_item(text, warning.summary + ". " + warning.advice);
}

} // namespace

// The label must not contain the marker, since alignment splits at the first one. A newline in the
// value would start a line without a marker, which alignment then treats as plain text.
void push_report_line(std::string& text, std::string_view label, std::string_view value) {
  text += "    ";
  text += label;
  text += report_value_marker;
  text += value;
  text += '\n';
}

// The braces are names for replace_placeholder, not fmt fields, so a translation may reorder them
// but must keep their spelling.
std::string format_process_memory(const ProcessFacts& process) {
  std::string value = _("{resident} now, {peak} peak (pid {pid})");
  value =
      replace_placeholder(std::move(value), "{resident}", format_byte_size(process.resident_bytes));
  value = replace_placeholder(std::move(value), "{peak}", format_byte_size(process.peak_bytes));
  return replace_placeholder(std::move(value), "{pid}", std::to_string(process.pid));
}

// Fixes the order of the sections. The result still holds the markers and is meant for
// align_report_columns, not for display.
std::string write_diagnostics_report(const DiagnosticsInput& input, SetupStatus status,
                                     const std::vector<PerformanceWarning>& warnings) {
  std::string text = std::string(_("Vesk Settings")) + " " + VESK_VERSION + "\n";
  text += std::string(_("Onboarding")) + ": " + setup_status_label(status) + "\n";
  if (input.system)
    write_system(text, *input.system);
  write_machine(text, input.system);
  write_performance(text, input.performance);
  write_daemon(text, input);
  write_models(text, input.providers);
  write_problems(text, input, status);
  write_warnings(text, warnings);
  return text;
}

// Walks the lines twice, because the widest label must be known before the first line can be
// padded. With "    OS" (6) and "    Memory" (10) the width is 10: OS gets 5 spaces, Memory 1, and
// both values begin at column 11. Counting code points instead of bytes keeps labels with accented
// letters in line.
AlignedReport align_report_columns(std::string_view marked) {
  const std::vector<std::string_view> lines = split_lines(marked);
  std::size_t width = 0;
  for (std::string_view line : lines) {
    const std::size_t marker = line.find(report_value_marker);
    // Headings and items are skipped, so a long item does not push the value column to the right.
    if (marker != std::string_view::npos)
      width = std::max(width, count_code_points(line.substr(0, marker)));
  }
  AlignedReport report;
  for (std::string_view line : lines) {
    const std::size_t marker = line.find(report_value_marker);
    if (marker == std::string_view::npos) {
      report.text += line;
      // An empty line has no first non-space character and find_first_not_of gives npos; the
      // minimum turns that into the line's length, here 0.
      report.value_columns.push_back(std::min(line.find_first_not_of(' '), line.size()));
    } else {
      const std::string_view label = line.substr(0, marker);
      report.text += label;
      // The subtraction is unsigned but cannot wrap, as the first loop made width at least as
      // large as this label's count.
      report.text.append(width - count_code_points(label) + 1, ' ');
      // Skips exactly the one-byte marker; any later one in the value is copied along.
      report.text += line.substr(marker + 1);
      report.value_columns.push_back(width + 1);
    }
    // Text and value_columns grow by one line and one entry per round, which keeps their indexes
    // matched.
    report.text += '\n';
  }
  return report;
}

// The steps build on each other: the status and the warnings are worked out first because the
// report text includes both.
DiagnosticsReport build_diagnostics(const DiagnosticsInput& input) {
  DiagnosticsReport report;
  report.setup_status = assess_setup_status(input);
  // The way out is looked up for this status alone, and stays none when the first input method has
  // no obstacle, that is, when the ordinary set-up may still help.
  if (report.setup_status == SetupStatus::NoInputMethod)
    report.setup_way_out = input_method_way_out(input.system);
  report.warnings = performance_warnings(input);
  AlignedReport aligned =
      align_report_columns(write_diagnostics_report(input, report.setup_status, report.warnings));
  // Text and columns are taken from the same aligned result; replacing one without the other would
  // break the hanging indents.
  report.text = std::move(aligned.text);
  report.value_columns = std::move(aligned.value_columns);
  return report;
}

} // namespace vesk
