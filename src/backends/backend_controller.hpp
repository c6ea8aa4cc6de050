// The main-thread store of what the interface knows about the installed
// model providers: the provider packages, which of them is connected, the
// last inspection of each, and whether a refresh or an inspection runs. The
// work that reads the providers runs elsewhere; the controller issues
// tickets for it, keeps the results whose ticket is still current, drops
// stale ones, and tells its observers what changed.
#pragma once

#include "async/cancellation_token.hpp"
#include "backends/backend_connections.hpp"
#include "backends/backend_error.hpp"
#include "backends/backend_port.hpp"
#include "backends/known_model_settings.hpp"
#include "backends/provider_slot.hpp"
#include "platform-core/expected.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// How a provider package is connected to vesk:backend.
enum class ConnectionMark {
  NotConnected = 0,
  Connected = 1,           // the package is the one active connection
  ConnectedWithOthers = 2, // the package is connected while several providers are
};

// The right to hand one refresh result to the controller. `background` is
// true only for the refresh that window activation starts.
struct RefreshTicket {
  CancellationToken token;
  std::uint64_t generation = 0;
  bool background = false;
};

// The right to store one inspection of `package`.
struct InspectionTicket {
  std::string package;
  CancellationToken token;
  std::uint64_t generation = 0;
};

// What the observers hear, one value per change.
struct BackendChange {
  // A visible refresh began.
  struct RefreshStarted {
    bool operator==(const RefreshStarted&) const = default;
  };
  // A refresh was applied and the providers, a slot or the connections
  // changed, or a visible refresh finished.
  struct ConnectionsChanged {
    bool operator==(const ConnectionsChanged&) const = default;
  };
  // A refresh ended with this error.
  struct RefreshFailed {
    BackendError error;
    bool operator==(const RefreshFailed&) const = default;
  };
  // One provider's entry changed.
  struct ProviderChanged {
    ProviderSlot slot;
    bool operator==(const ProviderChanged&) const = default;
  };

  std::variant<RefreshStarted, ConnectionsChanged, RefreshFailed, ProviderChanged> value;
  bool operator==(const BackendChange&) const = default;
};

// An observer; called on the main thread after the controller's state is
// released, so it may read the controller and start or store work again. It
// must not register another observer from inside a notification.
using BackendObserver = std::function<void(const BackendChange&)>;

// What a refresh task hands to the controller.
using BackendRefreshResult = vesk::expected<BackendConnections, BackendError>;

// A copy of one provider's entry, as the views draw it.
struct ProviderEntryView {
  ProviderSlot slot;                  // as the last applied refresh listed it; never with an `app`
  std::vector<ModelSettingRow> rows;  // from the inspection; none without one
  std::vector<BackendError> failures; // the inspection's failed reads, by surface
  std::optional<ProviderInspection> inspection;
  bool inspecting = false;
  bool has_failures = false; // an inspection is present and recorded a failed read
  ConnectionMark connection = ConnectionMark::NotConnected;
};

// One per main window, shared (std::shared_ptr) by the model views and the
// tasks that report into it. The state and the observer list are guarded
// apart: a second use of either that conflicts with one in progress (an
// operation re-entered from inside itself, an observer registered during a
// notification) is a broken invariant and stops the program. Main thread only.
class BackendController {
public:
  // No observers, providers, entries or error; nothing active; generations 0.
  explicit BackendController(std::shared_ptr<BackendPort> backend);

  // The port refreshes and inspections read through; none starts without it.
  const std::shared_ptr<BackendPort>& backend() const { return backend_; }
  // A visible refresh runs.
  bool refreshing() const;
  // A refresh ticket is out and neither applied nor cancelled.
  bool refresh_pending() const;
  // When the last refresh ticket was issued (monotonic microseconds).
  std::optional<std::int64_t> last_refresh_request() const;
  // The active connection of the last applied refresh.
  ActiveConnection active() const;

  friend void observe_backend_controller(BackendController& controller, BackendObserver observer);
  friend RefreshTicket begin_backend_refresh(BackendController& controller, std::int64_t now);
  friend RefreshTicket issue_refresh_ticket(BackendController& controller, std::int64_t now,
                                            bool background);
  friend bool apply_backend_refresh(BackendController& controller, const RefreshTicket& ticket,
                                    BackendRefreshResult result);
  friend std::optional<InspectionTicket> begin_provider_inspection(BackendController& controller,
                                                                   const std::string& package);
  friend void store_provider_inspection(BackendController& controller, InspectionTicket ticket,
                                        ProviderInspection inspection);
  friend void invalidate_provider_inspection(BackendController& controller,
                                             const std::string& package,
                                             ProviderInspection inspection);
  friend void cancel_provider_inspection(BackendController& controller, const std::string& package);
  friend void cancel_all_inspections(BackendController& controller);
  friend BackendConnections backend_controller_view(const BackendController& controller);
  friend std::optional<ProviderEntryView> provider_entry(const BackendController& controller,
                                                         const std::string& package);
  friend std::vector<ProviderEntryView> provider_entries(const BackendController& controller);
  friend std::optional<BackendError> last_refresh_error(const BackendController& controller);

private:
  struct Entry {
    ProviderSlot slot;
    std::optional<ProviderInspection> inspection;
    std::uint64_t requested = 0;
    std::uint64_t applied = 0;
    std::optional<CancellationToken> in_flight; // set exactly while inspecting
    bool inspecting = false;
    ConnectionMark connection = ConnectionMark::NotConnected;
  };
  struct State {
    std::vector<std::string> providers; // in slot order; a package with two slots twice
    std::optional<BackendError> last_error;
    ActiveConnection active;
    std::optional<std::int64_t> last_refresh_request;
    std::map<std::string, Entry> entries;
    std::uint64_t refresh_requested = 0;
    std::uint64_t refresh_applied = 0;
    std::optional<CancellationToken> refresh_token;
    bool refreshing = false;
  };
  class StateUse;

  static ProviderEntryView view_of(const Entry& entry);
  // Calls every observer with each change in order.
  void notify(const std::vector<BackendChange>& changes) const;

  std::shared_ptr<BackendPort> backend_;
  std::vector<BackendObserver> observers_;
  mutable int notifying_ = 0; // notifications in progress (they may nest)
  State state_;
  mutable bool state_in_use_ = false;
};

// Appends an observer; there is no way to remove one.
void observe_backend_controller(BackendController& controller, BackendObserver observer);

// A ticket for a visible refresh (issue_refresh_ticket with background
// false), then one RefreshStarted.
RefreshTicket begin_backend_refresh(BackendController& controller, std::int64_t now);

// Cancels the pending refresh's token (its late result becomes stale),
// moves the requested generation on, marks a visible refresh as running
// unless `background`, notes `now` and gives the new ticket. No notification.
RefreshTicket issue_refresh_ticket(BackendController& controller, std::int64_t now,
                                   bool background);

// Applies a refresh result when its ticket is current (its generation is
// above the applied one and equal to the requested one): an error is kept as
// the last error and reported (a background repeat of the same error is not);
// connections update the entries, their slots and connection marks, with a
// ProviderChanged for each entry whose slot or mark changed and one
// ConnectionsChanged, last, when anything changed, after a failure, or for a
// visible refresh. A package offering several provider slots keeps the last
// of them. False, and nothing changes, for a stale ticket.
bool apply_backend_refresh(BackendController& controller, const RefreshTicket& ticket,
                           BackendRefreshResult result);

// Starts an inspection of the package's entry (cancelling one that runs)
// and notifies a ProviderChanged; none when the package has no entry.
std::optional<InspectionTicket> begin_provider_inspection(BackendController& controller,
                                                          const std::string& package);

// Stores the inspection and notifies a ProviderChanged when the ticket is
// the entry's current one; otherwise drops it silently.
void store_provider_inspection(BackendController& controller, InspectionTicket ticket,
                               ProviderInspection inspection);

// After a model-setting change: cancels the entry's running inspection and
// puts the given one (read back by the change) in its place, generations as
// they are; notifies a ProviderChanged. Dropped without an entry.
void invalidate_provider_inspection(BackendController& controller, const std::string& package,
                                    ProviderInspection inspection);

// Cancels the entry's running inspection; no notification.
void cancel_provider_inspection(BackendController& controller, const std::string& package);

// Cancels the pending refresh and every running inspection; no notification
// and no generation moves, so a result the cancelled refresh still hands in
// is applied like any other.
void cancel_all_inspections(BackendController& controller);

// The entries' slots in provider order (each package once), no other
// connections, and the active connection.
BackendConnections backend_controller_view(const BackendController& controller);

std::optional<ProviderEntryView> provider_entry(const BackendController& controller,
                                                const std::string& package);

// The entries in provider order, each package once.
std::vector<ProviderEntryView> provider_entries(const BackendController& controller);

// The error of the last refresh when it failed.
std::optional<BackendError> last_refresh_error(const BackendController& controller);

// `RefreshStarted`, `ConnectionsChanged`, `RefreshFailed(BackendError {…})`,
// `ProviderChanged(ProviderSlot {…})`.
std::string debug_repr(const BackendChange& change);
std::string debug_repr(ConnectionMark mark);

} // namespace vesk
