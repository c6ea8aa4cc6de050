// The backend controller: which results its tickets let in, what the
// entries and marks become, and the events each call sequence sends.
#include "backends/backend_controller.hpp"
#include "backend_fixtures.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

using test::slot_a;
using test::slot_b;
// Drives a backend controller by hand and checks its state and the events it sends. A refresh or
// an inspection starts by taking a ticket; its result is then handed back with that ticket and
// counts only while the ticket is the current one. Entries are kept by package, so this slot,
// which shares its package with slot_b, replaces it instead of standing beside it. The fixture's
// observer stores each event as text, and the tests empty that list between steps, so every
// comparison covers one step.
const ProviderSlot slot_b2{"vesk-whisper", "provider-2", std::nullopt};
const BackendError down{"drupd transport error: connection refused", "",
                        BackendSurface::connections};

// Leaves the third list, the other connections, empty, and without a second argument nothing is
// connected.
BackendConnections providers(std::vector<ProviderSlot> slots, ActiveConnection active = {}) {
  return BackendConnections{std::move(slots), std::move(active), {}};
}

// The inspected slot carries an app, here the package name with ".modelctl" added, while the
// controller's entry has none. The inspection tests rely on the difference to show that storing a
// result does not overwrite the entry's slot.
ProviderInspection inspection_of(const ProviderSlot& slot, ModelctlConfig config = {}) {
  ProviderInspection inspection;
  inspection.provider = slot;
  inspection.provider.app = slot.package + ".modelctl";
  inspection.config = std::move(config);
  return inspection;
}

// Written out by hand, so it has to equal the debug_repr text of the change; the two helpers with
// a payload build theirs through debug_repr instead.
std::string started() {
  return "RefreshStarted";
}
std::string changed() {
  return "ConnectionsChanged";
}
std::string failed(const BackendError& error) {
  return debug_repr(BackendChange{BackendChange::RefreshFailed{error}});
}
std::string provider_changed(const ProviderSlot& slot) {
  return debug_repr(BackendChange{BackendChange::ProviderChanged{slot}});
}

// The tests play the part of the caller that talks to the backend: they take tickets and pass in
// results themselves, so nothing asynchronous runs and the order of events is fixed.
class Controller : public ::testing::Test {
protected:
  Controller() {
    observe_backend_controller(
        controller, [this](const BackendChange& change) { events.push_back(debug_repr(change)); });
  }

  // The events sent since the last call.
  std::vector<std::string> sent() { return std::exchange(events, {}); }

  // A visible refresh with this result; the events of the apply alone.
  std::vector<std::string> visible(BackendRefreshResult result) {
    // Counting up gives each request its own time, which the tests compare with
    // last_refresh_request. The start event is taken out before the result is applied, so it does
    // not appear in what is returned.
    const RefreshTicket ticket = begin_backend_refresh(controller, ++now);
    EXPECT_EQ(sent(), std::vector<std::string>{started()});
    EXPECT_TRUE(apply_backend_refresh(controller, ticket, std::move(result)));
    return sent();
  }
  std::vector<std::string> background(BackendRefreshResult result) {
    // Taking the ticket this way announces nothing, unlike begin_backend_refresh; the check holds
    // the background refresh to that silence.
    const RefreshTicket ticket = issue_refresh_ticket(controller, ++now, true);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(apply_backend_refresh(controller, ticket, std::move(result)));
    return sent();
  }

  // Keyed by package, like the controller's entries. Comparing the whole map also catches an entry
  // that should have gone.
  std::map<std::string, ConnectionMark> marks() const {
    std::map<std::string, ConnectionMark> marks;
    for (const ProviderEntryView& view : provider_entries(controller))
      marks[view.slot.package] = view.connection;
    return marks;
  }

  // The port is null because these tests hand in every result themselves.
  BackendController controller{nullptr};
  std::vector<std::string> events;
  std::int64_t now = 1000;
};

TEST_F(Controller, RefreshesSendWhatChangedAndAVisibleOneAlwaysEnds) {
  using Mark = ConnectionMark;
  // The steps run in order on one controller, and each expectation builds on the state the earlier
  // steps left, so moving or removing one changes what the later ones should send. In "new
  // providers, one connected", slot_b goes from no mark to Connected and gets its own event;
  // slot_a arrives unconnected and is covered by ConnectionsChanged alone. A failure keeps the
  // marks. Repeated in the background it is silent, but a visible refresh reports it again, so
  // that whoever saw the start also sees an end.
  const struct {
    const char* name;
    bool visible;
    BackendRefreshResult result;
    std::vector<std::string> events;
    std::map<std::string, ConnectionMark> marks;
  } steps[] = {
      {"a visible refresh that finds nothing", true, providers({}), {changed()}, {}},
      {"a background one that finds nothing", false, providers({}), {}, {}},
      {"new providers, one connected",
       false,
       providers({slot_a, slot_b}, {ActiveConnection::One{slot_b}}),
       {provider_changed(slot_b), changed()},
       {{"vesk-parakeet", Mark::NotConnected}, {"vesk-whisper", Mark::Connected}}},
      {"the same again in the background",
       false,
       providers({slot_a, slot_b}, {ActiveConnection::One{slot_b}}),
       {},
       {{"vesk-parakeet", Mark::NotConnected}, {"vesk-whisper", Mark::Connected}}},
      {"both connected",
       false,
       providers({slot_a, slot_b}, {ActiveConnection::Several{{slot_a, slot_b}}}),
       {provider_changed(slot_a), provider_changed(slot_b), changed()},
       {{"vesk-parakeet", Mark::ConnectedWithOthers}, {"vesk-whisper", Mark::ConnectedWithOthers}}},
      {"one of them disconnected",
       false,
       providers({slot_a, slot_b}, {ActiveConnection::One{slot_a}}),
       {provider_changed(slot_a), provider_changed(slot_b), changed()},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"a failure",
       false,
       vesk::unexpected(down),
       {failed(down)},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"the same failure in the background",
       false,
       vesk::unexpected(down),
       {},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"the same failure, visible",
       true,
       vesk::unexpected(down),
       {failed(down)},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"another standard error is no repeat",
       false,
       vesk::unexpected(BackendError{down.message, "x", down.surface}),
       {failed(BackendError{down.message, "x", down.surface})},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"the first success after it, nothing new",
       false,
       providers({slot_a, slot_b}, {ActiveConnection::One{slot_a}}),
       {changed()},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"a slot renamed",
       false,
       providers({slot_a, slot_b2}, {ActiveConnection::One{slot_a}}),
       {provider_changed(slot_b2), changed()},
       {{"vesk-parakeet", Mark::Connected}, {"vesk-whisper", Mark::NotConnected}}},
      {"a package gone",
       true,
       providers({slot_b2}),
       {changed()},
       {{"vesk-whisper", Mark::NotConnected}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The order of the events is compared too: the changed providers come first and
    // ConnectionsChanged last, so on that final event the single entries have already been
    // announced.
    EXPECT_EQ(step.visible ? visible(step.result) : background(step.result), step.events);
    EXPECT_EQ(marks(), step.marks);
    EXPECT_FALSE(controller.refreshing());
    EXPECT_FALSE(controller.refresh_pending());
    EXPECT_EQ(controller.last_refresh_request(), now);
    // The error is held just as long as the latest refresh is a failed one. A success clears it,
    // which is why the first success afterwards sends ConnectionsChanged even with the same
    // providers.
    EXPECT_EQ(last_refresh_error(controller).has_value(), !step.result.has_value());
  }
}

// A package that offers two provider slots keeps the last one; every
// identical refresh then finds nothing new.
TEST_F(Controller, APackageWithTwoSlotsKeepsTheLastAndIdenticalRefreshesStayQuiet) {
  // Three slots from two packages, so slot_b and slot_b2 compete for one entry and the later one
  // stays.
  const BackendConnections record =
      providers({slot_a, slot_b, slot_b2}, {ActiveConnection::One{slot_b2}});
  EXPECT_EQ(background(record), (std::vector<std::string>{provider_changed(slot_b2), changed()}));
  ASSERT_TRUE(provider_entry(controller, "vesk-whisper"));
  EXPECT_EQ(provider_entry(controller, "vesk-whisper")->slot, slot_b2);
  // The answer still lists three slots while the controller keeps two. Comparing those two lists
  // directly would find a change each time and send events on every background refresh.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(background(record).empty());
  EXPECT_EQ(visible(record), std::vector<std::string>{changed()});
  // The views list each package once.
  EXPECT_EQ(backend_controller_view(controller),
            providers({slot_a, slot_b2}, {ActiveConnection::One{slot_b2}}));
  EXPECT_EQ(provider_entries(controller).size(), 2u);
}

TEST_F(Controller, AStaleRefreshTicketIsDroppedAndTheNewerOneApplies) {
  const RefreshTicket first = begin_backend_refresh(controller, 1);
  // Starting again makes the first ticket stale and cancels its token, yet the second start is
  // announced as well.
  const RefreshTicket second = begin_backend_refresh(controller, 2);
  EXPECT_EQ(sent(), (std::vector<std::string>{started(), started()}));
  EXPECT_TRUE(first.token.is_cancelled());
  EXPECT_FALSE(second.token.is_cancelled());
  // Turning away the stale result must not end the refresh, since the second one is still running;
  // the checks below see it as refreshing and pending.
  EXPECT_FALSE(apply_backend_refresh(controller, first, providers({slot_a})));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(controller.refreshing());
  EXPECT_TRUE(controller.refresh_pending());
  EXPECT_TRUE(provider_entries(controller).empty());

  EXPECT_TRUE(apply_backend_refresh(controller, second, providers({slot_b})));
  EXPECT_EQ(sent(), std::vector<std::string>{changed()});
  EXPECT_FALSE(second.token.is_cancelled()); // applied, not cancelled
  // Once applied, the same ticket is stale.
  EXPECT_FALSE(apply_backend_refresh(controller, second, providers({slot_a})));
  // The rejected third result offered slot_a, so finding slot_b alone shows that nothing of it was
  // taken in.
  EXPECT_EQ(backend_controller_view(controller), providers({slot_b}));
}

TEST_F(Controller, ARefreshCancelledWithEverythingElseStillAppliesItsResult) {
  background(providers({slot_a}));
  std::optional<InspectionTicket> inspection =
      begin_provider_inspection(controller, slot_a.package);
  ASSERT_TRUE(inspection);
  const RefreshTicket ticket = begin_backend_refresh(controller, 5);
  // Throws away the events of the set-up, so that the next check sees what the cancelling sends.
  sent();
  // Cancels the refresh as well, despite its name, and clears the running flags without sending
  // anything. The refresh ticket stays current, unlike one replaced by a newer refresh.
  cancel_all_inspections(controller);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ticket.token.is_cancelled());
  EXPECT_TRUE(inspection->token.is_cancelled());
  EXPECT_FALSE(controller.refreshing());
  EXPECT_FALSE(controller.refresh_pending());
  EXPECT_FALSE(provider_entry(controller, slot_a.package)->inspecting);

  const BackendError cut_short{"drupd request cancelled", "", BackendSurface::connections};
  // The cancelled request still has an answer to give, here an error. It is accepted because no
  // newer ticket was issued, and observers that saw the start get their end.
  EXPECT_TRUE(apply_backend_refresh(controller, ticket, vesk::unexpected(cut_short)));
  EXPECT_EQ(sent(), std::vector<std::string>{failed(cut_short)});
  EXPECT_EQ(last_refresh_error(controller), cut_short);
}

TEST_F(Controller, InspectionsAreStoredOnlyWithTheCurrentTicket) {
  // No refresh has brought in this package yet, so there is no entry to inspect and no ticket is
  // given.
  EXPECT_FALSE(begin_provider_inspection(controller, slot_a.package));
  background(providers({slot_a, slot_b}));

  std::optional<InspectionTicket> older = begin_provider_inspection(controller, slot_a.package);
  // A second inspection of the same package takes over: the older token is cancelled, and each of
  // the two starts sends its own event.
  std::optional<InspectionTicket> newer = begin_provider_inspection(controller, slot_a.package);
  ASSERT_TRUE(older && newer);
  EXPECT_EQ(sent(), (std::vector<std::string>{provider_changed(slot_a), provider_changed(slot_a)}));
  EXPECT_TRUE(older->token.is_cancelled());
  EXPECT_TRUE(provider_entry(controller, slot_a.package)->inspecting);

  // The older result is dropped without an event. The entry stays marked as inspecting, since the
  // newer inspection has not answered.
  store_provider_inspection(controller, *older, inspection_of(slot_a, {{"old", true}}));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(provider_entry(controller, slot_a.package)->inspection);

  // One setting and one surface error together: an inspection can succeed in part, and the entry
  // then shows the setting as a row and the error among its failures.
  ProviderInspection found = inspection_of(slot_a, {{"streaming", true}});
  found.errors.emplace(BackendSurface::engines, BackendError{"x", "", BackendSurface::engines});
  store_provider_inspection(controller, *newer, found);
  EXPECT_EQ(sent(), std::vector<std::string>{provider_changed(slot_a)});
  const ProviderEntryView view = *provider_entry(controller, slot_a.package);
  EXPECT_EQ(view.slot, slot_a); // the entry keeps its slot without an app
  EXPECT_EQ(view.inspection, found);
  EXPECT_FALSE(view.inspecting);
  EXPECT_FALSE(newer->token.is_cancelled());
  EXPECT_TRUE(view.has_failures);
  EXPECT_EQ(view.failures, std::vector<BackendError>{found.errors.at(BackendSurface::engines)});
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].key, "streaming");

  // Stored once: the same ticket is stale now.
  store_provider_inspection(controller, *newer, inspection_of(slot_a));
  EXPECT_TRUE(sent().empty());
  // A ticket made up for a package without an entry is ignored and does not create one.
  store_provider_inspection(controller, {"acme", CancellationToken(), 1}, inspection_of(slot_a));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Controller, ASettingsReadBackReplacesTheInspectionAndCancelsARunningOne) {
  background(providers({slot_a}));
  // A read-back for an unknown package is dropped silently; entries come from refreshes.
  invalidate_provider_inspection(controller, "acme", inspection_of(slot_a));
  EXPECT_TRUE(sent().empty());

  std::optional<InspectionTicket> running = begin_provider_inspection(controller, slot_a.package);
  sent();
  const ProviderInspection read_back = inspection_of(slot_a, {{"beam-size", std::int64_t{5}}});
  // The read-back is newer than anything the running inspection could have read, so it cancels
  // that inspection and takes its place, all under a single event.
  invalidate_provider_inspection(controller, slot_a.package, read_back);
  EXPECT_EQ(sent(), std::vector<std::string>{provider_changed(slot_a)});
  EXPECT_TRUE(running->token.is_cancelled());
  EXPECT_FALSE(provider_entry(controller, slot_a.package)->inspecting);
  EXPECT_EQ(provider_entry(controller, slot_a.package)->inspection, read_back);

  std::optional<InspectionTicket> next = begin_provider_inspection(controller, slot_a.package);
  sent();
  // Cancelling alone sends no event and keeps the last stored inspection, so the read-back is
  // still there afterwards. The call for the unknown package has no effect.
  cancel_provider_inspection(controller, slot_a.package);
  cancel_provider_inspection(controller, "acme");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(next->token.is_cancelled());
  EXPECT_FALSE(provider_entry(controller, slot_a.package)->inspecting);
  EXPECT_EQ(provider_entry(controller, slot_a.package)->inspection, read_back);
}

TEST_F(Controller, AProviderThatDisappearsLosesItsEntryAndItsRunningInspection) {
  background(providers({slot_a, slot_b}, {ActiveConnection::One{slot_a}}));
  std::optional<InspectionTicket> running = begin_provider_inspection(controller, slot_b.package);
  sent();
  // The provider that went away gets no event of its own, as there is no entry left to read.
  // ConnectionsChanged is what tells observers to look at the list again.
  EXPECT_EQ(background(providers({slot_a}, {ActiveConnection::One{slot_a}})),
            std::vector<std::string>{changed()});
  EXPECT_TRUE(running->token.is_cancelled());
  EXPECT_FALSE(provider_entry(controller, slot_b.package));
  // A late result for a removed package must not bring its entry back.
  store_provider_inspection(controller, *running, inspection_of(slot_b));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(backend_controller_view(controller),
            providers({slot_a}, {ActiveConnection::One{slot_a}}));
}

TEST_F(Controller, ObserversMayReadAndActAgainFromInsideANotification) {
  std::vector<std::size_t> seen;
  // Reads the entries from inside the notification. The first reading already finds one entry, so
  // the controller updates its state before it calls observers.
  observe_backend_controller(controller, [this, &seen](const BackendChange& change) {
    seen.push_back(provider_entries(controller).size());
    // The size test limits the nested call to the first notification. Starting the inspection
    // notifies this same observer again before the outer call returns, giving the second reading
    // of 1.
    if (std::holds_alternative<BackendChange::ConnectionsChanged>(change.value) && seen.size() == 1)
      begin_provider_inspection(controller, slot_a.package);
  });
  background(providers({slot_a}));
  // The nested notification of the inspection came while the first ran.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(provider_entry(controller, slot_a.package)->inspecting);
}

TEST(ControllerCreation, StartsEmptyWithItsPort) {
  const BackendController controller(nullptr);
  EXPECT_FALSE(controller.backend());
  EXPECT_FALSE(controller.refreshing());
  EXPECT_FALSE(controller.refresh_pending());
  // Before the first refresh the request time is absent rather than zero, so a caller can tell
  // "never asked" from a real time.
  EXPECT_FALSE(controller.last_refresh_request());
  EXPECT_EQ(controller.active(), ActiveConnection{});
  EXPECT_EQ(backend_controller_view(controller), BackendConnections{});
  EXPECT_FALSE(last_refresh_error(controller));
}

} // namespace
} // namespace vesk
