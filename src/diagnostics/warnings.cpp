// The set-up status and the performance warnings.
#include "diagnostics/warnings.hpp"

#include <glib/gi18n-lib.h>

#include <fmt/format.h>

#include <algorithm>

namespace vesk {
namespace {

// Judges collected facts in two ways: assess_setup_status stops at the first obstacle to
// dictation, while performance_warnings gathers whatever slows or degrades it. CPU and pressure
// facts first become plain verdicts with numbers (classify_cpu_clock, pressure_warnings), and the
// helpers in the unnamed namespace then word them as translated texts. The audio levels are judged
// and worded in one step. Nothing is kept between calls and the input is only read, so the
// functions can be called in whatever order suits the caller.
bool is_dictation_package(const InstalledDrup& package) {
  return package.name == daemon_package;
}

// An input method in this state keeps Vesk from typing; the other blocks
// (turned off, locked, shadowed) are the user's or the administrator's
// choice and do not make the set-up incomplete.
bool input_method_missing(const DesktopComponentStatus& status) {
  using Kind = DesktopComponentStatus::Kind;
  switch (status.kind) {
  case Kind::NotRunning:
  case Kind::NotSetUp:
  case Kind::NotInstalled:
    return true;
  case Kind::Blocked:
    return status.block == DesktopComponentBlock::Unsupported;
  case Kind::Active:
  case Kind::ActiveAfterLogin:
  case Kind::Failed:
    return false;
  }
  return false;
}

// Joins an already translated title and the measured detail, as in "The microphone has a large DC
// offset (-35 dBFS)"; the advice is passed on unchanged.
PerformanceWarning warning(const char* title, const std::string& detail, const char* advice) {
  return {std::string(title) + " (" + detail + ")", advice};
}

// The verdict's clock_khz changes meaning with its kind. For PolicyCap it is the policy's maximum,
// hence "limited to"; for the other two slow kinds it is the measured clock, hence "reached".
std::optional<PerformanceWarning> cpu_warning(const PerformanceFacts& facts) {
  const CpuClockVerdict verdict = classify_cpu_clock(facts);
  switch (verdict.kind) {
  case CpuClockVerdict::Kind::NoMeasurement:
  case CpuClockVerdict::Kind::AllFast:
    return std::nullopt;
  case CpuClockVerdict::Kind::PolicyCap:
    return warning(_("The CPU clock is capped by system policy"),
                   fmt::format("cpu{} {} {} {} {}", verdict.cpu, _("limited to"),
                               clock_text(verdict.clock_khz), _("of"), clock_text(verdict.max_khz)),
                   _("Dictation will be slow. A power tool has capped the CPU clock."));
  case CpuClockVerdict::Kind::LowPowerProfile:
    return warning(_("The power profile is set to low-power"),
                   describe_clock_reached(verdict.cpu, verdict.clock_khz, verdict.max_khz),
                   _("Dictation will be slow. Switch to Balanced or Performance in the system "
                     "power settings."));
  case CpuClockVerdict::Kind::FirmwareFloor:
    return warning(_("Firmware is holding the CPU at its lowest clock"),
                   describe_clock_reached(verdict.cpu, verdict.clock_khz, verdict.max_khz),
                   _("Dictation will be slow. Unplug the charger, wait a few seconds, and plug it "
                     "back in. If that does not help, power off fully and start again."));
  }
  return std::nullopt;
}

PerformanceWarning pressure_warning(const PressureWarning& pressure) {
  const std::string detail = describe_pressure_stall(pressure.value);
  switch (pressure.kind) {
  case PressureWarning::Kind::MemoryShort:
    return warning(_("The system is short of memory"), detail,
                   _("Dictation will stutter. Close applications until the machine stops "
                     "swapping."));
  case PressureWarning::Kind::IoStalling:
    return warning(_("Disk activity is stalling the system"), detail,
                   _("Dictation will stutter. Wait for the transfer or indexing to finish."));
  case PressureWarning::Kind::CpuSaturated:
    return warning(_("Other programs are saturating the CPU"), detail,
                   _("Dictation will be slow. Pause the build or workload before dictating."));
  }
  // Reached only for a value outside the enumerators; the result is then a warning with empty
  // texts.
  return {};
}

// Appends to `out` and leaves what is already there, so the audio warnings follow the CPU and
// pressure ones.
void add_audio_warnings(const DiagnosticsInput& input, std::vector<PerformanceWarning>& out) {
  if (!input.system || !input.system->daemon_properties)
    return;
  const InputLevels& levels = input.system->daemon_properties->input_levels;
  // In the other kinds the level fields keep their default of 0, which would pass the -40 dBFS
  // test below and raise a warning about a level nobody measured.
  if (levels.kind != InputLevels::Kind::Measured)
    return;
  // A clean input sits far below -40 dBFS of DC offset.
  if (levels.offset_dbfs >= -40)
    out.push_back(warning(_("The microphone has a large DC offset"),
                          fmt::format("{} dBFS", levels.offset_dbfs),
                          _("It costs headroom and points to an audio driver fault. Try another "
                            "input in the system sound settings.")));
  // Judged apart from the offset, so one dictation can give both warnings. The limit is exclusive:
  // 9 dB warns, 10 dB does not, and an absent ratio is passed over.
  if (levels.snr_db && *levels.snr_db < 10)
    out.push_back(warning(_("Background noise was high in the last dictation"),
                          fmt::format("SNR {} dB", *levels.snr_db),
                          _("Noise this close to the voice costs words. Move away from it or use "
                            "a headset microphone.")));
}

} // namespace

std::string setup_status_label(SetupStatus status) {
  switch (status) {
  case SetupStatus::DictationNotInstalled:
    return _("Dictation is not installed");
  case SetupStatus::NoModelInstalled:
    return _("No model installed");
  case SetupStatus::NoModelConnected:
    return _("No model connected");
  case SetupStatus::NoInputMethod:
    return _("No input method set up");
  case SetupStatus::AllReady:
    return _("Ready");
  case SetupStatus::StatusUnavailable:
    return _("Installation status unavailable");
  }
  return {};
}

// The order of the checks decides which obstacle is named when several apply. Incomplete readings
// come first, because an empty package list would otherwise be reported as dictation not being
// installed.
SetupStatus assess_setup_status(const DiagnosticsInput& input) {
  if (!input.inventory_known || !input.read_failures.empty())
    return SetupStatus::StatusUnavailable;
  if (std::none_of(input.installed.begin(), input.installed.end(), is_dictation_package))
    return SetupStatus::DictationNotInstalled;
  // Must come before the all_of below, which is true for an empty list and would report missing
  // models as unconnected ones.
  if (input.providers.empty())
    return SetupStatus::NoModelInstalled;
  if (std::all_of(input.providers.begin(), input.providers.end(), [](const auto& provider) {
        return provider.connection == ProviderConnection::NotConnected;
      }))
    return SetupStatus::NoModelConnected;
  // Without system facts, or with no input method among the components, this check finds nothing
  // to object to and the status becomes AllReady.
  if (input.system) {
    for (const DesktopComponentState& component : input.system->extension.components) {
      if (component.kind == DesktopComponentKind::InputMethod &&
          input_method_missing(component.status))
        return SetupStatus::NoInputMethod;
    }
  }
  return SetupStatus::AllReady;
}

CpuClockVerdict classify_cpu_clock(const PerformanceFacts& facts) {
  // Holds pointers into facts.cpu_classes, which stay valid because `facts` is not changed during
  // the call. Each class kept here has a measurement, so the later dereferences of measured_khz
  // are sound.
  std::vector<const CpuClass*> measured;
  for (const CpuClass& cpu_class : facts.cpu_classes) {
    if (cpu_class.measured_khz)
      measured.push_back(&cpu_class);
  }
  if (measured.empty())
    return {CpuClockVerdict::Kind::NoMeasurement};
  // Below half the maximum: max × 50 / 100 in whole numbers.
  const auto threshold = [](const CpuClass& c) { return c.max_khz / 2; };
  // The multiplication by 100 is done in 128 bits so that it cannot overflow, and a maximum of 0
  // is replaced by 1 to avoid dividing by zero. For example, 1000000 kHz of 4000000 kHz gives 25.
  const auto percent = [](const CpuClass& c) {
    const unsigned __int128 max = c.max_khz == 0 ? 1 : c.max_khz;
    return static_cast<unsigned __int128>(*c.measured_khz) * 100 / max;
  };
  const CpuClass* chosen = nullptr;
  for (const CpuClass* c : measured) {
    // Exactly half the maximum still counts as fast. A class whose maximum is 0 has a threshold of
    // 0, so it is skipped here too.
    if (*c->measured_khz >= threshold(*c))
      continue;
    // Classes are compared by their share of their own maximum, not by clock, so a class with a
    // low maximum is not picked just for that. On equal whole percentages the earlier class stays.
    if (!chosen || percent(*c) < percent(*chosen))
      chosen = c;
  }
  if (!chosen)
    return {CpuClockVerdict::Kind::AllFast};
  // A cap below half the maximum explains the slow clock by itself, so it is tested before the
  // power profile. With a maximum of 4000000 kHz, a cap of 1500000 kHz is below the threshold of
  // 2000000 kHz and is what gets reported, not the measurement.
  if (chosen->policy_max_khz < threshold(*chosen))
    return {CpuClockVerdict::Kind::PolicyCap, chosen->cpu, chosen->policy_max_khz, chosen->max_khz};
  // Firmware is the remaining explanation: it is chosen for every profile value other than
  // "low-power".
  const CpuClockVerdict::Kind kind = facts.power.platform_profile == "low-power"
                                         ? CpuClockVerdict::Kind::LowPowerProfile
                                         : CpuClockVerdict::Kind::FirmwareFloor;
  return {kind, chosen->cpu, *chosen->measured_khz, chosen->max_khz};
}

std::vector<PressureWarning> pressure_warnings(const PressureFacts& pressure) {
  std::vector<PressureWarning> warnings;
  // The figures are hundredths of a percent, so 1000 is 10.00% and 999 gives no warning. The three
  // tests are independent and can all add an entry.
  if (pressure.memory_some >= 1000)
    warnings.push_back({PressureWarning::Kind::MemoryShort, pressure.memory_some});
  if (pressure.io_full >= 1000)
    warnings.push_back({PressureWarning::Kind::IoStalling, pressure.io_full});
  if (pressure.cpu_some >= 8000)
    warnings.push_back({PressureWarning::Kind::CpuSaturated, pressure.cpu_some});
  return warnings;
}

std::vector<PerformanceWarning> performance_warnings(const DiagnosticsInput& input) {
  std::vector<PerformanceWarning> warnings;
  if (input.performance) {
    if (std::optional<PerformanceWarning> cpu = cpu_warning(*input.performance))
      warnings.push_back(std::move(*cpu));
    if (input.performance->pressure) {
      for (const PressureWarning& pressure : pressure_warnings(*input.performance->pressure))
        warnings.push_back(pressure_warning(pressure));
    }
  }
  // Stands outside the performance block because the audio levels come from the system facts and
  // can be present when the performance facts are not.
  add_audio_warnings(input, warnings);
  return warnings;
}

std::string clock_text(std::uint64_t khz) {
  return fmt::format("{:.2f} GHz", static_cast<double>(khz) / 1'000'000.0);
}

std::string percent_text(std::uint32_t hundredths) {
  // The remainder is padded to two digits: 1205 gives 12 and 05, so "12.05%". Without the padding
  // it would read "12.5%".
  return fmt::format("{}.{:02}%", hundredths / 100, hundredths % 100);
}

std::string describe_clock_reached(std::uint32_t cpu, std::uint64_t measured_khz,
                                   std::uint64_t max_khz) {
  return fmt::format("cpu{} {} {} {} {}", cpu, _("reached"), clock_text(measured_khz), _("of"),
                     clock_text(max_khz));
}

std::string describe_pressure_stall(std::uint32_t hundredths) {
  return percent_text(hundredths) + " " + _("of the last 10 s stalled");
}

} // namespace vesk
