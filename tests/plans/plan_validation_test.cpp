// Which privileged operations each mode admits, and the refusal of the first one outside the rules.
#include "plans/plan_validation.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk {
namespace {

using Args = std::vector<std::string>;
using Kind = PlanRefusal::Kind;

// For trace labels; whatever is not Apply reads as set-up.
std::string name_of(PlanMode mode) {
  return mode == PlanMode::Apply ? "apply" : "set-up";
}

// Joins with spaces, so argument boundaries are lost: {"a b"} and {"a", "b"} look alike. That is
// enough to find a failing case, but not to compare operations.
std::string describe(PlanMode mode, const Args& args) {
  return fmt::format("{}: {}", name_of(mode), fmt::join(args, " "));
}

PlanOperation drup(Args args) {
  return {"drup", std::move(args)};
}

// The positive half of the rules: each entry is a plan of one operation that must pass. A new
// shape needs an entry here and its near misses in the refusal table below.
TEST(PlanValidation, AdmitsEveryShapeOfItsMode) {
  // The longest drup name allowed; the refusals use 41 characters to pin the other side of the
  // limit.
  const std::string name40(40, 'a');
  // The entries sit on the edges of the rules. A name may start with a digit ("0x"). A key may
  // hold dots, capitals and underscores. The first equals sign ends the key, so "Prompt_Text=a=b
  // and spaces" has the value "a=b and spaces", and "k=" has an empty one. One set may carry
  // several assignments. --auto is admitted as an engine, and a model name may contain a space.
  const std::pair<PlanMode, Args> cases[] = {
      {PlanMode::Apply, {"restart", "vesk-whisper"}},
      {PlanMode::Apply, {"restart", name40}},
      {PlanMode::Apply, {"restart", "0x"}},
      {PlanMode::Apply,
       {"run", "vesk-whisper.modelctl", "set", "language=de", "beam.size=5", "--assume-yes",
        "--no-restart"}},
      {PlanMode::Apply,
       {"run", "vesk-whisper", "set", "Prompt_Text=a=b and spaces", "--assume-yes",
        "--no-restart"}},
      {PlanMode::Apply, {"run", "vesk-whisper", "set", "k=", "--assume-yes", "--no-restart"}},
      {PlanMode::Apply, {"run", "vesk-parakeet", "prune-cache"}},
      {PlanMode::Apply,
       {"run", "vesk-whisper", "use-engine", "--auto", "--assume-yes", "--no-restart"}},
      {PlanMode::Apply,
       {"run", "vesk-whisper", "use-engine", "cuda", "--assume-yes", "--no-restart"}},
      {PlanMode::Apply,
       {"run", "vesk-parakeet.ctl", "use-model", "tdt 0.6b-v3", "--assume-yes", "--no-restart"}},
      {PlanMode::SetUp, {"set", "system", "experimental.user-daemons=true"}},
      {PlanMode::SetUp, {"install", "--edge", "vesk"}},
      {PlanMode::SetUp, {"install", "--edge", "vesk-parakeet"}},
      {PlanMode::SetUp, {"install", "--edge", "vesk-whisper"}},
      {PlanMode::SetUp, {"install", "--edge", "vesk-funasr"}},
      {PlanMode::SetUp, {"install", "--edge", "vesk-indicconformer"}},
      {PlanMode::SetUp, {"connect", "vesk:backend", "vesk-parakeet:provider"}},
      {PlanMode::SetUp, {"connect", "vesk:backend", "vesk-indicconformer:provider"}},
  };
  for (const auto& [mode, args] : cases) {
    SCOPED_TRACE(describe(mode, args));
    const PlanOperation ops[] = {drup(args)};
    const auto verdict = validate_plan(mode, ops);
    // The error may be asked for just when there is one, hence the conditional inside the message.
    EXPECT_TRUE(verdict.has_value()) << (verdict ? "" : verdict.error().message());
  }
}

// One operation and the refusal it must get. The kind is checked beside the message because
// callers can branch on it, and a message alone would not show a wrong kind.
struct Refusal {
  PlanMode mode;
  // Kept apart from the arguments, unlike in drup(), because the first cases vary it.
  std::string executable;
  Args args;
  Kind kind;
  // The whole message, without the "vesk-config: invalid apply plan: " that the program puts in
  // front.
  std::string message;
};

// Where an operation breaks more than one rule, the table fixes which of them is reported, so
// changing the order of the checks can fail cases even if the same operations stay refused.
TEST(PlanValidation, RefusesWithTheFirstRuleThatFails) {
  // Short names that keep the table readable; they stand for the mode in its first column.
  const auto A = PlanMode::Apply;
  const auto S = PlanMode::SetUp;
  const std::string name41(41, 'a');
  // Some entries fix an order. With "!x=1" and "noequals", the missing equals sign is reported
  // although the bad key comes first, so all assignments are checked for the sign before keys are
  // judged. The closing flags count in one order: --no-restart before --assume-yes is
  // unterminated, and so is an extra argument after them. With the flags alone, set is properly
  // ended but has no assignments. --auto, fine as an engine, is refused as a model. Lengths such
  // as 5 and 6 keep the text after a NUL.
  const Refusal cases[] = {
      {A,
       "/usr/bin/drup",
       {"restart", "vesk"},
       Kind::UnexpectedExecutable,
       "unexpected executable /usr/bin/drup"},
      {A, "Drup", {"restart", "vesk"}, Kind::UnexpectedExecutable, "unexpected executable Drup"},
      {A, "drup", {}, Kind::UnexpectedOperation, "unexpected operation: drup "},
      {A, "drup", {"restart"}, Kind::UnexpectedOperation, "unexpected operation: drup restart"},
      {A,
       "drup",
       {"restart", "a", "b"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup restart a b"},
      {A,
       "drup",
       {"install", "--edge", "vesk"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup install --edge vesk"},
      {S,
       "drup",
       {"restart", "vesk"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup restart vesk"},
      {A, "drup", {"restart", name41}, Kind::InvalidDrupName, "invalid drup name " + name41},
      {A, "drup", {"restart", ""}, Kind::InvalidDrupName, "invalid drup name "},
      {A, "drup", {"restart", "Vesk"}, Kind::InvalidDrupName, "invalid drup name Vesk"},
      {A, "drup", {"restart", "vesk--x"}, Kind::InvalidDrupName, "invalid drup name vesk--x"},
      {A, "drup", {"restart", "-vesk"}, Kind::InvalidDrupName, "invalid drup name -vesk"},
      {A, "drup", {"restart", "vesk-"}, Kind::InvalidDrupName, "invalid drup name vesk-"},
      {A, "drup", {"restart", "vesk.x"}, Kind::InvalidDrupName, "invalid drup name vesk.x"},
      {A,
       "drup",
       {"run", "Vesk-whisper", "set", "a=1", "--assume-yes", "--no-restart"},
       Kind::InvalidModelctlApp,
       "invalid modelctl app Vesk-whisper"},
      {A,
       "drup",
       {"run", "vesk--whisper", "prune-cache"},
       Kind::InvalidModelctlApp,
       "invalid modelctl app vesk--whisper"},
      {A,
       "drup",
       {"run", "vesk-whisper.", "prune-cache"},
       Kind::InvalidModelctlApp,
       "invalid modelctl app vesk-whisper."},
      {A,
       "drup",
       {"run", "a.b.c", "prune-cache"},
       Kind::InvalidModelctlApp,
       "invalid modelctl app a.b.c"},
      {A,
       "drup",
       {"run", ".ctl", "use-model", "m", "--assume-yes", "--no-restart"},
       Kind::InvalidModelctlApp,
       "invalid modelctl app .ctl"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set"},
       Kind::SetUnterminated,
       "modelctl set must end with --assume-yes --no-restart"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "a=1", "--no-restart", "--assume-yes"},
       Kind::SetUnterminated,
       "modelctl set must end with --assume-yes --no-restart"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "--no-restart"},
       Kind::SetUnterminated,
       "modelctl set must end with --assume-yes --no-restart"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "--assume-yes", "--no-restart"},
       Kind::SetWithoutAssignments,
       "modelctl set has no assignments"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "!x=1", "noequals", "--assume-yes", "--no-restart"},
       Kind::AssignmentWithoutEquals,
       "assignment noequals is not key=value"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "=1", "--assume-yes", "--no-restart"},
       Kind::InvalidConfigurationKey,
       "invalid configuration key "},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "--force=1", "--assume-yes", "--no-restart"},
       Kind::InvalidConfigurationKey,
       "invalid configuration key --force"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "a b=1", "--assume-yes", "--no-restart"},
       Kind::InvalidConfigurationKey,
       "invalid configuration key a b"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", "sch\xc3\xb6n=1", "--assume-yes", "--no-restart"},
       Kind::InvalidConfigurationKey,
       "invalid configuration key sch\xc3\xb6n"},
      {A,
       "drup",
       {"run", "vesk-parakeet", "prune-cache", "now"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup run vesk-parakeet prune-cache now"},
      {A,
       "drup",
       {"run", "vesk-parakeet", "use-model"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup run vesk-parakeet use-model"},
      {A,
       "drup",
       {"run", "vesk-parakeet", "status", "x"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup run vesk-parakeet status x"},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-engine", "--cpu", "--assume-yes", "--no-restart"},
       Kind::InvalidEngine,
       "invalid engine --cpu"},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-engine", "", "--assume-yes", "--no-restart"},
       Kind::InvalidEngine,
       "invalid engine "},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-engine", "cuda", "--assume-yes", "--no-restart", "x"},
       Kind::UseEngineUnterminated,
       "use-engine must end with --assume-yes --no-restart"},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-engine", "cuda"},
       Kind::UseEngineUnterminated,
       "use-engine must end with --assume-yes --no-restart"},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-model", "--auto", "--assume-yes", "--no-restart"},
       Kind::InvalidModel,
       "invalid model --auto"},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-model", "m", "--no-restart", "--assume-yes"},
       Kind::UseModelUnterminated,
       "use-model must end with --assume-yes --no-restart"},
      {S,
       "drup",
       {"set", "system", "experimental.user-daemons=false"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup set system experimental.user-daemons=false"},
      {S,
       "drup",
       {"install", "--edge", "firefox"},
       Kind::NotVeskDrup,
       "firefox is not one of Vesk's drups"},
      {S,
       "drup",
       {"install", "--edge", "Vesk-Whisper"},
       Kind::NotVeskDrup,
       "Vesk-Whisper is not one of Vesk's drups"},
      // A message is text even when the operation was not.
      {S,
       "drup",
       {"install", "--edge", "vesk-\xe6\x97"},
       Kind::NotVeskDrup,
       "vesk-\ufffd is not one of Vesk's drups"},
      {S,
       "drup",
       {"install", "--beta", "vesk"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup install --beta vesk"},
      {S,
       "drup",
       {"install", "--edge", "vesk", "vesk-whisper"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup install --edge vesk vesk-whisper"},
      {S,
       "drup",
       {"connect", "vesk:backend", "vesk-parakeet:other"},
       Kind::NotProviderSlot,
       "vesk-parakeet:other is not a model's provider slot"},
      {S,
       "drup",
       {"connect", "vesk:backend", ":provider"},
       Kind::NotProviderSlot,
       ":provider is not a model's provider slot"},
      {S,
       "drup",
       {"connect", "vesk:backend", "vesk:provider"},
       Kind::NotProviderSlot,
       "vesk:provider is not a model's provider slot"},
      {S,
       "drup",
       {"connect", "vesk:other", "vesk-parakeet:provider"},
       Kind::UnexpectedOperation,
       "unexpected operation: drup connect vesk:other vesk-parakeet:provider"},
      {A,
       "drup",
       {"run", "vesk-whisper", "set", std::string("a=b\0c", 5), "--assume-yes", "--no-restart"},
       Kind::ArgumentWithNul,
       "argument \"a=b\\0c\" holds a NUL character"},
      {A,
       "drup",
       {"run", "vesk-whisper", "use-model", std::string("m\0 --x", 6), "--assume-yes",
        "--no-restart"},
       Kind::ArgumentWithNul,
       "argument \"m\\0 --x\" holds a NUL character"},
  };
  // Each case runs as a plan of its own, so an earlier refusal cannot hide a later one.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(describe(c.mode, c.args));
    const PlanOperation ops[] = {{c.executable, c.args}};
    const auto verdict = validate_plan(c.mode, ops);
    // Ends the test if the plan was admitted, since the next two lines read the error.
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().kind, c.kind);
    EXPECT_EQ(verdict.error().message(), c.message);
  }
}

// Operations are judged in plan order and the answer is the first refusal, not a list of them.
TEST(PlanValidation, AnswersWithTheFirstRefusedOperationOfTheWholePlan) {
  // An empty plan is an error, not a success with nothing to do.
  EXPECT_EQ(validate_plan(PlanMode::Apply, {}).error().message(), "plan has no operations");
  // The first name is valid; the other two break the lower-case rule, so the answer shows which
  // one was reached first.
  const PlanOperation ops[] = {
      drup({"restart", "vesk"}),
      drup({"restart", "Bad"}),
      drup({"restart", "Worse"}),
  };
  // The restart of vesk passes, "Bad" is refused, and "Worse" must not appear in the answer.
  EXPECT_EQ(validate_plan(PlanMode::Apply, ops).error().message(), "invalid drup name Bad");
  // The same plan in the other mode fails one operation sooner, because set-up admits no restart;
  // the names are not even considered.
  EXPECT_EQ(validate_plan(PlanMode::SetUp, ops).error().message(),
            "unexpected operation: drup restart vesk");
}

// read_plan joins two steps, reading the text and validating the operations, and both report
// through the same error type. The kind tells which step refused.
TEST(PlanValidation, ReadingAPlanTellsUnreadableTextFromRefusedOperations) {
  const auto plan = read_plan(PlanMode::SetUp,
                              R"([{"executable":"drup","arguments":["install","--edge","vesk"]}])");
  ASSERT_TRUE(plan.has_value());
  // On success the caller gets the operations back, so the text need not be parsed a second time.
  EXPECT_EQ(*plan, std::vector<PlanOperation>{drup({"install", "--edge", "vesk"})});

  // Two things are wrong here, an empty list and text after it. The unreadable text wins, since
  // validation starts after the whole text has been read. The x is the fourth character, hence
  // column 4.
  const auto unreadable = read_plan(PlanMode::SetUp, "[] x");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, Kind::Unreadable);
  EXPECT_EQ(unreadable.error().message(), "trailing characters at line 1 column 4");

  // The newline is permitted white space, so reading succeeds and the refusal comes from the
  // rules.
  const auto refused = read_plan(PlanMode::Apply, "[]\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::NoOperations);
}

// Tests the two name checks directly, where a failure points at the rule itself instead of at an
// operation that uses it.
TEST(PlanValidation, NameRules) {
  // Lower-case letters, digits and hyphens are allowed, with a hyphen neither first, last nor
  // doubled. The false entries break one rule each; the é stands for letters outside ASCII.
  const std::pair<const char*, bool> drup_names[] = {
      {"a", true},    {"vesk", true}, {"vesk-whisper", true}, {"0", true},     {"a-1-b", true},
      {"", false},    {"-a", false},  {"a-", false},          {"a--b", false}, {"A", false},
      {"a_b", false}, {"a.b", false}, {"caf\xc3\xa9", false}, {"a b", false},
  };
  for (const auto& [name, valid] : drup_names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_valid_drup_name(name), valid);
  }
  // Both sides of the length limit: 40 characters pass and 41 do not.
  EXPECT_TRUE(is_valid_drup_name(std::string(40, 'z')));
  EXPECT_FALSE(is_valid_drup_name(std::string(41, 'z')));

  // An app is a drup name, or two such parts joined by one dot. "a." and ".b" leave a part empty,
  // "a.b.c" has a dot too many, and "A.b", "a.B" and "a.b-" show that both parts follow the name
  // rules.
  const std::pair<const char*, bool> apps[] = {
      {"vesk-whisper", true},
      {"vesk-whisper.modelctl", true},
      {"a.b", true},
      {"a.", false},
      {".b", false},
      {"a.b.c", false},
      {"a..b", false},
      {"A.b", false},
      {"a.B", false},
      {"a.b-", false},
      {"", false},
  };
  for (const auto& [app, valid] : apps) {
    SCOPED_TRACE(app);
    EXPECT_EQ(is_valid_modelctl_app(app), valid);
  }
}

} // namespace
} // namespace vesk
