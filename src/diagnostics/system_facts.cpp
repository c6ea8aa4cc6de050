// Readers of the machine's and the daemon's facts.
#include "diagnostics/system_facts.hpp"

#include "async/task.hpp"
#include "diagnostics/download_size.hpp"
#include "diagnostics/fact_files.hpp"
#include "diagnostics/gpu_devices.hpp"
#include "freedesktop/dbus_call.hpp"
#include "freedesktop/session_bus.hpp"
#include "platform-core/dictation_daemon.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/text.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

namespace vesk {
namespace {

// A session variable's value; unset, empty or non-UTF-8 count as unset. The
// value is not trimmed: it is reported as the session gave it.
std::optional<std::string> session_variable(const char* name) {
  const char* value = g_getenv(name);
  if (!value || !*value || check_utf8(value))
    return std::nullopt;
  return std::string(value);
}

std::string pretty_name(const std::optional<std::string>& os_release) {
  if (os_release) {
    constexpr std::string_view key = "PRETTY_NAME=";
    for (std::string_view line : split_lines(*os_release)) {
      if (!line.starts_with(key))
        continue;
      std::string_view value = trim_white_space(line.substr(key.size()));
      if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"'))
        value = value.substr(1, value.size() - 2);
      if (!value.empty())
        return std::string(value);
    }
  }
  return "unknown";
}

// The value after the first ":" of the first line beginning with `key`;
// none when there is no such line or it has no ":".
std::optional<std::string_view> colon_value(std::string_view text, std::string_view key) {
  for (std::string_view line : split_lines(text)) {
    if (!line.starts_with(key))
      continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    return trim_white_space(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::string cpu_text(std::string_view cpuinfo) {
  const std::string model(colon_value(cpuinfo, "model name").value_or("unknown"));
  std::size_t threads = 0;
  for (std::string_view line : split_lines(cpuinfo))
    threads += line.starts_with("processor") ? 1 : 0;
  // The instruction-set extensions that decide which inference kernels run.
  constexpr std::array interesting = {"avx", "avx2", "avx512f", "f16c", "fma", "amx_bf16"};
  const std::vector<std::string_view> words =
      split_white_space(colon_value(cpuinfo, "flags").value_or(""));
  std::string flags;
  for (std::string_view flag : interesting) {
    if (std::find(words.begin(), words.end(), flag) == words.end())
      continue;
    if (!flags.empty())
      flags += ' ';
    flags += flag;
  }
  return fmt::format("{}, {} threads, {}", model, threads, flags);
}

// A slot_b figure in bytes; one too large for 64 bits saturates.
std::uint64_t kilobytes(std::uint64_t kb) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 1024;
  return kb > limit ? std::numeric_limits<std::uint64_t>::max() : kb * 1024;
}

std::optional<ProcessFacts> read_process(const std::filesystem::path& dir, std::uint32_t pid,
                                         std::string_view pattern) {
  const std::optional<std::string> cmdline = read_file_bytes(dir / "cmdline");
  if (!cmdline || utf8_lossy(*cmdline).find(pattern) == std::string::npos)
    return std::nullopt;
  const std::optional<std::string> status = read_text_file(dir / "status");
  if (!status)
    return std::nullopt;
  const std::optional<std::uint64_t> resident = find_key_number(*status, "VmRSS:");
  const std::optional<std::uint64_t> peak = find_key_number(*status, "VmHWM:");
  if (!resident || !peak)
    return std::nullopt;
  return ProcessFacts{pid, kilobytes(*resident), kilobytes(*peak)};
}

// Rounds half away from zero into an i32, saturating; not a number gives 0.
std::int32_t round_to_i32(double value) {
  if (std::isnan(value))
    return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

// A linear level as whole dBFS; silence is held at -120 dB rather than -inf.
std::int32_t decibels(double level) {
  return round_to_i32(20.0 * std::log10(std::max(level, 0.000001)));
}

std::optional<double> lookup_double(GVariant* dict, const char* name) {
  Ref<GVariant> value = adopt(g_variant_lookup_value(dict, name, G_VARIANT_TYPE_DOUBLE));
  if (!value)
    return std::nullopt;
  return g_variant_get_double(value);
}

InputLevels read_input_levels(GVariant* dict) {
  const std::optional<double> offset = lookup_double(dict, "InputOffset");
  const std::optional<double> floor = lookup_double(dict, "InputNoiseFloor");
  const std::optional<double> speech = lookup_double(dict, "InputSpeechLevel");
  if (!offset || !floor || !speech)
    return InputLevels::absent();
  if (!std::isfinite(*offset) || !std::isfinite(*floor) || !std::isfinite(*speech))
    return InputLevels::unusable();
  std::optional<std::int32_t> snr;
  if (const std::optional<double> value = lookup_double(dict, "InputSnr");
      value && std::isfinite(*value))
    snr = round_to_i32(*value);
  std::optional<std::int32_t> speech_dbfs;
  if (*speech > 0)
    speech_dbfs = decibels(*speech);
  return InputLevels::measured(decibels(std::fabs(*offset)), decibels(std::fabs(*floor)),
                               speech_dbfs, snr);
}

// Microseconds since the epoch as local time; empty when the time cannot be
// converted or written.
std::string local_time_text(std::int64_t microseconds) {
  const std::time_t seconds = static_cast<std::time_t>(microseconds / 1'000'000);
  // localtime_r reads TZ only once unless told to look again.
  tzset();
  std::tm local{};
  if (!localtime_r(&seconds, &local))
    return {};
  std::array<char, 64> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text.data(), length);
}

std::optional<std::string> lookup_string(GVariant* dict, const char* name) {
  Ref<GVariant> value = adopt(g_variant_lookup_value(dict, name, G_VARIANT_TYPE_STRING));
  if (!value)
    return std::nullopt;
  return std::string(g_variant_get_string(value, nullptr));
}

std::optional<LastErrorFacts> read_last_error(GVariant* dict) {
  Ref<GVariant> time = adopt(g_variant_lookup_value(dict, "LastErrorTime", G_VARIANT_TYPE_INT64));
  if (!time || g_variant_get_int64(time) <= 0)
    return std::nullopt;
  std::optional<std::string> message = lookup_string(dict, "LastError");
  if (!message || message->empty())
    return std::nullopt;
  return LastErrorFacts{std::move(*message), lookup_string(dict, "LastErrorDetail").value_or(""),
                        local_time_text(g_variant_get_int64(time))};
}

DaemonProperties read_properties(GVariant* dict) {
  DaemonProperties properties;
  Ref<GVariant> dropped =
      adopt(g_variant_lookup_value(dict, "AudioDroppedNotActive", G_VARIANT_TYPE_UINT64));
  if (dropped)
    properties.audio_dropped_not_active = g_variant_get_uint64(dropped);
  properties.input_levels = read_input_levels(dict);
  properties.last_error = read_last_error(dict);
  return properties;
}

// Remembers the value of a status task that finished at its first run.
Task<void> take_status_if_ready(Task<DesktopComponentStatus> status,
                                std::optional<DesktopComponentStatus>* out, bool* started) {
  *started = true;
  DesktopComponentStatus value = co_await std::move(status);
  *out = value;
}

DesktopComponentStatus poll_status_once(DesktopComponents& port, const std::string& id) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<DesktopComponentStatus> status;
  bool started = false;
  {
    TaskScope scope;
    scope.spawn(take_status_if_ready(port.status(id), &status, &started));
    // The start is the context's only source: one iteration runs the task
    // until it first suspends (a few tries in case of a spurious wake-up).
    for (int tries = 0; !started && tries < 100; ++tries)
      g_main_context_iteration(context, FALSE);
  }
  // Destroying the task cancelled what it waited for; let the cancelled
  // operations deliver their callbacks here rather than leak with the context.
  for (int tries = 0; tries < 1000 && g_main_context_iteration(context, FALSE); ++tries) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return status.value_or(DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled));
}

} // namespace

OsFacts read_os_facts(std::optional<std::string> shell_version, const std::filesystem::path& root) {
  std::optional<std::string> os_release = read_text_file(root / "etc/os-release");
  if (!os_release)
    os_release = read_text_file(root / "usr/lib/os-release");
  OsFacts facts;
  facts.name = pretty_name(os_release);
  facts.kernel = read_trimmed_file(root / "proc/sys/kernel/osrelease").value_or("unknown");
  facts.session = session_variable("XDG_CURRENT_DESKTOP").value_or("unknown") + ", " +
                  session_variable("XDG_SESSION_TYPE").value_or("unknown session");
  facts.shell_version = std::move(shell_version);
  return facts;
}

MachineFacts read_machine_facts(const std::filesystem::path& root) {
  const std::string cpuinfo = read_text_file(root / "proc/cpuinfo").value_or("");
  const std::string meminfo = read_text_file(root / "proc/meminfo").value_or("");
  MachineFacts facts;
  facts.cpu = cpu_text(cpuinfo);
  facts.memory =
      format_byte_size(kilobytes(find_key_number(meminfo, "MemTotal:").value_or(0))) + " RAM, " +
      format_byte_size(kilobytes(find_key_number(meminfo, "SwapTotal:").value_or(0))) + " swap";
  facts.gpus = read_gpu_devices(root / "sys/bus/pci/devices");
  return facts;
}

std::optional<ProcessFacts> find_package_processes(std::string_view package,
                                                   const std::filesystem::path& root) {
  const std::string pattern = "/drup/" + std::string(package) + "/";
  const auto entries = list_directory(root / "proc");
  if (!entries)
    return std::nullopt;
  std::optional<ProcessFacts> best;
  for (const std::filesystem::path& entry : *entries) {
    const std::string name = entry.filename().string();
    if (check_utf8(name))
      continue;
    const std::optional<std::uint32_t> pid = parse_decimal<std::uint32_t>(name);
    if (!pid)
      continue;
    // A process that ended since the listing simply has no files left.
    std::optional<ProcessFacts> process = read_process(entry, *pid, pattern);
    if (process && (!best || process->peak_bytes >= best->peak_bytes))
      best = process;
  }
  return best;
}

std::optional<DaemonProperties> read_daemon_properties() {
  auto bus = open_session_bus();
  if (!bus)
    return std::nullopt;
  return read_daemon_properties(bus->get());
}

std::optional<DaemonProperties> read_daemon_properties(GDBusConnection* bus) {
  if (!bus)
    return std::nullopt;
  // The reply type is named so that any peer owning the name cannot hand
  // over another shape: such a reply is a failed call.
  auto reply = call_method_sync(bus, dictation_daemon::bus_name, dictation_daemon::object_path,
                                "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", dictation_daemon::interface_name), "(a{sv})",
                                daemon_properties_timeout);
  if (!reply)
    return std::nullopt;
  Ref<GVariant> dict = adopt(g_variant_get_child_value(reply->get(), 0));
  return read_properties(dict);
}

std::vector<DesktopComponentState> read_component_states(DesktopComponents& port) {
  std::vector<DesktopComponentState> states;
  for (const DesktopComponent& component : port.components())
    states.push_back(
        {component.kind, poll_status_once(port, component.id), port.set_up_obstacle(component.id)});
  return states;
}

SystemFacts assemble_system_facts(ExtensionState extension, const std::filesystem::path& root) {
  SystemFacts facts;
  facts.os = read_os_facts(extension.shell_version, root);
  facts.machine = read_machine_facts(root);
  facts.daemon_process = find_package_processes(daemon_package, root);
  facts.daemon_properties = read_daemon_properties();
  facts.extension = std::move(extension);
  return facts;
}

} // namespace vesk
