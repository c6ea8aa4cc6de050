// The scripted backend port of the tests.
#include "scripted_backend_port.hpp"

#include "async/async.hpp"
#include "scripted_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk::test {
namespace {

// The front answer, or an error of `surface` with a test failure naming the
// call.
template <typename T>
T take_answer(std::deque<T>& queue, const char* operation, BackendSurface surface) {
  // The error is built on each call, even when the queue has an answer to give.
  return take(queue, operation,
              T(vesk::unexpected(new_backend_error(surface, "no scripted answer", ""))));
}

} // namespace

// The line and token are stored before `on_call` runs, so the hook finds its own call already in
// the journal. Callers read the gate and queue afterwards, so the hook can still swap `hold` or
// queue the answer for this very call.
void ScriptedBackendPort::called(std::string line, CancellationToken token) {
  journal->push_back(line);
  tokens.push_back(std::move(token));
  if (on_call)
    on_call(line);
}

std::optional<TaskGate> ScriptedBackendPort::gate_of(std::string_view operation) const {
  // With `held_calls` = {"inspect_provider"}, a package listing gets no gate and answers at once;
  // with an empty list every operation gets `hold`.
  if (!held_calls.empty() && std::ranges::find(held_calls, operation) == held_calls.end())
    return std::nullopt;
  return hold;
}

Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
ScriptedBackendPort::list_installed_packages(CancellationToken token) {
  called("list_installed_packages", token);
  // The answer leaves the queue at the call, not when the gate opens, so overlapping held calls
  // receive answers in call order.
  return after(
      gate_of("list_installed_packages"),
      take_answer(package_answers, "list_installed_packages", BackendSurface::drup_inventory));
}

Task<ScriptedBackendPort::ConnectionsAnswer>
ScriptedBackendPort::read_backend_connections(CancellationToken token) {
  called("read_backend_connections", token);
  return after(
      gate_of("read_backend_connections"),
      take_answer(connection_answers, "read_backend_connections", BackendSurface::connections));
}

Task<ProviderInspection> ScriptedBackendPort::inspect_provider(ProviderSlot slot,
                                                               CancellationToken token) {
  // The package appears only in the journal line; the gate is looked up by the bare operation
  // name, so holding it holds every slot.
  called("inspect_provider " + slot.package, token);
  // Counted before `inspect` runs, so the first read is number 1.
  ++inspections;
  if (!inspect) {
    ADD_FAILURE() << "no scripted inspection";
    ProviderInspection empty;
    empty.provider = slot;
    return after(gate_of("inspect_provider"), std::move(empty));
  }
  return after(gate_of("inspect_provider"), inspect(slot, inspections));
}

Task<ScriptedBackendPort::ConnectionsAnswer>
ScriptedBackendPort::refresh_backend_connections(CancellationToken token) {
  called("refresh_backend_connections", token);
  return after(
      gate_of("refresh_backend_connections"),
      take_answer(refresh_answers, "refresh_backend_connections", BackendSurface::connections));
}

} // namespace vesk::test
