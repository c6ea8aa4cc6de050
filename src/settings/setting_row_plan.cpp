// Row plans: title, description, kind, choices and bounds of a setting row.
#include "settings/setting_row_plan.hpp"

#include "platform-core/text.hpp"

#include <algorithm>

namespace vesk {
namespace {

// Maps a setting's descriptor to the plan of its row. plan_setting_row works out the integer
// bounds first, because row_kind needs to know whether there are some, then fills the choices from
// the range and the two special flags from the key.
std::optional<std::pair<std::int64_t, std::int64_t>> integer_bounds(const SettingRange& range) {
  const SettingRange::Bounds* bounds = range.if_range();
  if (!bounds || !bounds->min.if_integer() || !bounds->max.if_integer())
    return std::nullopt;
  return std::pair(*bounds->min.if_integer(), *bounds->max.if_integer());
}

// The default's text when it can name one of the choices.
const std::string* default_text(const SettingValue& value) {
  if (const std::string* choice = value.if_choice())
    return choice;
  return value.if_text();
}

// The first match wins: a boolean default gives a switch whatever the range, and choices come
// before a list default. A range whose ends are not both integers has no bounds, so its key falls
// through to a list or entry row.
SettingRowKind row_kind(const SettingDescriptor& descriptor, bool has_bounds) {
  if (descriptor.default_value.if_boolean())
    return SettingRowKind::Switch;
  if (descriptor.range.if_choices())
    return SettingRowKind::Combo;
  if (has_bounds)
    return SettingRowKind::Spin;
  if (descriptor.default_value.if_list())
    return SettingRowKind::List;
  return SettingRowKind::Entry;
}

} // namespace

SettingRowPlan plan_setting_row(const SettingDescriptor& descriptor) {
  SettingRowPlan plan;
  plan.key = descriptor.key.str();
  plan.title = descriptor.summary ? *descriptor.summary : descriptor.key.str();
  if (descriptor.description)
    plan.description = std::string(trim_white_space(*descriptor.description));
  plan.bounds = integer_bounds(descriptor.range);
  plan.kind = row_kind(descriptor, plan.bounds.has_value());
  if (const std::vector<std::string>* choices = descriptor.range.if_choices()) {
    plan.choices = *choices;
    // Brings the default to the front and keeps the others in schema order: a, b, c with default c
    // becomes c, a, b. A default that is not among the choices changes nothing.
    if (const std::string* preferred = default_text(descriptor.default_value))
      std::stable_partition(plan.choices.begin(), plan.choices.end(),
                            [&](const std::string& choice) { return choice == *preferred; });
  }
  plan.writable = descriptor.writable;
  // The name alone is not enough: a key called vocabulary with a text default stays unflagged.
  plan.is_vocabulary =
      descriptor.key.str() == "vocabulary" && descriptor.default_value.if_list() != nullptr;
  plan.is_language = descriptor.key.str() == "language";
  return plan;
}

} // namespace vesk
