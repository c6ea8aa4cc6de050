// The plain-text diagnostics report: written with a marker where each
// entry's value begins, then aligned so that every value starts in one
// column, with the column recorded per line for hanging indents. Pure; the
// labels are translated; it runs on the main thread on facts collected
// before.
#pragma once

#include "diagnostics/diagnostics_input.hpp"
#include "diagnostics/warnings.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Separates an entry's label from its value between the two passes; the
// finished text holds none.
inline constexpr char report_value_marker = '\x1f';

// Appends "    {label}{marker}{value}\n".
void push_report_line(std::string& text, std::string_view label, std::string_view value);

// "{resident} now, {peak} peak (pid {pid})".
std::string format_process_memory(const ProcessFacts& process);

// Every line of the report, entries marked (the first pass).
std::string write_diagnostics_report(const DiagnosticsInput& input, SetupStatus status,
                                     const std::vector<PerformanceWarning>& warnings);

struct AlignedReport {
  std::string text;
  // Per line of `text`: where its value (or, for a line without a label,
  // its text after the leading spaces) begins, in characters.
  std::vector<std::size_t> value_columns;

  bool operator==(const AlignedReport&) const = default;
};

// Pads every label to the widest one (in Unicode scalar values) plus one
// space and drops the markers (the second pass). Only a line's first
// marker splits it.
AlignedReport align_report_columns(std::string_view marked);

struct DiagnosticsReport {
  std::string text;
  std::vector<std::size_t> value_columns; // one per line of `text`
  std::vector<PerformanceWarning> warnings;
  SetupStatus setup_status = SetupStatus::StatusUnavailable;
  // What the user can do where the set-up cannot put the status right: an
  // input method that cannot be set up on this machine. None otherwise.
  std::optional<std::string> setup_way_out;

  bool operator==(const DiagnosticsReport&) const = default;
};

// The set-up status, the warnings and the finished report of `input`; what
// the About and Diagnostics page shows and the issue report carries.
DiagnosticsReport build_diagnostics(const DiagnosticsInput& input);

// Where the first input method of `system` is not set up (or another one is
// chosen) and the set-up cannot set it up on this machine, what stands in
// the way. None otherwise, and without facts.
std::optional<SetUpObstacle> input_method_obstacle(const std::optional<SystemFacts>& system);

// For such an input method: that dictation cannot type yet, why, and what
// the user can do instead (cannot_type_text). None otherwise.
std::optional<std::string> input_method_way_out(const std::optional<SystemFacts>& system);

} // namespace vesk
