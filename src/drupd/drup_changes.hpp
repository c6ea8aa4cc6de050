// drupd's change records (an install, an interface connection), their
// readers, and the progress computations the interface shows.
#pragma once

#include "drupd/json_record.hpp"
#include "platform-core/expected.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// The byte progress of a task.
struct TaskProgress {
  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const TaskProgress&) const = default;
};

// The packages a task concerns.
struct TaskData {
  std::vector<std::string> affected_drups;
  bool operator==(const TaskData&) const = default;
};

// One task of a change. Statuses and kinds are drupd's words: "Doing" is a
// running task, a kind beginning "download-" downloads a package.
struct ChangeTask {
  std::string kind;
  std::string status;
  TaskProgress progress;
  TaskData data;
  bool operator==(const ChangeTask&) const = default;
};

// One drupd change.
struct ChangeInProgress {
  std::string id;
  std::string kind;
  bool ready = false;
  std::string status;
  std::optional<std::string> err;
  std::string summary;
  std::vector<ChangeTask> tasks;
  bool operator==(const ChangeInProgress&) const = default;
};

// A running download: `done` never above `total`.
struct InstallBytes {
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const InstallBytes&) const = default;
};

// A description without byte counts.
struct InstallLabel {
  std::string text;
  bool operator==(const InstallLabel&) const = default;
};

// The progress of one change as the interface shows it.
using InstallProgress = std::variant<InstallBytes, InstallLabel>;

// Reads one change from a JSON object; gives the reader's failure text
// ("missing field `summary`", "duplicate field `id`", "invalid type: ...").
vesk::expected<ChangeInProgress, std::string> parse_change(const JsonValue& value);

// Reads a JSON array of changes and keeps those that are not ready, in
// order; the first refused element refuses the list.
vesk::expected<std::vector<ChangeInProgress>, std::string>
parse_change_list(const JsonValue& value);

// The percent (0 to 100) downloaded of an install while one of its
// downloads runs, or none. `expected_bytes` is the size of the whole
// download when the caller knows it, else 0.
std::optional<std::uint8_t> install_download_percent(const ChangeInProgress& change,
                                                     std::uint64_t expected_bytes);

// The first running, labelled download with a size, or the change's summary.
InstallProgress read_change_progress(const ChangeInProgress& change);

// Whether one of `names` is a word of `text` (words are runs of "a"-"z",
// "0"-"9" and "-"; any other character separates them).
bool mentions_any_name(std::string_view text, std::span<const std::string> names);

// Whether the change concerns one of `names`: one of them is a word of its
// summary (mentions_any_name), or one of its tasks lists it among the
// packages it affects. Exact byte comparisons. Pure.
bool change_touches_packages(const ChangeInProgress& change, std::span<const std::string> names);

} // namespace vesk
