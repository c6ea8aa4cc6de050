// Which content slots are model providers, and which of them are connected
// to the daemon's plug vesk:backend.
#pragma once

#include "backends/provider_slot.hpp"
#include "drupd/drupd_records.hpp"

#include <string>
#include <variant>
#include <vector>

namespace vesk {

// The provider slots connected to vesk:backend: none, exactly one, or two or
// more (sorted, no repeats). Equal when the same case holds equal slots.
struct ActiveConnection {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct One {
    ProviderSlot slot;
    bool operator==(const One&) const = default;
  };
  struct Several {
    std::vector<ProviderSlot> slots;
    bool operator==(const Several&) const = default;
  };

  std::variant<None, One, Several> value;
  bool operator==(const ActiveConnection&) const = default;
};

// The model providers and what is connected to vesk:backend. Made only by
// parse_backend_connections and copied whole, never edited: no slot carries
// an `app`, both lists are sorted without repeats, a slot is in at most one
// of them, and every slot of `active` is one of `providers`.
struct BackendConnections {
  std::vector<ProviderSlot> providers;         // connected or not
  ActiveConnection active;                     // the connected providers
  std::vector<ProviderSlot> other_connections; // connected slots that are no providers
  bool operator==(const BackendConnections&) const = default;
};

// A slot is a provider when its attribute "content" is the string
// "inference-provider" and either its attribute "task" is the string
// "speech-to-text" or its package is one of the four model families'. It is
// connected when one of its plugs is "backend" of the package "vesk" (exact
// bytes). Slots that are neither providers nor connected are dropped. Never
// fails; pure; any thread.
BackendConnections parse_backend_connections(const ContentConnections& answer);

// A copy of `active`.
ActiveConnection active_connection(const BackendConnections& connections);

// The connected providers: none, the one, or the several, in order.
std::vector<ProviderSlot> connected_providers(const BackendConnections& connections);

// Whether `slot` (compared with its `app`) is the one and only connected provider.
bool is_sole_active_provider(const BackendConnections& connections, const ProviderSlot& slot);

// Equal lengths and equal slots (apps included) at every position.
bool same_provider_slots(const std::vector<ProviderSlot>& a, const std::vector<ProviderSlot>& b);

// Whether `slots` holds a slot equal to `slot`, apps included.
bool contains_provider_slot(const ProviderSlot& slot, const std::vector<ProviderSlot>& slots);

bool same_active_connection(const ActiveConnection& a, const ActiveConnection& b);

BackendConnections clone_backend_connections(const BackendConnections& connections);

// `None`, `One(ProviderSlot { … })`, `Several([…])`.
std::string debug_repr(const ActiveConnection& active);
std::string debug_repr(const BackendConnections& connections);

} // namespace vesk
