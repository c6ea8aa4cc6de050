// Tickets, results and notifications of the backend controller.
#include "backends/backend_controller.hpp"

#include "platform-core/debug_format.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace vesk {

// Marks the state in use for one operation or one read. Nothing the
// controller calls while it holds the state calls back in (cancelling a
// token only schedules its waiters), so finding the state in use means an
// operation was re-entered: a broken invariant.
class BackendController::StateUse {
public:
  // Const because readers such as refreshing() take the guard too. It is not recursive: a function
  // that already holds it must not call another one that takes it.
  explicit StateUse(const BackendController& controller) : controller_(controller) {
    if (controller_.state_in_use_) {
      std::fputs("backend controller state used while an operation holds it\n", stderr);
      std::abort();
    }
    controller_.state_in_use_ = true;
  }
  ~StateUse() { controller_.state_in_use_ = false; }
  StateUse(const StateUse&) = delete;
  StateUse& operator=(const StateUse&) = delete;

private:
  const BackendController& controller_;
};

namespace {

// Empties the field before cancelling, so the state no longer refers to the token when cancel
// runs. An empty field is left alone, which lets callers use this without testing first.
void cancel_and_drop(std::optional<CancellationToken>& token) {
  if (std::optional<CancellationToken> taken = std::exchange(token, std::nullopt))
    taken->cancel();
}

// Gives the package names of the connected slots, none for None. A package with two connected
// slots appears twice, which does no harm because the result is only searched.
std::vector<std::string> connected_packages(const ActiveConnection& active) {
  std::vector<std::string> packages;
  for (const ProviderSlot& slot : std::visit(
           [](const auto& v) -> std::vector<ProviderSlot> {
             using V = std::decay_t<decltype(v)>;
             // The branches are chosen at compile time, since only One has a slot and only Several
             // has slots. The explicit return type lets all three yield the same vector.
             if constexpr (std::is_same_v<V, ActiveConnection::One>)
               return {v.slot};
             else if constexpr (std::is_same_v<V, ActiveConnection::Several>)
               return v.slots;
             else
               return {};
           },
           active.value))
    packages.push_back(slot.package);
  return packages;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

BackendController::BackendController(std::shared_ptr<BackendPort> backend)
    : backend_(std::move(backend)) {}

bool BackendController::refreshing() const {
  const StateUse use(*this);
  return state_.refreshing;
}

bool BackendController::refresh_pending() const {
  const StateUse use(*this);
  return state_.refresh_token.has_value();
}

std::optional<std::int64_t> BackendController::last_refresh_request() const {
  const StateUse use(*this);
  return state_.last_refresh_request;
}

ActiveConnection BackendController::active() const {
  const StateUse use(*this);
  return state_.active;
}

// Must be called after the StateUse block has ended: observers may read the controller, and a read
// while the state is held aborts. Each change goes to all observers, in order of registration,
// before the next change is sent.
void BackendController::notify(const std::vector<BackendChange>& changes) const {
  if (changes.empty())
    return;
  // A counter rather than a flag, because an observer may start an operation that notifies again.
  // The inner call brings it from 2 back to 1, so the outer one still counts as running.
  ++notifying_;
  for (const BackendChange& change : changes)
    for (const BackendObserver& observer : observers_)
      observer(change);
  --notifying_;
}

// Takes no guard of its own; the callers hold one already and a second would abort.
ProviderEntryView BackendController::view_of(const Entry& entry) {
  ProviderEntryView view;
  view.slot = entry.slot;
  // Before the first stored inspection the view has no rows and no failures, only the slot, the
  // inspecting state and the connection mark.
  if (entry.inspection) {
    const ProviderInspection& inspection = *entry.inspection;
    view.rows = build_model_setting_rows(inspection.config, inspection.models, inspection.engines);
    // Only the errors are carried over; the surface each one belongs to can still be read from the
    // inspection copied into the view.
    for (const auto& [surface, error] : inspection.errors)
      view.failures.push_back(error);
    view.has_failures = !inspection.errors.empty();
  }
  view.inspection = entry.inspection;
  view.inspecting = entry.inspecting;
  view.connection = entry.connection;
  return view;
}

// Registering during a notification would grow the list that notify is walking, so it stops the
// program instead.
void observe_backend_controller(BackendController& controller, BackendObserver observer) {
  if (controller.notifying_ > 0) {
    std::fputs("backend controller observer registered during a notification\n", stderr);
    std::abort();
  }
  controller.observers_.push_back(std::move(observer));
}

// Starts a new refresh generation without telling the observers; begin_backend_refresh adds the
// notification for a foreground one. The ticket returned must come back through
// apply_backend_refresh for its result to count.
RefreshTicket issue_refresh_ticket(BackendController& controller, std::int64_t now,
                                   bool background) {
  const BackendController::StateUse use(controller);
  BackendController::State& state = controller.state_;
  // The superseded task's reads end early; its result then carries a stale ticket.
  cancel_and_drop(state.refresh_token);
  ++state.refresh_requested;
  // A background request clears the flag even when it supersedes a foreground refresh, so
  // refreshing() then turns false while refresh_pending() stays true.
  state.refreshing = !background;
  state.last_refresh_request = now;
  CancellationToken token;
  // The state and the ticket hold the same token, so cancelling the stored one reaches the task
  // that runs with the ticket.
  state.refresh_token = token;
  return RefreshTicket{token, state.refresh_requested, background};
}

RefreshTicket begin_backend_refresh(BackendController& controller, std::int64_t now) {
  RefreshTicket ticket = issue_refresh_ticket(controller, now, false);
  controller.notify({BackendChange{BackendChange::RefreshStarted{}}});
  return ticket;
}

// Takes over a refresh result if its ticket is the newest one, and returns false without any
// change otherwise. Changes are collected while the state is held and sent afterwards, so
// observers see the finished state and not one half updated.
bool apply_backend_refresh(BackendController& controller, const RefreshTicket& ticket,
                           BackendRefreshResult result) {
  std::vector<BackendChange> changes;
  {
    const BackendController::StateUse use(controller);
    BackendController::State& state = controller.state_;
    // With 3 requested and 1 applied, ticket 2 is refused as superseded and ticket 3 is accepted.
    // A second delivery of ticket 3 is refused too, because applied is 3 by then.
    if (ticket.generation <= state.refresh_applied || ticket.generation != state.refresh_requested)
      return false;
    state.refresh_applied = ticket.generation;
    state.refreshing = false;
    state.refresh_token.reset(); // the task is done with it: not cancelled

    if (!result) {
      // Compared before last_error is overwritten, or each failure would look like a repeat of
      // itself.
      const bool repeated = state.last_error && *state.last_error == result.error();
      state.last_error = result.error();
      // A background refresh that keeps failing with the same error is reported once. A foreground
      // failure is always reported, since someone is waiting for its end. The providers and
      // entries from the last good refresh stay.
      if (!(ticket.background && repeated))
        changes.push_back(BackendChange{BackendChange::RefreshFailed{std::move(result.error())}});
    } else {
      const BackendConnections& record = *result;
      // Remembered before the reset, so that a recovery is reported below even when the
      // connections are the same as before.
      const bool had_error = state.last_error.has_value();
      state.last_error.reset();
      bool changed = false;

      std::vector<std::string> names;
      for (const ProviderSlot& slot : record.providers)
        names.push_back(slot.package);

      // Walks the old provider list and not the entries, so erasing an entry cannot upset the
      // loop.
      for (const std::string& package : state.providers) {
        if (contains(names, package))
          continue;
        const auto found = state.entries.find(package);
        // Reached when the old list names a package twice: the first pass has already erased its
        // entry.
        if (found == state.entries.end())
          continue;
        // The running inspection is cancelled before the erase, because the entry holds the token
        // needed to stop it.
        cancel_and_drop(found->second.in_flight);
        found->second.inspecting = false;
        state.entries.erase(found);
        changed = true;
      }

      for (std::size_t i = 0; i < record.providers.size(); ++i) {
        const ProviderSlot& slot = record.providers[i];
        // A package with several provider slots keeps the last one; taking
        // each in turn would flip the entry and report every refresh as a
        // change.
        const bool later_slot = std::any_of(
            record.providers.begin() + static_cast<std::ptrdiff_t>(i) + 1, record.providers.end(),
            [&](const ProviderSlot& other) { return other.package == slot.package; });
        if (later_slot)
          continue;
        const auto found = state.entries.find(slot.package);
        if (found == state.entries.end()) {
          // A new package gets no ProviderChanged of its own at this point; the changed flag makes
          // the closing ConnectionsChanged announce it.
          BackendController::Entry entry;
          entry.slot = slot;
          state.entries.emplace(slot.package, std::move(entry));
          changed = true;
        } else if (found->second.slot != slot) {
          // Only the slot is replaced, so the stored inspection and the counters of the entry
          // survive.
          found->second.slot = slot;
          changes.push_back(BackendChange{BackendChange::ProviderChanged{slot}});
          changed = true;
        }
      }

      // Moved only now, since the removal loop above needed the old list. Repeated packages are
      // kept, and readers go through distinct().
      state.providers = std::move(names);

      const std::vector<std::string> connected = connected_packages(record.active);
      // None also yields ConnectedWithOthers here, but then the connected list is empty and the
      // mark is not given to any entry.
      const ConnectionMark mark = std::holds_alternative<ActiveConnection::One>(record.active.value)
                                      ? ConnectionMark::Connected
                                      : ConnectionMark::ConnectedWithOthers;
      for (auto& [package, entry] : state.entries) {
        // When a second provider joins a connected one, the first goes from Connected to
        // ConnectedWithOthers, and both are reported as changed.
        const ConnectionMark next =
            contains(connected, package) ? mark : ConnectionMark::NotConnected;
        if (next == entry.connection)
          continue;
        entry.connection = next;
        changes.push_back(BackendChange{BackendChange::ProviderChanged{entry.slot}});
        changed = true;
      }
      state.active = record.active;

      const BackendChange connections_changed{BackendChange::ConnectionsChanged{}};
      // A background refresh that finds nothing new and follows no error stays silent. A
      // foreground one always ends with this change, which pairs with its RefreshStarted. It comes
      // last, after the changes of single providers.
      if (changed || had_error || !ticket.background)
        changes.push_back(connections_changed);
    }
  }
  controller.notify(changes);
  return true;
}

// Supersedes the package's running inspection and hands out a ticket with the next generation.
// Gives none, and notifies nobody, when the package has no entry. An earlier inspection stays
// visible in the entry until a new one is stored.
std::optional<InspectionTicket> begin_provider_inspection(BackendController& controller,
                                                          const std::string& package) {
  std::optional<InspectionTicket> ticket;
  ProviderSlot slot;
  {
    const BackendController::StateUse use(controller);
    const auto found = controller.state_.entries.find(package);
    if (found == controller.state_.entries.end())
      return std::nullopt;
    BackendController::Entry& entry = found->second;
    cancel_and_drop(entry.in_flight);
    ++entry.requested;
    entry.inspecting = true;
    CancellationToken token;
    entry.in_flight = token;
    ticket = InspectionTicket{package, token, entry.requested};
    // Copied out because the entry may only be used while the state is held, and the notification
    // comes after that.
    slot = entry.slot;
  }
  controller.notify({BackendChange{BackendChange::ProviderChanged{std::move(slot)}}});
  // An observer may already have begun a newer inspection during the notification, in which case
  // this ticket is stale when the caller gets it.
  return ticket;
}

// Stores the result of the newest inspection and silently drops any other, including one whose
// package a refresh has removed in the meantime.
void store_provider_inspection(BackendController& controller, InspectionTicket ticket,
                               ProviderInspection inspection) {
  ProviderSlot slot;
  {
    const BackendController::StateUse use(controller);
    const auto found = controller.state_.entries.find(ticket.package);
    if (found == controller.state_.entries.end())
      return;
    BackendController::Entry& entry = found->second;
    // The same test as for refreshes, but counted per package: inspecting one provider does not
    // make the ticket of another stale.
    if (ticket.generation <= entry.applied || ticket.generation != entry.requested)
      return;
    entry.applied = ticket.generation;
    entry.inspecting = false;
    entry.in_flight.reset(); // the task is done with it: not cancelled
    entry.inspection = std::move(inspection);
    slot = entry.slot;
  }
  controller.notify({BackendChange{BackendChange::ProviderChanged{std::move(slot)}}});
}

// Replaces the stored inspection with one the caller supplies, without a ticket, and cancels the
// inspection in flight. Does nothing for an unknown package.
void invalidate_provider_inspection(BackendController& controller, const std::string& package,
                                    ProviderInspection inspection) {
  ProviderSlot slot;
  {
    const BackendController::StateUse use(controller);
    const auto found = controller.state_.entries.find(package);
    if (found == controller.state_.entries.end())
      return;
    BackendController::Entry& entry = found->second;
    cancel_and_drop(entry.in_flight);
    entry.inspecting = false;
    entry.inspection = std::move(inspection);
    slot = entry.slot;
  }
  controller.notify({BackendChange{BackendChange::ProviderChanged{std::move(slot)}}});
}

// Sends no notification, so a view that shows the package as being inspected has to be updated by
// the caller. The last stored inspection is kept.
void cancel_provider_inspection(BackendController& controller, const std::string& package) {
  const BackendController::StateUse use(controller);
  const auto found = controller.state_.entries.find(package);
  if (found == controller.state_.entries.end())
    return;
  cancel_and_drop(found->second.in_flight);
  found->second.inspecting = false;
}

void cancel_all_inspections(BackendController& controller) {
  const BackendController::StateUse use(controller);
  BackendController::State& state = controller.state_;
  // The pending refresh is cancelled as well, not only the inspections. Entries, marks and the
  // last error stay as they were, and observers are not told.
  cancel_and_drop(state.refresh_token);
  state.refreshing = false;
  for (auto& [package, entry] : state.entries) {
    cancel_and_drop(entry.in_flight);
    entry.inspecting = false;
  }
}

namespace {

// The packages in provider order, each once: a package that offers two
// provider slots is listed twice but has one entry.
std::vector<std::string> distinct(const std::vector<std::string>& packages) {
  // A linear search instead of a set keeps the order of first appearance: a, b, a becomes a, b.
  std::vector<std::string> result;
  for (const std::string& package : packages)
    if (!contains(result, package))
      result.push_back(package);
  return result;
}

} // namespace

// Builds the connections from the entries, so each package appears with the one slot its entry
// kept. The list of other connections is left empty.
BackendConnections backend_controller_view(const BackendController& controller) {
  const BackendController::StateUse use(controller);
  BackendConnections view;
  for (const std::string& package : distinct(controller.state_.providers))
    if (const auto found = controller.state_.entries.find(package);
        found != controller.state_.entries.end())
      view.providers.push_back(found->second.slot);
  view.active = controller.state_.active;
  return view;
}

std::optional<ProviderEntryView> provider_entry(const BackendController& controller,
                                                const std::string& package) {
  // Covers the whole call, since view_of reads the entry by reference while it builds the rows.
  const BackendController::StateUse use(controller);
  const auto found = controller.state_.entries.find(package);
  if (found == controller.state_.entries.end())
    return std::nullopt;
  return BackendController::view_of(found->second);
}

// Follows the provider order of the last applied refresh, not the order in which the entries are
// stored.
std::vector<ProviderEntryView> provider_entries(const BackendController& controller) {
  const BackendController::StateUse use(controller);
  std::vector<ProviderEntryView> views;
  for (const std::string& package : distinct(controller.state_.providers))
    if (const auto found = controller.state_.entries.find(package);
        found != controller.state_.entries.end())
      views.push_back(BackendController::view_of(found->second));
  return views;
}

std::optional<BackendError> last_refresh_error(const BackendController& controller) {
  const BackendController::StateUse use(controller);
  return controller.state_.last_error;
}

std::string debug_repr(const BackendChange& change) {
  struct Visitor {
    std::string operator()(const BackendChange::RefreshStarted&) const { return "RefreshStarted"; }
    std::string operator()(const BackendChange::ConnectionsChanged&) const {
      return "ConnectionsChanged";
    }
    std::string operator()(const BackendChange::RefreshFailed& v) const {
      return DebugTuple("RefreshFailed").field(v.error).finish();
    }
    std::string operator()(const BackendChange::ProviderChanged& v) const {
      return DebugTuple("ProviderChanged").field(v.slot).finish();
    }
  };
  return std::visit(Visitor{}, change.value);
}

std::string debug_repr(ConnectionMark mark) {
  switch (mark) {
  case ConnectionMark::NotConnected:
    return "NotConnected";
  case ConnectionMark::Connected:
    return "Connected";
  case ConnectionMark::ConnectedWithOthers:
    return "ConnectedWithOthers";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new mark is not handled.
  std::abort();
}

} // namespace vesk
