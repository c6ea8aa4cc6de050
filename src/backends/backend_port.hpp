// The port through which the interface learns about the installed speech
// models: the packages, how provider slots are wired to vesk:backend, and
// what one provider reports about itself.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/backend_connections.hpp"
#include "backends/backend_error.hpp"
#include "backends/modelctl_outputs.hpp"
#include "backends/provider_slot.hpp"
#include "drupd/drupd_records.hpp"
#include "platform-core/expected.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What one inspection of a provider found: a plain value, copies are deep.
struct ProviderInspection {
  // A copy of the inspected slot. Its `app` is the control command the
  // reads went through when one was found (a cached one that failed its
  // probe included); otherwise the `app` it came with. With an app it is
  // therefore not equal to the same slot in a BackendConnections.
  ProviderSlot provider;
  std::optional<std::vector<ServiceStatus>> status; // only when "status" ran and parsed
  std::optional<ModelOptions> models;               // only when "list-models" ran and parsed
  std::optional<EngineOptions> engines;             // only when "list-engines" ran and parsed
  ModelctlConfig config;                            // "get"; empty when not read
  // The failed reads, at most one per surface (a later one replaces an
  // earlier one), in surface order.
  std::map<BackendSurface, BackendError> errors;

  bool operator==(const ProviderInspection&) const = default;
};

std::string debug_repr(const ProviderInspection& inspection);

// Implementations are shared objects; the start-up task, the main window and
// the set-up wizard each build their own over their own runner and drupd
// client. Every operation returns a lazy task to be awaited on the main
// thread, which keeps what it uses alive (the port may go first). The token
// is handed to all the work the operation does.
class BackendPort {
public:
  virtual ~BackendPort() = default;

  // Every installed package (not only providers), or the drup_inventory error.
  virtual Task<vesk::expected<std::vector<InstalledDrup>, BackendError>>
  list_installed_packages(CancellationToken token) = 0;

  // The provider slots and their wiring, or the connections error.
  virtual Task<vesk::expected<BackendConnections, BackendError>>
  read_backend_connections(CancellationToken token) = 0;

  // Never fails as a whole: each failed read is recorded in `errors`.
  virtual Task<ProviderInspection> inspect_provider(ProviderSlot slot, CancellationToken token) = 0;

  // Forgets what was learnt about the providers' control commands, then
  // reads the connections like read_backend_connections.
  virtual Task<vesk::expected<BackendConnections, BackendError>>
  refresh_backend_connections(CancellationToken token) = 0;
};

} // namespace vesk
