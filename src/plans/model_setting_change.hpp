// One planned edit of a model provider's own settings, carried out as a
// privileged plan in apply mode.
#pragma once

#include "commands/command_runner.hpp"
#include "backends/provider_slot.hpp"

#include <vector>

namespace vesk {

// `target` is the provider the commands address. `commands` are "drup"
// requests of the shapes the privileged runner admits in apply mode, in the
// order they must run; only their executable and arguments travel in the
// plan.
struct ModelSettingChange {
  ProviderSlot target;
  std::vector<CommandRequest> commands;
};

} // namespace vesk
