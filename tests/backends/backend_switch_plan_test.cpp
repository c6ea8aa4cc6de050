// Switch plans: which slots are disconnected, the connect and the restart,
// in order, and the target that is not offered.
#include "../backends/printers.hpp"
#include "backend_fixtures.hpp"
#include "command_printing.hpp"
#include "backends/backend_switch_plan.hpp"

#include <gtest/gtest.h>

namespace vesk {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in vesk itself; in the
// unnamed namespace below, that lookup would miss it.
inline void PrintTo(const NotOffered& refusal, std::ostream* out) {
  *out << "NotOffered(" << debug_repr(refusal.target) << ")";
}

namespace {

using test::foreign_slot;
using test::slot_a;
using test::slot_b;

// Joins each command's words with single spaces, so one comparison covers the steps and their
// order. An argument that held a space would look like two.
std::vector<std::string> command_lines(const std::vector<SwitchStep>& steps) {
  std::vector<std::string> lines;
  for (const SwitchStep& step : steps) {
    const CommandRequest command = command_line(step);
    // The timeout and the environment do not appear in the joined lines, so they are checked here
    // for each step. EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(command.timeout, std::optional<std::chrono::nanoseconds>(std::chrono::seconds(30)));
    EXPECT_TRUE(command.environment.empty() && command.removed.empty());
    std::string line = command.executable;
    for (const std::string& argument : command.arguments)
      line += " " + argument;
    lines.push_back(line);
  }
  return lines;
}

// An active target alone gives an empty plan, even beside a foreign connection. Once anything has
// to change, foreign slots go too, and with several active the target itself is disconnected
// before it is connected again.
TEST(BackendSwitchPlan, DisconnectsEveryOtherConnectionThenConnectsAndRestarts) {
  const std::string restart = "systemctl --user restart drup.vesk.vesk.service";
  const struct {
    const char* name;
    BackendConnections connections;
    ProviderSlot target;
    std::vector<std::string> commands;
  } cases[] = {
      {"the target is the one active provider",
       {{slot_a, slot_b}, {ActiveConnection::One{slot_a}}, {}},
       slot_a,
       {}},
      {"a foreign connection stays beside the active target",
       {{slot_a, slot_b}, {ActiveConnection::One{slot_a}}, {foreign_slot}},
       slot_a,
       {}},
      {"another provider is active",
       {{slot_a, slot_b}, {ActiveConnection::One{slot_b}}, {}},
       slot_a,
       {"drup disconnect vesk:backend vesk-whisper:provider",
        "drup connect vesk:backend vesk-parakeet:provider", restart}},
      {"several are active, the target among them",
       {{slot_a, slot_b}, {ActiveConnection::Several{{slot_a, slot_b}}}, {}},
       slot_a,
       {"drup disconnect vesk:backend vesk-parakeet:provider",
        "drup disconnect vesk:backend vesk-whisper:provider",
        "drup connect vesk:backend vesk-parakeet:provider", restart}},
      {"nothing active, a foreign slot connected",
       {{slot_a, slot_b}, {}, {foreign_slot}},
       slot_b,
       {"drup disconnect vesk:backend acme-tool:plug-in",
        "drup connect vesk:backend vesk-whisper:provider", restart}},
      {"providers first, then foreign slots",
       {{slot_a, slot_b}, {ActiveConnection::One{slot_b}}, {foreign_slot}},
       slot_a,
       {"drup disconnect vesk:backend vesk-whisper:provider",
        "drup disconnect vesk:backend acme-tool:plug-in",
        "drup connect vesk:backend vesk-parakeet:provider", restart}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_backend_switch(c.connections, c.target);
    ASSERT_TRUE(plan);
    EXPECT_EQ(command_lines(plan->steps), c.commands);
    EXPECT_EQ(plan->target, c.target);
    // The plan keeps the connections it was made from, because the run compares them with a fresh
    // read before it changes anything.
    EXPECT_EQ(plan->connections, c.connections);
  }
}

TEST(BackendSwitchPlan, ATargetThatIsNoProviderOfTheConnectionsIsNotOffered) {
  const BackendConnections connections{
      {slot_a, slot_b}, {ActiveConnection::One{slot_a}}, {foreign_slot}};
  // Differs from slot_b only in its app, which shows that the whole slot has to match an offered
  // provider, not just package and slot name.
  ProviderSlot inspected = slot_b;
  inspected.app = "vesk-whisper.modelctl";
  for (const ProviderSlot& target :
       {foreign_slot, inspected, ProviderSlot{"vesk-whisper", "asr", {}}}) {
    SCOPED_TRACE(debug_repr(target));
    auto plan = plan_backend_switch(connections, target);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), NotOffered{target});
  }
}

} // namespace
} // namespace vesk
