// The active backend: beginning a switch as the long operation, recording
// its outcome, abandoning it, and which provider is shown as active.
#include "backends/active_backend.hpp"
#include "backend_fixtures.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::one_a;
using test::one_b;
using test::slot_a;
using test::slot_b;

// Checks how an active backend and the operation tracker it shares agree during a switch.
// Beginning one plans the steps, takes the tracker's single running place (the gate) and marks the
// target as pending. From then until an outcome is recorded or the switch is cleared, the pending
// target is shown as active and refreshed connections are turned away. An outcome counts just when
// its operation id is the pending one, so late or repeated results change nothing. Each test
// starts from the connections in one_a, with slot_a active.
class ActiveBackends : public ::testing::Test {
protected:
  ActiveBackends() { record_refreshed_connections(active, one_a); }

  // EXPECT_TRUE does not stop the test, so after a refusal std::get throws
  // std::bad_variant_access, which still fails the test instead of going on with a made-up start.
  SwitchStart begin(const ProviderSlot& target) {
    auto started = begin_backend_switch(active, target);
    EXPECT_TRUE(std::holds_alternative<SwitchStart>(started));
    return std::get<SwitchStart>(std::move(started));
  }

  // Declared before the backend because members are initialised in declaration order and the
  // backend takes this pointer. Sharing it lets the tests read and occupy the gate from outside.
  std::shared_ptr<OperationTracker> operations = std::make_shared<OperationTracker>();
  ActiveBackend active{operations};
};

TEST(ActiveBackend, StartsEmptyVerifiedAndIdle) {
  const ActiveBackend active{std::make_shared<OperationTracker>()};
  EXPECT_EQ(active.connections(), BackendConnections{});
  EXPECT_TRUE(active.connections_verified());
  EXPECT_FALSE(active.pending());
  EXPECT_FALSE(displayed_active_provider(active));
}

TEST_F(ActiveBackends, ABegunSwitchHoldsTheGateAndShowsItsTarget) {
  const SwitchStart start = begin(slot_b);
  EXPECT_EQ(start.plan.target, slot_b);
  // With slot_a connected and slot_b wanted, the plan has three steps; a target that is already
  // active gets none, as the next test shows.
  EXPECT_EQ(start.plan.steps.size(), 3u);
  EXPECT_EQ(operations->running_kind(), OperationKind::SwitchModel);
  const std::optional<TrackedOperation> running = operations->running();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->id, start.operation);
  ASSERT_TRUE(std::holds_alternative<SwitchingModel>(running->subject));
  EXPECT_EQ(std::get<SwitchingModel>(running->subject).target, slot_b);
  EXPECT_EQ(active.pending(), (PendingSwitch{slot_b, start.operation}));
  EXPECT_EQ(selected_provider(active), slot_b);
  EXPECT_EQ(displayed_active_provider(active), slot_b);
  // The gate's token is the switch's.
  operations->cancel(start.operation);
  EXPECT_TRUE(start.token.is_cancelled());
}

TEST_F(ActiveBackends, TheActiveTargetBeginsWithAnEmptyPlanAndHoldsTheGateToo) {
  // An empty plan is still a switch: it takes the gate and stays pending, so its caller has to
  // finish it like one with steps.
  const SwitchStart start = begin(slot_a);
  EXPECT_TRUE(start.plan.steps.empty());
  EXPECT_EQ(operations->running_kind(), OperationKind::SwitchModel);
  EXPECT_TRUE(active.pending());
}

TEST_F(ActiveBackends, RefusalsLeaveTheStateAndTheGateAsTheyWere) {
  // Same package and name as slot_b, differing just in the app. It is refused as not offered, so a
  // slot taken from an inspection cannot be passed as a target until its app is removed.
  ProviderSlot inspected = slot_b;
  inspected.app = "vesk-whisper.modelctl";
  const ProviderSlot missing{"vesk-funasr", "provider", std::nullopt};
  for (const ProviderSlot& target : {missing, inspected}) {
    SCOPED_TRACE(debug_repr(target));
    EXPECT_EQ(std::get<SwitchRefusal>(begin_backend_switch(active, target)),
              (SwitchRefusal{NotOffered{target}}));
    EXPECT_FALSE(operations->running_kind());
    EXPECT_FALSE(active.pending());
  }

  // The gate held by a setting apply.
  auto apply =
      operations->begin(ApplyingSetting{"vesk-parakeet", "sleep-idle-seconds", std::int64_t{600}});
  ASSERT_TRUE(apply);
  // slot_b is offered and nothing is pending here, so the refusal comes from the tracker alone:
  // another kind of operation blocks a switch too.
  EXPECT_EQ(std::get<SwitchRefusal>(begin_backend_switch(active, slot_b)),
            (SwitchRefusal{SwitchRefusal::Busy{}}));
  EXPECT_FALSE(active.pending());
  // Not offered wins over a held gate: the plan comes first.
  EXPECT_EQ(std::get<SwitchRefusal>(begin_backend_switch(active, missing)),
            (SwitchRefusal{NotOffered{missing}}));
  // The apply has to give the gate back first, or the switch begun below would be refused as busy.
  operations->finish(apply->id);

  // A second switch while one is pending is refused without planning.
  const SwitchStart start = begin(slot_b);
  // The same missing target was NotOffered while the setting apply held the gate. Now it is Busy,
  // because a pending switch is checked before the plan is made.
  EXPECT_EQ(std::get<SwitchRefusal>(begin_backend_switch(active, missing)),
            (SwitchRefusal{SwitchRefusal::Busy{}}));
  EXPECT_EQ(active.pending(), (PendingSwitch{slot_b, start.operation}));
}

TEST_F(ActiveBackends, TheOutcomeOfThePendingSwitchIsRecordedAndStaleOnesDropped) {
  using O = BackendSwitchOutcome;
  const BackendError unread{"drupd request failed", "", BackendSurface::connections};
  const ApplyError failed = ApplyError::failed({std::nullopt, "boom"});
  // An outcome that carries connections replaces one_a with one_b and counts as verified, even
  // when the switch itself failed or was cancelled. An outcome whose read-back failed leaves one_a
  // in place and marks it unverified.
  const struct {
    const char* name;
    BackendSwitchOutcome outcome;
    BackendConnections connections;
    bool verified;
  } cases[] = {
      {"switched", {O::Switched{{}, one_b}}, one_b, true},
      {"mismatched", {O::Mismatched{{}, one_b}}, one_b, true},
      {"changed before start", {O::ChangedBeforeStart{one_b}}, one_b, true},
      {"unchanged", {O::Unchanged{one_b}}, one_b, true},
      {"drupd busy", {O::DrupdBusy{"Install", one_b}}, one_b, true},
      {"failed, read", {O::Failed{failed, {}, one_b, std::nullopt}}, one_b, true},
      {"failed, unread",
       {O::Failed{failed, {}, vesk::unexpected(unread), std::nullopt}},
       one_a,
       false},
      {"cancelled, read", {O::Cancelled{{}, one_b}}, one_b, true},
      {"cancelled, unread", {O::Cancelled{{}, vesk::unexpected(unread)}}, one_a, false},
      {"read-back failed", {O::ReadBackFailed{{}, unread}}, one_a, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case, on the fixture's shared tracker. Every case must therefore
    // leave the gate free, or the next one could not begin.
    ActiveBackend fresh{operations};
    record_refreshed_connections(fresh, one_a);
    auto started = begin_backend_switch(fresh, slot_b);
    ASSERT_TRUE(std::holds_alternative<SwitchStart>(started));
    const SwitchStart& start = std::get<SwitchStart>(started);
    // An id one higher than the pending one stands for a result of some other switch: it is turned
    // away and the pending switch stays.
    EXPECT_FALSE(finish_backend_switch(fresh, start.operation + 1, c.outcome));
    EXPECT_TRUE(fresh.pending());
    // The switch's task finishes it at the tracker, then the window records it.
    operations->finish(start.operation);
    EXPECT_TRUE(finish_backend_switch(fresh, start.operation, c.outcome));
    EXPECT_FALSE(fresh.pending());
    EXPECT_FALSE(operations->running_kind());
    // Finishing frees the gate without cancelling, so a token found cancelled means the switch was
    // really given up.
    EXPECT_FALSE(start.token.is_cancelled());
    EXPECT_EQ(fresh.connections(), c.connections);
    EXPECT_EQ(fresh.connections_verified(), c.verified);
    // Once recorded, the same outcome is stale.
    EXPECT_FALSE(finish_backend_switch(fresh, start.operation, c.outcome));
  }
}

TEST_F(ActiveBackends, AnAbandonedSwitchIsCancelledAndItsLateOutcomeIgnored) {
  clear_pending_switch(active); // nothing pending: no effect
  EXPECT_FALSE(operations->running_kind());

  const SwitchStart start = begin(slot_b);
  clear_pending_switch(active);
  EXPECT_TRUE(start.token.is_cancelled());
  EXPECT_FALSE(operations->running_kind());
  EXPECT_FALSE(active.pending());
  // The late outcome reports one_b, yet clearing removed the pending id it would have to match, so
  // the connections stay at one_a.
  EXPECT_FALSE(
      finish_backend_switch(active, start.operation, {BackendSwitchOutcome::Switched{{}, one_b}}));
  EXPECT_EQ(active.connections(), one_a);
}

TEST_F(ActiveBackends, RefreshesReplaceTheConnectionsOnlyOutsideASwitch) {
  const SwitchStart start = begin(slot_b);
  // The connections may change step by step while a switch runs, so a refresh is refused then.
  // Finishing at the tracker does not lift this; recording the outcome does, which is why slot_b
  // is still displayed below.
  EXPECT_FALSE(record_refreshed_connections(active, one_b));
  operations->finish(start.operation);
  EXPECT_EQ(active.connections(), one_a);
  EXPECT_EQ(displayed_active_provider(active), slot_b);

  const BackendError unread{"x", "", BackendSurface::connections};
  ASSERT_TRUE(finish_backend_switch(active, start.operation,
                                    {BackendSwitchOutcome::ReadBackFailed{{}, unread}}));
  EXPECT_FALSE(active.connections_verified());
  // With the switch no longer pending and nothing new read, the display falls back to the last
  // known connection, slot_a, though it is unverified.
  EXPECT_EQ(displayed_active_provider(active), slot_a);
  EXPECT_TRUE(record_refreshed_connections(active, one_b));
  EXPECT_TRUE(active.connections_verified());
  EXPECT_EQ(displayed_active_provider(active), slot_b);

  // Two connected providers give no single one to show, so the result is empty, just as when none
  // is connected.
  const BackendConnections several{
      {slot_a, slot_b}, {ActiveConnection::Several{{slot_a, slot_b}}}, {}};
  record_refreshed_connections(active, several);
  EXPECT_FALSE(displayed_active_provider(active));
  record_refreshed_connections(active, BackendConnections{{slot_a, slot_b}, {}, {}});
  EXPECT_FALSE(displayed_active_provider(active));
}

} // namespace
} // namespace vesk
