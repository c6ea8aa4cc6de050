// ProbeDesktopShortcuts: the desktop's shortcut service as the probes'
// windows see it, kept in memory, so that nothing a shortcut row or wizard
// binds, repairs or releases reaches the desktop the probe runs on.
#pragma once

#include "platform/desktop_ports.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// One binding (nothing at first), no other holder of any chord. Changes are
// reported to the watchers at once, inside the call that made them. Main
// thread only; shared by the windows that use it.
class ProbeDesktopShortcuts final : public DesktopShortcuts {
public:
  vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() override;
  vesk::expected<std::optional<std::string>, ActivationError> bound_command() override;
  vesk::expected<void, ActivationError> bind(const std::string& accelerator,
                                             const ShortcutEntry& entry) override;
  vesk::expected<void, ActivationError> unbind() override;
  vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) override;
  vesk::expected<void, ActivationError> release(const Conflict& conflict) override;
  Subscription watch(std::function<void()> changed) override;

private:
  using Watchers = std::vector<std::shared_ptr<std::function<void()>>>;
  void notify();

  std::optional<std::string> accelerator_;
  std::optional<std::string> command_;
  std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();
};

} // namespace vesk
