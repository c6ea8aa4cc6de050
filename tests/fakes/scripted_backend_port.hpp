// A BackendPort for tests: the reads answer from queues and the
// inspections from a function the test sets, each optionally held until the
// test opens a gate; every call is recorded.
#pragma once

#include "backends/backend_port.hpp"
#include "test_support.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

class ScriptedBackendPort final : public BackendPort {
public:
  using ConnectionsAnswer = vesk::expected<BackendConnections, BackendError>;

  // One answer per call, front first; an empty queue fails the test and
  // answers a BackendError of the call's surface.
  std::deque<vesk::expected<std::vector<InstalledDrup>, BackendError>> package_answers;
  std::deque<ConnectionsAnswer> connection_answers; // read_backend_connections
  std::deque<ConnectionsAnswer> refresh_answers;    // refresh_backend_connections
  // The answer of the `read`-th inspection (from 1, all slots counted) of
  // `slot`; unset, an inspection fails the test and answers an empty one.
  std::function<ProviderInspection(const ProviderSlot& slot, std::size_t read)> inspect;

  // A held backend: every answer waits until the test opens the gate, or
  // only those of the operations `held_calls` names when it names any
  // ("refresh_backend_connections", "inspect_provider"). The gate is taken
  // at the call: a test that swaps it holds the calls that follow.
  std::optional<TaskGate> hold;
  std::vector<std::string> held_calls;
  // Runs at each call, before it answers, with the call's journal line.
  std::function<void(const std::string& call)> on_call;

  // One line per call: "list_installed_packages", "read_backend_connections",
  // "refresh_backend_connections", "inspect_provider {package}"; share it
  // with other stand-ins to see the order across them.
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  // The tokens the calls were given, in call order.
  std::vector<CancellationToken> tokens;
  std::size_t inspections = 0;

  Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
  list_installed_packages(CancellationToken token) override;
  Task<ConnectionsAnswer> read_backend_connections(CancellationToken token) override;
  Task<ProviderInspection> inspect_provider(ProviderSlot slot, CancellationToken token) override;
  Task<ConnectionsAnswer> refresh_backend_connections(CancellationToken token) override;

private:
  void called(std::string line, CancellationToken token);
  std::optional<TaskGate> gate_of(std::string_view operation) const;
};

} // namespace vesk::test
