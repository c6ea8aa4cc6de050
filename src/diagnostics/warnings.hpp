// What the diagnostics judge from the collected facts: the one-line set-up
// status and the performance warnings, each a finished, translated text.
// Pure functions; they run on the main thread.
#pragma once

#include "diagnostics/diagnostics_input.hpp"
#include "diagnostics/performance_facts.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// The first thing that keeps dictation from working, in this order.
enum class SetupStatus {
  DictationNotInstalled,
  NoModelInstalled,
  NoModelConnected,
  NoInputMethod,
  AllReady,
  StatusUnavailable,
};

// "Dictation is not installed", ..., "Ready", "Installation status
// unavailable", translated.
std::string setup_status_label(SetupStatus status);

// StatusUnavailable without a known inventory or with a read failure; then
// no "vesk" package, no provider, no connected provider, an input method
// that does not work, else AllReady.
SetupStatus assess_setup_status(const DiagnosticsInput& input);

struct PerformanceWarning {
  std::string summary; // the title and the measured detail in parentheses
  std::string advice;

  bool operator==(const PerformanceWarning&) const = default;
};

struct CpuClockVerdict {
  enum class Kind { NoMeasurement, AllFast, PolicyCap, LowPowerProfile, FirmwareFloor };
  Kind kind = Kind::NoMeasurement;
  // The last three only: the class's CPU, the policy maximum (PolicyCap) or
  // the measured clock, and the class maximum.
  std::uint32_t cpu = 0;
  std::uint64_t clock_khz = 0;
  std::uint64_t max_khz = 0;

  bool operator==(const CpuClockVerdict&) const = default;
};

// The slowest measured class below half its maximum, and why it is slow.
CpuClockVerdict classify_cpu_clock(const PerformanceFacts& facts);

struct PressureWarning {
  enum class Kind { MemoryShort, IoStalling, CpuSaturated };
  Kind kind = Kind::MemoryShort;
  std::uint32_t value = 0; // hundredths of a percent

  bool operator==(const PressureWarning&) const = default;
};

// Memory "some" and I/O "full" from 10 %, CPU "some" from 80 %, in that order.
std::vector<PressureWarning> pressure_warnings(const PressureFacts& pressure);

// The CPU warning, the pressure warnings and the audio warnings, in order.
std::vector<PerformanceWarning> performance_warnings(const DiagnosticsInput& input);

// "1.20 GHz" for 1200000 kHz: always two decimals.
std::string clock_text(std::uint64_t khz);

// "12.34%" for 1234 hundredths of a percent.
std::string percent_text(std::uint32_t hundredths);

// "cpu{n} reached {clock} of {max}", the words translated.
std::string describe_clock_reached(std::uint32_t cpu, std::uint64_t measured_khz,
                                   std::uint64_t max_khz);

// "{percent} of the last 10 s stalled", the words translated.
std::string describe_pressure_stall(std::uint32_t hundredths);

} // namespace vesk
