// The two JSON records that cross the pkexec boundary: a plan's operations and their results.
#pragma once

#include "platform-core/expected.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One operation of a privileged plan.
struct PlanOperation {
  std::string executable;
  std::vector<std::string> arguments;

  bool operator==(const PlanOperation&) const = default;
};

// The outcome of one operation that the privileged runner started.
struct PlanResult {
  std::string executable;
  std::vector<std::string> arguments;
  // The exit code; none when a signal ended the program or it did not start.
  std::optional<std::int32_t> exit_status;
  std::string stdout; // decoded as UTF-8, invalid sequences replaced
  std::string stderr;

  bool operator==(const PlanResult&) const = default;
};

// Why a plan or results text could not be read or written.
struct PlanTextError {
  enum class Kind { Unreadable, Unwritable };
  Kind kind;
  std::string description; // the JSON reader's or writer's own text

  std::string message() const { return description; }
};

// Compact JSON: keys in field order, "exit_status" always present (null or
// a number), non-ASCII text as UTF-8. Fails only for text that is not UTF-8.
// Pure; any thread.
vesk::expected<std::string, PlanTextError> write_plan(std::span<const PlanOperation> operations);
vesk::expected<std::string, PlanTextError> write_plan_results(std::span<const PlanResult> results);

// Reads one JSON array of records. Keys may come in any order and unknown
// ones are ignored; a repeated key, a missing required key ("exit_status" may
// be missing and then reads as none) or text after the array other than JSON
// white space makes the text unreadable. Pure; any thread.
vesk::expected<std::vector<PlanOperation>, PlanTextError> parse_plan(std::string_view text);
vesk::expected<std::vector<PlanResult>, PlanTextError> parse_plan_results(std::string_view text);

} // namespace vesk
