// The probes' in-memory shortcut service.
#include "probes/probe_desktop_shortcuts.hpp"

#include <algorithm>

namespace vesk {

// Keeps one accelerator and its command in memory. bind and unbind change both fields before
// notify runs, so a watcher that reads them back sees the finished change.
vesk::expected<std::optional<std::string>, ActivationError>
ProbeDesktopShortcuts::current_shortcut() {
  return accelerator_;
}

vesk::expected<std::optional<std::string>, ActivationError> ProbeDesktopShortcuts::bound_command() {
  return command_;
}

vesk::expected<void, ActivationError> ProbeDesktopShortcuts::bind(const std::string& accelerator,
                                                                  const ShortcutEntry& entry) {
  accelerator_ = accelerator;
  command_ = entry.command;
  notify();
  return {};
}

vesk::expected<void, ActivationError> ProbeDesktopShortcuts::unbind() {
  accelerator_.reset();
  command_.reset();
  notify();
  return {};
}

vesk::expected<std::vector<Conflict>, ActivationError>
ProbeDesktopShortcuts::conflicts(const std::string&) {
  return std::vector<Conflict>{};
}

vesk::expected<void, ActivationError> ProbeDesktopShortcuts::release(const Conflict&) {
  return {};
}

Subscription ProbeDesktopShortcuts::watch(std::function<void()> changed) {
  // Functions cannot be compared with each other, so the shared pointer serves as the identity
  // that std::erase looks for.
  auto entry = std::make_shared<std::function<void()>>(std::move(changed));
  watchers_->push_back(entry);
  // The weak pointer lets a subscription outlive this object: ending it then does nothing.
  return Subscription([weak = std::weak_ptr<Watchers>(watchers_), entry] {
    if (std::shared_ptr<Watchers> watchers = weak.lock())
      std::erase(*watchers, entry);
  });
}

void ProbeDesktopShortcuts::notify() {
  // A copy: a watcher may subscribe or end its subscription meanwhile.
  const Watchers watchers = *watchers_;
  // The copy also keeps each function alive, so a watcher removed during the round is still called
  // in it, and one added waits for the next.
  for (const auto& watcher : watchers)
    (*watcher)();
}

} // namespace vesk
