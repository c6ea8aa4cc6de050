// The application's long operation: what runs while it holds the gate, and
// who hears its end.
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

// What an observer heard: the operation's number and what it changed.
std::string heard(const TrackedOperation& ended) {
  if (const auto* switching = std::get_if<SwitchingModel>(&ended.subject))
    return std::to_string(ended.id) + " switch " + switching->target.package;
  const auto& applying = std::get<ApplyingSetting>(ended.subject);
  return std::to_string(ended.id) + " apply " + applying.package + " " + applying.key;
}

std::optional<std::string> running(const OperationTracker& tracker) {
  const std::optional<TrackedOperation> operation = tracker.running();
  return operation ? std::optional<std::string>(heard(*operation)) : std::nullopt;
}

TEST(OperationTracker, ShowsTheRecordedOperationUntilItsTaskFinishesIt) {
  OperationTracker tracker;
  std::vector<std::string> first, second;
  Subscription a =
      tracker.observe_end([&](const TrackedOperation& o) { first.push_back(heard(o)); });
  Subscription b =
      tracker.observe_end([&](const TrackedOperation& o) { second.push_back(heard(o)); });

  const std::optional<BegunOperation> apply =
      tracker.gate().begin_operation(OperationKind::ApplyModelSettings);
  ASSERT_TRUE(apply);
  EXPECT_EQ(running(tracker), std::nullopt) << "nothing said yet";
  tracker.record(apply->id,
                 ApplyingSetting{"vesk-parakeet", "sleep-idle-seconds", std::int64_t{600}});
  EXPECT_EQ(running(tracker), "1 apply vesk-parakeet sleep-idle-seconds");
  tracker.finish(apply->id);
  EXPECT_EQ(running(tracker), std::nullopt);
  EXPECT_FALSE(tracker.gate().current_operation_kind()) << "the gate is idle";
  EXPECT_EQ(first, std::vector<std::string>{"1 apply vesk-parakeet sleep-idle-seconds"});
  EXPECT_EQ(second, first);

  // A second finish, and one of another number, tell nobody.
  tracker.finish(apply->id);
  const std::optional<BegunOperation> unrecorded =
      tracker.gate().begin_operation(OperationKind::SwitchModel);
  ASSERT_TRUE(unrecorded);
  EXPECT_EQ(running(tracker), std::nullopt) << "an operation nobody recorded";
  tracker.finish(unrecorded->id + 1);
  EXPECT_EQ(tracker.gate().current_operation_kind(), OperationKind::SwitchModel);
  tracker.finish(unrecorded->id);
  EXPECT_EQ(first.size(), 1u);

  // An ended handle hears nothing more.
  a.unsubscribe();
  const std::optional<BegunOperation> switching =
      tracker.gate().begin_operation(OperationKind::SwitchModel);
  ASSERT_TRUE(switching);
  tracker.record(switching->id, SwitchingModel{slot_b});
  tracker.finish(switching->id);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.back(), "3 switch " + slot_b.package);
}

// Taken out of the gate (by a window whose work never started), the
// operation no longer runs; when its task ends all the same, the end is
// told, since the work it did is over only then.
TEST(OperationTracker, AnOperationThatLeftTheGateEarlyRunsNoMoreButItsEndIsTold) {
  OperationTracker tracker;
  std::vector<std::string> ends;
  Subscription watch =
      tracker.observe_end([&](const TrackedOperation& o) { ends.push_back(heard(o)); });
  const std::optional<BegunOperation> begun =
      tracker.gate().begin_operation(OperationKind::SwitchModel);
  ASSERT_TRUE(begun);
  tracker.record(begun->id, SwitchingModel{slot_b});
  ASSERT_TRUE(tracker.gate().take_and_cancel_operation(begun->id));
  EXPECT_EQ(running(tracker), std::nullopt);

  // Another operation holds the gate meanwhile: the late end leaves it.
  const std::optional<BegunOperation> next =
      tracker.gate().begin_operation(OperationKind::ApplyModelSettings);
  ASSERT_TRUE(next);
  tracker.finish(begun->id);
  EXPECT_EQ(ends, std::vector<std::string>{"1 switch " + slot_b.package});
  EXPECT_TRUE(tracker.gate().is_current(next->id));
}

// A window that closes from inside another's call is not called: its state
// is gone. One handle may outlive the tracker.
TEST(OperationTracker, AnObserverEndedDuringTheCallsIsNotCalled) {
  auto tracker = std::make_shared<OperationTracker>();
  std::vector<std::string> calls;
  Subscription second;
  Subscription first = tracker->observe_end([&](const TrackedOperation&) {
    calls.push_back("first");
    second.unsubscribe();
  });
  second = tracker->observe_end([&](const TrackedOperation&) { calls.push_back("second"); });
  const std::optional<BegunOperation> begun =
      tracker->gate().begin_operation(OperationKind::SwitchModel);
  ASSERT_TRUE(begun);
  tracker->record(begun->id, SwitchingModel{slot_b});
  tracker->finish(begun->id);
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  tracker.reset();
  first.unsubscribe();
}

} // namespace
} // namespace vesk
