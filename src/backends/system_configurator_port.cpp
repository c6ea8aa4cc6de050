// What every system configurator shares: finding the change that installs a package.
#include "backends/system_configurator_port.hpp"

#include "platform-core/debug_format.hpp"

#include <span>

namespace vesk {

std::string debug_repr(const SetUpPlan& plan) {
  return DebugStruct("SetUpPlan")
      .field("flag", plan.flag)
      .field("installs", plan.installs)
      .field("connect", plan.connect)
      .finish();
}

namespace {

// A free coroutine: its frame owns the changes' task and the name, and
// nothing of the port.
Task<std::optional<InstallProgress>>
first_change_concerning(Task<vesk::expected<std::vector<ChangeInProgress>, std::string>> reading,
                        std::string name) {
  auto changes = co_await std::move(reading);
  if (!changes)
    co_return std::nullopt;
  for (const ChangeInProgress& change : *changes)
    if (change_touches_packages(change, std::span<const std::string>(&name, 1)))
      co_return read_change_progress(change);
  co_return std::nullopt;
}

} // namespace

Task<std::optional<InstallProgress>>
SystemConfiguratorPort::find_change_for_package(std::string name, CancellationToken token) {
  return first_change_concerning(changes_in_progress(std::move(token)), std::move(name));
}

} // namespace vesk
