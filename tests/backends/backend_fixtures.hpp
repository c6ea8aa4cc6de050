// Values the backend tests share: the two providers a switch moves between,
// a slot that is no model provider, the connections with one provider
// active, the target of model-setting changes, and a privileged run that
// fails after some of its commands.
#pragma once

#include "backends/backend_connections.hpp"
#include "backends/provider_slot.hpp"
#include "failures/operation_failures.hpp"

#include <optional>
#include <vector>

namespace vesk::test {

inline const ProviderSlot slot_a{"vesk-parakeet", "provider", std::nullopt};
inline const ProviderSlot slot_b{"vesk-whisper", "provider", std::nullopt};
inline const ProviderSlot foreign_slot{"acme-tool", "plug-in", std::nullopt};
inline const BackendConnections one_a{{slot_a, slot_b}, {ActiveConnection::One{slot_a}}, {}};
inline const BackendConnections one_b{{slot_a, slot_b}, {ActiveConnection::One{slot_b}}, {}};

// Model-setting changes address the provider's modelctl app.
inline const ProviderSlot target_slot{"vesk-whisper", "provider", "vesk-whisper.modelctl"};

// A privileged run that failed with `error` after `completed`.
inline PlanOutcome failure(ApplyError error, std::vector<PlanResult> completed) {
  return vesk::unexpected(PlanFailure{std::move(error), std::move(completed)});
}

} // namespace vesk::test
