// One planned edit of a model provider's own settings, carried out as a
// privileged plan in apply mode.
#pragma once

#include "backends/modelctl_outputs.hpp"
#include "backends/provider_slot.hpp"
#include "commands/command_runner.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vesk {

// One setting to write: its key and the value asked for.
using ModelSettingValue = std::pair<std::string, ConfigValue>;

// `target` is the provider the commands address (with its control command's
// app when the provider was inspected). `values` are the settings written,
// sorted by key; the read-back compares them with what the provider then
// reports. `commands` are "drup" requests of the shapes the privileged
// runner admits in apply mode, in the order they must run; only their
// executable and arguments travel in the plan.
struct ModelSettingChange {
  ProviderSlot target;
  std::vector<ModelSettingValue> values;
  std::vector<CommandRequest> commands;
};

} // namespace vesk
