// The scripted shortcut port.
#include "fake_desktop_shortcuts.hpp"

#include <algorithm>

namespace vesk::test {

// Plays a desktop's shortcut settings in memory. Each port operation first records itself in the
// call list, then returns its scripted error if one is set, and only then reads or changes the
// stored binding or the conflict table, so a failed operation is still counted but changes
// nothing. Counting matches from the start of the entry, so "bind" does not count "unbind". Watch
// callbacks live in a shared list that subscriptions refer to weakly.
int FakeDesktopShortcuts::count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.compare(0, prefix.size(), prefix) == 0;
  }));
}

int FakeDesktopShortcuts::watchers() const {
  return static_cast<int>(callbacks_->size());
}

void FakeDesktopShortcuts::notify() {
  // Copies, so that a callback may subscribe or unsubscribe meanwhile.
  const auto callbacks = *callbacks_;
  // The copied shared pointers keep a callback alive even if an earlier one unsubscribes it, so it
  // still runs in this round; one subscribed meanwhile waits for the next.
  for (const auto& callback : callbacks)
    (*callback)();
}

vesk::expected<std::optional<std::string>, ActivationError>
FakeDesktopShortcuts::current_shortcut() {
  calls.emplace_back("current");
  if (current_error)
    return vesk::unexpected(*current_error);
  return accelerator;
}

vesk::expected<std::optional<std::string>, ActivationError> FakeDesktopShortcuts::bound_command() {
  calls.emplace_back("command");
  if (command_error)
    return vesk::unexpected(*command_error);
  return command;
}

vesk::expected<void, ActivationError> FakeDesktopShortcuts::bind(const std::string& chord,
                                                                 const ShortcutEntry& entry) {
  calls.push_back("bind " + chord + " " + entry.command);
  if (bind_error)
    return vesk::unexpected(*bind_error);
  // Watchers that read the binding here still get the old accelerator and command; at the next
  // report they get the new accelerator with the old command.
  if (notify_inside_bind)
    notify();
  accelerator = chord;
  if (notify_inside_bind)
    notify();
  if (command_sticks)
    command = entry.command;
  if (notify_inside_bind)
    notify();
  return {};
}

vesk::expected<void, ActivationError> FakeDesktopShortcuts::unbind() {
  calls.emplace_back("unbind");
  accelerator.reset();
  command.reset();
  return {};
}

vesk::expected<std::vector<Conflict>, ActivationError>
FakeDesktopShortcuts::conflicts(const std::string& chord) {
  calls.push_back("conflicts " + chord);
  if (conflicts_error)
    return vesk::unexpected(*conflicts_error);
  auto found = conflict_table.find(chord);
  return found == conflict_table.end() ? std::vector<Conflict>{} : found->second;
}

vesk::expected<void, ActivationError> FakeDesktopShortcuts::release(const Conflict& conflict) {
  calls.push_back("release " + conflict.action);
  if (release_error)
    return vesk::unexpected(*release_error);
  // One conflict may be listed under several chords, so it goes from every list; a chord left with
  // an empty list answers like one without an entry.
  for (auto& [chord, list] : conflict_table)
    std::erase(list, conflict);
  return {};
}

Subscription FakeDesktopShortcuts::watch(std::function<void()> changed) {
  auto callback = std::make_shared<std::function<void()>>(std::move(changed));
  callbacks_->push_back(callback);
  // Weak, so that a subscription outliving this object finds no list and does nothing. Erasing
  // compares pointers, which keeps two subscriptions of the same function apart.
  std::weak_ptr<std::vector<std::shared_ptr<std::function<void()>>>> list = callbacks_;
  return Subscription([list, callback] {
    if (auto alive = list.lock())
      std::erase(*alive, callback);
  });
}

} // namespace vesk::test
