// The application's long operation: one begin that takes the gate and says
// what runs, what runs while it holds the gate, its cancel, and who hears
// its begin and its end.
#include "backends/operation_tracker.hpp"
#include "backend_fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using test::slot_b;

// What an observer heard: the operation's number and what it changes.
std::string heard(const TrackedOperation& operation) {
  const std::string id = std::to_string(operation.id);
  if (const auto* switching = std::get_if<SwitchingModel>(&operation.subject))
    return id + " switch " + switching->target.package;
  if (const auto* applying = std::get_if<ApplyingSetting>(&operation.subject))
    return id + " apply " + applying->package + " " + applying->key;
  if (const auto* installing = std::get_if<InstallingComponents>(&operation.subject))
    return id + " set-up plan " + debug_repr(installing->plan);
  return id + " set-up run";
}

std::optional<std::string> running(const OperationTracker& tracker) {
  const std::optional<TrackedOperation> operation = tracker.running();
  return operation ? std::optional<std::string>(heard(*operation)) : std::nullopt;
}

const ApplyingSetting apply_idle{"vesk-parakeet", "sleep-idle-seconds", std::int64_t{600}};

TEST(OperationTracker, EachSubjectBeginsAtTheGateAsItsKind) {
  const struct {
    const char* name;
    OperationSubject subject;
    OperationKind kind;
    bool changes_connections;
  } cases[] = {
      {"a switch", SwitchingModel{slot_b}, OperationKind::SwitchModel, true},
      {"an apply", apply_idle, OperationKind::ApplyModelSettings, false},
      {"a set-up run", RunningSetUp{}, OperationKind::SetUpRun, true},
      {"a set-up plan that connects the model",
       InstallingComponents{{true, {"vesk", "vesk-whisper"}, "vesk-whisper"}},
       OperationKind::SetUpPlan, true},
      {"a set-up plan that only installs", InstallingComponents{{false, {"vesk"}, std::nullopt}},
       OperationKind::SetUpPlan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changes_connections(c.subject), c.changes_connections);
    OperationTracker tracker;
    const std::optional<BegunOperation> begun = tracker.begin(c.subject);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->id, 1u);
    EXPECT_EQ(tracker.running_kind(), c.kind);
    ASSERT_TRUE(tracker.running());
    EXPECT_EQ(heard(*tracker.running()), heard({1, c.subject}));
    // Whatever runs, every other begin is refused.
    for (const auto& other : cases)
      EXPECT_FALSE(tracker.begin(other.subject)) << other.name;
    tracker.finish(begun->id);
    EXPECT_FALSE(tracker.running_kind());
  }
}

TEST(OperationTracker, ShowsTheOperationUntilItsOwnerFinishesItAndTellsItsBeginAndEnd) {
  OperationTracker tracker;
  std::vector<std::string> begins, first, second;
  // A begin is told before the begin returns: the gate is held by then.
  Subscription b = tracker.observe_begin([&](const TrackedOperation& o, bool) {
    begins.push_back(heard(o) + (tracker.running_kind() ? " held" : " idle"));
  });
  Subscription e1 =
      tracker.observe_end([&](const TrackedOperation& o, bool) { first.push_back(heard(o)); });
  Subscription e2 =
      tracker.observe_end([&](const TrackedOperation& o, bool) { second.push_back(heard(o)); });

  const std::optional<BegunOperation> apply = tracker.begin(apply_idle);
  ASSERT_TRUE(apply);
  EXPECT_EQ(begins, std::vector<std::string>{"1 apply vesk-parakeet sleep-idle-seconds held"});
  EXPECT_EQ(running(tracker), "1 apply vesk-parakeet sleep-idle-seconds");
  EXPECT_FALSE(tracker.begin(SwitchingModel{slot_b}));
  EXPECT_EQ(begins.size(), 1u) << "a refused begin is told to nobody";
  EXPECT_EQ(running(tracker), "1 apply vesk-parakeet sleep-idle-seconds");

  tracker.finish(apply->id + 1);
  EXPECT_EQ(running(tracker), "1 apply vesk-parakeet sleep-idle-seconds") << "another number";
  tracker.finish(apply->id);
  EXPECT_EQ(running(tracker), std::nullopt);
  EXPECT_FALSE(tracker.running_kind()) << "the gate is idle";
  EXPECT_FALSE(apply->token.is_cancelled());
  EXPECT_EQ(first, std::vector<std::string>{"1 apply vesk-parakeet sleep-idle-seconds"});
  EXPECT_EQ(second, first);
  tracker.finish(apply->id);
  EXPECT_EQ(first.size(), 1u) << "a second finish tells nobody";

  // An ended handle hears nothing more.
  e1.unsubscribe();
  b.unsubscribe();
  const std::optional<BegunOperation> setting_up = tracker.begin(RunningSetUp{});
  ASSERT_TRUE(setting_up);
  EXPECT_EQ(setting_up->id, 2u) << "the refused begin used up no number";
  tracker.finish(setting_up->id);
  EXPECT_EQ(begins.size(), 1u);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.back(), "2 set-up run");
}

// Two windows observe: each hears whether a begin or an end is its own (its
// flow shows those itself), and asks whether it began what runs.
TEST(OperationTracker, EachObserverIsToldWhetherItsCallerBeganTheOperation) {
  OperationTracker tracker;
  const OperationCaller window_a = tracker.new_caller();
  const OperationCaller window_b = tracker.new_caller();
  std::vector<std::string> heard_a, heard_b;
  Subscription a = tracker.observe_begin(
      [&](const TrackedOperation& o, bool own) {
        heard_a.push_back(heard(o) + (own ? " own" : " other"));
      },
      window_a);
  Subscription b = tracker.observe_begin(
      [&](const TrackedOperation& o, bool own) {
        heard_b.push_back(heard(o) + (own ? " own" : " other"));
      },
      window_b);
  std::vector<std::string> ends_a;
  Subscription end_a =
      tracker.observe_end([&](const TrackedOperation& o,
                              bool own) { ends_a.push_back(heard(o) + (own ? " own" : " other")); },
                          window_a);
  const struct {
    const char* name;
    OperationCaller caller;
    bool began_by_a, began_by_b;
  } cases[] = {
      {"window a", window_a, true, false},
      {"window b", window_b, false, true},
      {"a wizard that names no caller", OperationCaller{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heard_a.clear();
    heard_b.clear();
    ends_a.clear();
    const std::optional<BegunOperation> begun = tracker.begin(RunningSetUp{}, c.caller);
    ASSERT_TRUE(begun);
    const std::string id = std::to_string(begun->id);
    EXPECT_EQ(heard_a,
              std::vector<std::string>{id + " set-up run" + (c.began_by_a ? " own" : " other")});
    EXPECT_EQ(heard_b,
              std::vector<std::string>{id + " set-up run" + (c.began_by_b ? " own" : " other")});
    EXPECT_EQ(tracker.began_by(begun->id, window_a), c.began_by_a);
    EXPECT_EQ(tracker.began_by(begun->id, window_b), c.began_by_b);
    EXPECT_FALSE(tracker.began_by(begun->id, OperationCaller{})) << "the default names nobody";
    EXPECT_FALSE(tracker.began_by(begun->id, tracker.new_caller()))
        << "a window built since is not the one that began it";
    EXPECT_FALSE(tracker.began_by(begun->id + 1, c.caller)) << "another number";
    // Left the gate early, it is still its caller's until it is finished.
    ASSERT_TRUE(tracker.take_and_cancel(begun->id));
    EXPECT_EQ(tracker.began_by(begun->id, window_a), c.began_by_a);
    tracker.finish(begun->id);
    EXPECT_EQ(ends_a,
              std::vector<std::string>{id + " set-up run" + (c.began_by_a ? " own" : " other")});
    EXPECT_FALSE(tracker.began_by(begun->id, window_a));
    EXPECT_FALSE(tracker.began_by(begun->id, window_b));
  }
}

// A cancel reaches the work through its token, and the operation holds the
// gate until its owner finishes it.
TEST(OperationTracker, ACancelledOperationRunsUntilItsOwnerFinishesIt) {
  OperationTracker tracker;
  const std::optional<BegunOperation> begun = tracker.begin(apply_idle);
  ASSERT_TRUE(begun);
  EXPECT_FALSE(tracker.cancel(begun->id + 1));
  EXPECT_FALSE(begun->token.is_cancelled());
  EXPECT_TRUE(tracker.cancel(begun->id));
  EXPECT_TRUE(begun->token.is_cancelled());
  EXPECT_EQ(running(tracker), "1 apply vesk-parakeet sleep-idle-seconds");
  EXPECT_FALSE(tracker.begin(RunningSetUp{}));
  tracker.finish(begun->id);
  EXPECT_FALSE(tracker.running_kind());
}

// Taken out of the gate (a switch abandoned before it ran), the operation
// no longer runs and another may begin; when its owner finishes it all the
// same, its end is told, and the other keeps the gate.
TEST(OperationTracker, AnOperationThatLeftTheGateEarlyRunsNoMoreButItsEndIsTold) {
  OperationTracker tracker;
  std::vector<std::string> ends;
  Subscription watch =
      tracker.observe_end([&](const TrackedOperation& o, bool) { ends.push_back(heard(o)); });
  const std::optional<BegunOperation> begun = tracker.begin(SwitchingModel{slot_b});
  ASSERT_TRUE(begun);
  EXPECT_FALSE(tracker.take_and_cancel(begun->id + 1));
  ASSERT_TRUE(tracker.take_and_cancel(begun->id));
  EXPECT_TRUE(begun->token.is_cancelled());
  EXPECT_EQ(running(tracker), std::nullopt);
  EXPECT_FALSE(tracker.take_and_cancel(begun->id)) << "it holds the gate no more";

  const std::optional<BegunOperation> next = tracker.begin(RunningSetUp{});
  ASSERT_TRUE(next);
  tracker.finish(begun->id);
  EXPECT_EQ(ends, std::vector<std::string>{"1 switch " + slot_b.package});
  EXPECT_EQ(running(tracker), "2 set-up run") << "the late end leaves the gate to the other";
  tracker.finish(next->id);
  EXPECT_EQ(ends.back(), "2 set-up run");
}

// A window that closes from inside another's call is not called: its state
// is gone. One handle may outlive the tracker.
TEST(OperationTracker, AnObserverEndedDuringTheCallsIsNotCalled) {
  auto tracker = std::make_shared<OperationTracker>();
  std::vector<std::string> calls;
  Subscription second_end, second_begin;
  Subscription first_begin = tracker->observe_begin([&](const TrackedOperation&, bool) {
    calls.push_back("first begin");
    second_begin.unsubscribe();
  });
  second_begin = tracker->observe_begin(
      [&](const TrackedOperation&, bool) { calls.push_back("second begin"); });
  Subscription first_end = tracker->observe_end([&](const TrackedOperation&, bool) {
    calls.push_back("first end");
    second_end.unsubscribe();
  });
  second_end =
      tracker->observe_end([&](const TrackedOperation&, bool) { calls.push_back("second end"); });
  const std::optional<BegunOperation> begun = tracker->begin(SwitchingModel{slot_b});
  ASSERT_TRUE(begun);
  tracker->finish(begun->id);
  EXPECT_EQ(calls, (std::vector<std::string>{"first begin", "first end"}));
  tracker.reset();
  first_begin.unsubscribe();
  first_end.unsubscribe();
}

} // namespace
} // namespace vesk
