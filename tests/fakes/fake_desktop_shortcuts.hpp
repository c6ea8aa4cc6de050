// A scripted DesktopShortcuts port for tests: it keeps one binding, answers
// conflicts from a table, fails the operations a test names, records every
// call and can report a change from inside `bind`, as GSettings does.
#pragma once

#include "platform/desktop_ports.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class FakeDesktopShortcuts final : public DesktopShortcuts {
public:
  // The binding as current_shortcut and bound_command give it.
  std::optional<std::string> accelerator;
  std::optional<std::string> command;
  // The conflicts of a chord, by its accelerator as `conflicts` receives it.
  std::map<std::string, std::vector<Conflict>> conflict_table;

  // Scripted failures: a set error answers every call of that operation.
  std::optional<ActivationError> current_error;
  std::optional<ActivationError> command_error;
  std::optional<ActivationError> bind_error;
  std::optional<ActivationError> conflicts_error;
  std::optional<ActivationError> release_error;

  // Whether `bind` stores the command it is given (false: the command reads
  // back as before, like a desktop that rewrites or refuses it).
  bool command_sticks = true;
  // Whether `bind` reports a change before it stores anything, after it
  // stored the accelerator and after the command (the watch callbacks run
  // inside the call).
  bool notify_inside_bind = false;

  // "current", "command", "bind ACCELERATOR COMMAND", "unbind",
  // "conflicts ACCELERATOR", "release ACTION", in order.
  std::vector<std::string> calls;
  // How many calls began with `prefix` ("bind", "release").
  int count(const std::string& prefix) const;
  // The watch callbacks that are subscribed.
  int watchers() const;
  // Runs every subscribed watch callback, as a desktop change would.
  void notify();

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
  std::shared_ptr<std::vector<std::shared_ptr<std::function<void()>>>> callbacks_ =
      std::make_shared<std::vector<std::shared_ptr<std::function<void()>>>>();
};

} // namespace vesk::test
