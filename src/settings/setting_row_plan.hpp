// Decides, from a schema key's descriptor, which General-tab row to build.
#pragma once

#include "settings/setting_descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

enum class SettingRowKind { Combo, Entry, Spin, Switch, List };

struct SettingRowPlan {
  std::string key;
  std::string title;
  // Trimmed; empty when the schema has none.
  std::string description;
  SettingRowKind kind = SettingRowKind::Entry;
  // A combo row's choices in display order; empty for the other kinds.
  std::vector<std::string> choices;
  // (minimum, maximum) of a spin row.
  std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
  // False: the row is shown but insensitive.
  bool writable = false;
  bool is_vocabulary = false;
  bool is_language = false;
  // The vocabulary list editor's limits: most entries, and most characters
  // (Unicode scalar values, after trimming) of one entry.
  std::uint64_t max_list_entries = 100;
  std::uint64_t max_entry_chars = 64;

  bool operator==(const SettingRowPlan&) const = default;
};

// The plan of one key's row; the current value is not looked at (the row
// applies it itself). Pure; never fails.
SettingRowPlan plan_setting_row(const SettingDescriptor& descriptor);

} // namespace vesk
