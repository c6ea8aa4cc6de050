// The operation gate: one operation at a time, its numbers, and finishing,
// cancelling or taking it away with the token it handed out.
#include "settings/operation_gate.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Runs scripted sequences of calls against an operation gate and checks each answer. A script is a
// starting counter plus a list of steps, and `play` carries the steps out in order on a single
// gate, so what a step expects depends on the steps before it. The token from the latest
// successful begin is kept between steps, which lets a script look at it after its operation has
// ended. Sharing between copies is tested with direct calls, since a script drives only one gate
// object.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
constexpr auto Apply = OperationKind::ApplyModelSettings;
constexpr auto Switch = OperationKind::SwitchModel;

// One call on the gate and what it must give.
struct Step {
  enum Op { Begin, Kind, Cancel, Take, Finish, TokenCancelled } op;
  // Begin: the kind asked for. Kind: the kind expected when `yes`.
  OperationKind kind = Apply;
  // Begin: the number expected (0: refused). Cancel, Take, Finish: the number passed.
  std::uint64_t id = 0;
  // Cancel, Take, Finish: the answer. TokenCancelled: the state of the token
  // the last successful Begin handed out. Kind: false when the gate must be idle.
  bool yes = true;
};

Step begin(OperationKind kind, std::uint64_t expected) {
  // `yes` keeps its default and is not read for Begin: an expected number of 0 alone marks a
  // refusal.
  return {Step::Begin, kind, expected};
}
Step kind_is(OperationKind kind) {
  return {Step::Kind, kind, 0, true};
}
Step idle() {
  // With `yes` false, `play` expects an empty optional, so Apply is only a filler here.
  return {Step::Kind, Apply, 0, false};
}
Step cancel(std::uint64_t id, bool answer) {
  return {Step::Cancel, Apply, id, answer};
}
Step take(std::uint64_t id, bool answer) {
  return {Step::Take, Apply, id, answer};
}
Step finish(std::uint64_t id, bool answer) {
  return {Step::Finish, Apply, id, answer};
}
Step token_cancelled(bool state) {
  return {Step::TokenCancelled, Apply, 0, state};
}

struct GateCase {
  const char* name;
  std::uint64_t last_id; // the gate starts after this number
  std::vector<Step> steps;
};

void play(const GateCase& c) {
  // Each case gets its own gate, so numbers start afresh: with `last_id` 0 the first successful
  // begin must give 1.
  OperationGate gate = OperationGate::after_operation(c.last_id);
  std::optional<CancellationToken> token;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Steps are counted from 1 in failure messages; in the first case, step 2 is `begin(Apply,
    // 1)`.
    SCOPED_TRACE("step " + std::to_string(i + 1));
    switch (step.op) {
    case Step::Begin: {
      std::optional<BegunOperation> begun = gate.begin_operation(step.kind);
      if (step.id == 0) {
        EXPECT_FALSE(begun);
        // A refused begin leaves `token` as it was, so later steps still look at the token of the
        // last admitted operation.
        break;
      }
      // A failure here returns from `play` before the empty optional is read. The rest of this
      // script is skipped, but the caller's loop still goes on to the next case.
      ASSERT_TRUE(begun);
      EXPECT_EQ(begun->id, step.id);
      EXPECT_FALSE(begun->token.is_cancelled());
      // The first begin has nothing to compare with; later ones are compared only with the token
      // just before them.
      if (token) {
        EXPECT_FALSE(begun->token.same_token(*token)) << "every operation gets a fresh token";
      }
      token = begun->token;
      break;
    }
    case Step::Kind:
      EXPECT_EQ(gate.current_operation_kind(), step.yes ? std::optional(step.kind) : std::nullopt);
      break;
    case Step::Cancel:
      EXPECT_EQ(gate.cancel_operation(step.id), step.yes);
      break;
    case Step::Take:
      EXPECT_EQ(gate.take_and_cancel_operation(step.id), step.yes);
      break;
    case Step::Finish:
      EXPECT_EQ(gate.finish_operation(step.id), step.yes);
      break;
    case Step::TokenCancelled:
      // A script needs a successful begin before its first `token_cancelled`, or there is no token
      // to read.
      ASSERT_TRUE(token);
      EXPECT_EQ(token->is_cancelled(), step.yes);
      break;
    }
  }
}

TEST(OperationGate, AdmitsOneOperationAtATime) {
  const GateCase cases[] = {
      {"a second begin is refused and uses up no number",
       0,
       {idle(), begin(Apply, 1), kind_is(Apply), begin(Switch, 0), begin(Apply, 0), kind_is(Apply),
        finish(1, true), idle(), begin(Switch, 2), kind_is(Switch)}},
      {"finish ends the operation and leaves its token alone",
       0,
       {begin(Switch, 1), finish(1, true), token_cancelled(false), idle(), finish(1, false)}},
      {"cancel reaches the token at once and keeps the operation current",
       0,
       {begin(Apply, 1), cancel(1, true), token_cancelled(true), kind_is(Apply), begin(Switch, 0),
        cancel(1, true), finish(1, true), idle(), begin(Switch, 2), token_cancelled(false)}},
      {"take and cancel ends the operation; its number is stale afterwards",
       0,
       {begin(Switch, 1), take(1, true), token_cancelled(true), idle(), finish(1, false),
        cancel(1, false), take(1, false), begin(Apply, 2)}},
      {"numbers that name no current operation change nothing",
       0,
       {finish(0, false), cancel(1, false), take(1, false), begin(Apply, 1), finish(0, false),
        cancel(2, false), take(largest, false), finish(2, false), token_cancelled(false),
        kind_is(Apply), finish(1, true)}},
      {"after the largest number comes 1",
       largest - 1,
       {begin(Apply, largest), finish(largest, true), begin(Switch, 1), finish(1, true),
        begin(Apply, 2)}},
      {"a gate whose counter is at the largest number never hands out 0",
       largest,
       {begin(Apply, 1), take(0, false), take(1, true), begin(Apply, 2)}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    play(c);
  }
}

TEST(OperationGate, CopiesShareOneGate) {
  OperationGate gate;
  // Copied while the gate is idle, so the copy can report the operation begun below only if both
  // objects share their state.
  const OperationGate copy = gate;
  std::optional<BegunOperation> begun = gate.begin_operation(OperationKind::SwitchModel);
  ASSERT_TRUE(begun);
  EXPECT_EQ(copy.current_operation_kind(), OperationKind::SwitchModel);
  EXPECT_FALSE(copy.begin_operation(OperationKind::ApplyModelSettings));
  EXPECT_TRUE(copy.cancel_operation(begun->id));
  EXPECT_TRUE(begun->token.is_cancelled());
  EXPECT_TRUE(copy.finish_operation(begun->id));
  // The operation was finished through the copy, and the original must be idle too.
  EXPECT_FALSE(gate.current_operation_kind());
}

} // namespace
} // namespace vesk
