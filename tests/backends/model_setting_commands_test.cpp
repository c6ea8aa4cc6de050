// Model-setting change plans: the value rules, how values are written on
// the command line, the commands and their order, every refusal with its
// field, and that each planned list is one the privileged runner admits.
#include "../backends/printers.hpp"
#include "backend_fixtures.hpp"
#include "command_printing.hpp"
#include "backends/model_setting_commands.hpp"
#include "plans/plan_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk {
namespace {

using Rule = ModelSettingKind::Rule;

using test::target_slot;
// Stands for the Float that the stages treat differently: the Any rule accepts it, the
// PositiveNumber rule refuses it, and there is no command text for it.
constexpr double infinity_value = std::numeric_limits<double>::infinity();

// The commands as lines of their arguments (every one runs "drup" with a
// 30 s time-out and no environment changes).
std::vector<std::string> argv_of(const std::vector<CommandRequest>& commands) {
  // The expectations below do not stop the function, so a command with a wrong executable or
  // time-out still yields its line and the caller's comparison reports as well.
  std::vector<std::string> lines;
  for (const CommandRequest& command : commands) {
    EXPECT_EQ(command.executable, "drup");
    EXPECT_EQ(command.timeout, std::optional<std::chrono::nanoseconds>(std::chrono::seconds(30)));
    EXPECT_TRUE(command.environment.empty() && command.removed.empty());
    std::string line;
    // A single space joins the arguments. Quotes seen in a line, as in compute-type="int8", are
    // characters of the argument itself and not shell quoting.
    for (const std::string& argument : command.arguments)
      line += (line.empty() ? "" : " ") + argument;
    lines.push_back(line);
  }
  return lines;
}

// The planned commands (checked against the privileged runner's rules), or
// the errors as "{field}: {message}" lines, or "unchanged".
std::vector<std::string> plan_outcome(const SettingChangePlan& plan) {
  // The three outcomes share one return type so that a table can hold any of them. A planned
  // change also has its commands checked on the way, which is why the tables compare through this
  // function.
  if (const auto* planned = std::get_if<SettingChangePlan::Planned>(&plan.value)) {
    std::vector<PlanOperation> operations;
    for (const CommandRequest& command : planned->change.commands)
      operations.push_back({command.executable, command.arguments});
    // Only the executable and the arguments reach the runner's check. The time-out and the
    // environment are covered by argv_of below.
    const auto admitted = validate_plan(PlanMode::Apply, operations);
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on an admitted plan.
    EXPECT_TRUE(admitted) << admitted.error().message();
    return argv_of(planned->change.commands);
  }
  if (const auto* invalid = std::get_if<SettingChangePlan::Invalid>(&plan.value)) {
    // The errors keep the order the plan gives them, so the expected lists also fix which refusal
    // comes first.
    std::vector<std::string> lines;
    for (const ValidationError& error : invalid->errors)
      lines.push_back(error.field + ": " + error.message);
    return lines;
  }
  return {"unchanged"};
}

// A view of an inspected provider with these settings and models.
ProviderEntryView view_of(ModelctlConfig config, std::optional<ModelOptions> models = std::nullopt,
                          std::optional<EngineOptions> engines = std::nullopt) {
  // The rows are built from the inspection's own copies, after the parameters have been moved into
  // it and before the inspection itself is moved into the view. Building them later, or from the
  // parameters, would read moved-from objects.
  ProviderEntryView view;
  // The view's slot has no app while the inspection's provider is the full target_slot. The
  // difference lets a test tell which of the two a plan addresses.
  view.slot = {target_slot.package, target_slot.slot, std::nullopt};
  ProviderInspection inspection;
  inspection.provider = target_slot;
  inspection.config = std::move(config);
  inspection.models = std::move(models);
  inspection.engines = std::move(engines);
  view.rows = build_model_setting_rows(inspection.config, inspection.models, inspection.engines);
  view.inspection = std::move(inspection);
  return view;
}

// A Float keeps a point or an exponent so that it stays distinct from an Integer: 300 as a Float
// gives "300.0", while the Integer -42 gives "-42".
TEST(FloatCommandText, ShortestDigitsWithAPointOrAnExponent) {
  // The neighbouring rows pin where the notation switches: 0.00001 is written out but 0.000001
  // becomes 1e-6, and 9.99e15 is written out but 1e16 is not. 9007199254740993 is 2^53 + 1, which
  // a double cannot hold, so the literal is already 9007199254740992 before it is printed. The
  // last two rows are the largest finite double and the smallest positive one.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {300, "300.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {123456.789, "123456.789"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {9.99e15, "9990000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-1e100, "-1e100"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_command_text(c.value), c.text);
    // The general writer must agree with the Float writer for each finite value, including the
    // sign of -0.0.
    EXPECT_EQ(config_value_command_text(c.value), c.text);
  }
}

TEST(ConfigValueCommandText, EachKindAsJson) {
  const struct {
    ConfigValue value;
    std::optional<std::string> text;
  } cases[] = {
      {ConfigUnset{}, "null"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::string("int8"), "\"int8\""},
      {std::string("say \"hi\"\\ now"), R"("say \"hi\"\\ now")"},
      {std::string("a\nb\tc\rd\be\ff"), R"("a\nb\tc\rd\be\ff")"},
      {std::string("\x01\x1f\x7f"), "\"\\u0001\\u001f\x7f\""},
      {std::string("Grüße / ✓"), "\"Grüße / ✓\""},
      {std::string(), "\"\""},
      {infinity_value, std::nullopt},
      {-infinity_value, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_repr(c.value));
    EXPECT_EQ(config_value_command_text(c.value), c.text);
  }
}

// An empty result means the value is accepted, and otherwise it holds the message. The rule looks
// at the kind of value as well as its size: 30.0 is refused as a whole number because it is a
// Float, while PositiveNumber takes both 0.5 and the Integer 1. -0.0 counts as zero and passes
// NonNegativeNumber. Any accepts even infinity, so that value is only stopped later, when the
// commands are built.
TEST(ModelSettingValue, EachRuleAcceptsItsValuesOnly) {
  // The choices are matched with case, so "B" is refused, and the message lists them in the order
  // given here.
  const ModelSettingKind choices = ModelSettingKind::one_of({"a", "b"});
  const struct {
    ModelSettingKind kind;
    ConfigValue value;
    std::optional<std::string> message;
  } cases[] = {
      {ModelSettingKind::of(Rule::Any), infinity_value, std::nullopt},
      {ModelSettingKind::of(Rule::Any), ConfigUnset{}, std::nullopt},
      {ModelSettingKind::of(Rule::Bool), true, std::nullopt},
      {ModelSettingKind::of(Rule::Bool), std::string("true"), "value must be true or false"},
      {ModelSettingKind::of(Rule::Number), std::int64_t{-3}, std::nullopt},
      {ModelSettingKind::of(Rule::Number), -0.5, std::nullopt},
      {ModelSettingKind::of(Rule::Number), std::nan(""), "value must be a number"},
      {ModelSettingKind::of(Rule::Number), std::string("1"), "value must be a number"},
      {ModelSettingKind::of(Rule::Text), std::string(), std::nullopt},
      {ModelSettingKind::of(Rule::Text), std::int64_t{1}, "value must be text"},
      {ModelSettingKind::of(Rule::PositiveNumber), 0.5, std::nullopt},
      {ModelSettingKind::of(Rule::PositiveNumber), std::int64_t{1}, std::nullopt},
      {ModelSettingKind::of(Rule::PositiveNumber), std::int64_t{0},
       "value must be a positive number"},
      {ModelSettingKind::of(Rule::PositiveNumber), infinity_value,
       "value must be a positive number"},
      {ModelSettingKind::of(Rule::NonNegativeNumber), 0.0, std::nullopt},
      {ModelSettingKind::of(Rule::NonNegativeNumber), -0.0, std::nullopt},
      {ModelSettingKind::of(Rule::NonNegativeNumber), -0.1,
       "value must be zero or a positive number"},
      {ModelSettingKind::of(Rule::NonNegativeInteger), std::int64_t{0}, std::nullopt},
      {ModelSettingKind::of(Rule::NonNegativeInteger), std::int64_t{-1},
       "value must be a non-negative whole number"},
      {ModelSettingKind::of(Rule::NonNegativeInteger), 30.0,
       "value must be a non-negative whole number"},
      {choices, std::string("b"), std::nullopt},
      {choices, std::string("c"), "value must be one of a, b"},
      {choices, std::string("B"), "value must be one of a, b"},
      {ModelSettingKind::of(Rule::ReadOnly), std::string("x"), "this value cannot be edited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_repr(c.kind) + " " + debug_repr(c.value));
    EXPECT_EQ(validate_model_setting_value(c.kind, c.value), c.message);
  }
}

// The plan finds the row by key, compares the new value with the row's, applies the row's rule and
// only then builds commands. A missing row or an equal value ends as unchanged. A value refused by
// its rule carries the row's label as its field, not the key.
TEST(ModelSettingPlan, AnEditOfTheViewIsCheckedAgainstItsRowAndPlanned) {
  // The reported kinds matter: stream-arm-seconds is the Float 1.0, so the Integer 1 counts as a
  // change and is written as "1" instead of "1.0".
  const ProviderEntryView view = view_of({{"sleep-idle-seconds", std::int64_t{300}},
                                          {"stream-arm-seconds", 1.0},
                                          {"streaming", true},
                                          {"compute-type", std::string("float16")}});
  // The set command carries --no-restart, so the restart is a command of its own that follows it.
  // A plain setting needs no prune-cache after it.
  const std::string restart = "restart vesk-whisper";
  const struct {
    const char* name;
    std::string key;
    ConfigValue value;
    std::vector<std::string> outcome;
  } cases[] = {
      {"a key no row carries", "beam-size", std::int64_t{5}, {"unchanged"}},
      {"the keys are compared byte for byte", "Streaming", false, {"unchanged"}},
      {"the value the provider reports", "streaming", true, {"unchanged"}},
      {"a switch toggled",
       "streaming",
       false,
       {"run vesk-whisper.modelctl set streaming=false --assume-yes --no-restart", restart}},
      {"an Integer against a current Float",
       "stream-arm-seconds",
       std::int64_t{1},
       {"run vesk-whisper.modelctl set stream-arm-seconds=1 --assume-yes --no-restart", restart}},
      {"a negative whole number",
       "sleep-idle-seconds",
       std::int64_t{-1},
       {"Unload when idle (seconds): value must be a non-negative whole number"}},
      {"a Float for a whole number",
       "sleep-idle-seconds",
       30.0,
       {"Unload when idle (seconds): value must be a non-negative whole number"}},
      {"zero for a positive number",
       "stream-arm-seconds",
       std::int64_t{0},
       {"Minimum speech before pause commit (seconds): value must be a positive number"}},
      {"a positive Float",
       "stream-arm-seconds",
       0.5,
       {"run vesk-whisper.modelctl set stream-arm-seconds=0.5 --assume-yes --no-restart", restart}},
      {"a text is one argument",
       "compute-type",
       std::string("int8"),
       {"run vesk-whisper.modelctl set compute-type=\"int8\" --assume-yes --no-restart", restart}},
      {"a text with a quote and a line break",
       "compute-type",
       std::string("a\"b\nc"),
       {"run vesk-whisper.modelctl set compute-type=\"a\\\"b\\nc\" --assume-yes --no-restart",
        restart}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_outcome(plan_model_setting_change(view, c.key, c.value)), c.outcome);
  }
}

TEST(ModelSettingPlan, TheCommandsAddressTheInspectedAppElseTheSlotWithout) {
  ProviderEntryView view = view_of({{"streaming", true}});
  auto planned = plan_model_setting_change(view, "streaming", false);
  // A fatal check, because std::get on another alternative would throw. The reference taken next
  // points into planned, which therefore has to be a named variable that outlives it.
  ASSERT_TRUE(std::holds_alternative<SettingChangePlan::Planned>(planned.value));
  const ModelSettingChange& change = std::get<SettingChangePlan::Planned>(planned.value).change;
  // The target includes the app, which view.slot lacks, so it can only have come from the
  // inspection.
  EXPECT_EQ(change.target, target_slot);
  EXPECT_EQ(change.values, (std::vector<ModelSettingValue>{{"streaming", false}}));

  // Without an inspection the view's slot has no app to run.
  view.inspection.reset();
  // The rows stay in the view after the reset, so the key is still found and its value still
  // differs. The refusal therefore comes from the command building, and its field is the key, not
  // the row's label.
  EXPECT_EQ(plan_outcome(plan_model_setting_change(view, "streaming", false)),
            std::vector<std::string>{"streaming: the model's settings command could not be found"});
}

TEST(ModelSettingPlan, AChoiceOutsideTheRowsChoicesIsRefused) {
  ProviderEntryView view;
  // With no inspection the plan falls back to this slot, which here does have an app, so the
  // choice is the only reason left for a refusal.
  view.slot = target_slot;
  view.rows.push_back(ModelSettingRow{"mode",
                                      {},
                                      {"Mode", "", ModelSettingKind::one_of({"a", "b"})},
                                      ConfigValue(std::string("a"))});
  EXPECT_EQ(plan_outcome(plan_model_setting_change(view, "mode", std::string("c"))),
            std::vector<std::string>{"Mode: value must be one of a, b"});
}

// The keys "model" and "engine" are selectors: each gets its own command with the bare text, as in
// use-engine cuda, where an ordinary setting would be quoted as JSON. The engine value "auto"
// turns into the flag --auto. Only a change with a selector ends with prune-cache, after the
// restart.
TEST(ModelSettingCommands, SelectorsUseTheirOwnCommandsAndPruneTheCache) {
  const std::string restart = "restart vesk-whisper";
  const std::string prune = "run vesk-whisper.modelctl prune-cache";
  // The mixed case goes in as model, streaming, engine, beam-size. The two settings share one set
  // command sorted by key, then use-model comes before use-engine although "engine" sorts first,
  // and a single restart and a single prune serve them all.
  const struct {
    const char* name;
    std::vector<ModelSettingValue> values;
    std::vector<std::string> outcome;
  } cases[] = {
      {"no values", {}, {"unchanged"}},
      {"the engine auto",
       {{"engine", std::string("auto")}},
       {"run vesk-whisper.modelctl use-engine --auto --assume-yes --no-restart", restart, prune}},
      {"a named engine",
       {{"engine", std::string("cuda")}},
       {"run vesk-whisper.modelctl use-engine cuda --assume-yes --no-restart", restart, prune}},
      {"a model",
       {{"model", std::string("large-v3")}},
       {"run vesk-whisper.modelctl use-model large-v3 --assume-yes --no-restart", restart, prune}},
      {"settings in key order first, then the selectors",
       {{"model", std::string("small")},
        {"streaming", true},
        {"engine", std::string("cpu")},
        {"beam-size", std::int64_t{5}}},
       {"run vesk-whisper.modelctl set beam-size=5 streaming=true --assume-yes --no-restart",
        "run vesk-whisper.modelctl use-model small --assume-yes --no-restart",
        "run vesk-whisper.modelctl use-engine cpu --assume-yes --no-restart", restart, prune}},
      {"an unset value",
       {{"att-context-size", ConfigUnset{}}},
       {"run vesk-whisper.modelctl set att-context-size=null --assume-yes --no-restart", restart}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_outcome(build_model_setting_commands(target_slot, c.values)), c.outcome);
  }
}

TEST(ModelSettingCommands, EveryRefusalCarriesItsField) {
  // The last member is the app. A missing one and one of nothing but whitespace are refused alike.
  const ProviderSlot no_app{"vesk-whisper", "provider", std::nullopt};
  const ProviderSlot blank_app{"vesk-whisper", "provider", " \t"};
  const ProviderSlot blank_package{" ", "provider", std::nullopt};
  // The errors are collected instead of stopping at the first. They follow key order, so engine
  // precedes model here, unlike the order of their commands. A target without a usable app gives
  // one error per value, and the error for a blank package stands before them under the field
  // "Model".
  const struct {
    const char* name;
    ProviderSlot target;
    std::vector<ModelSettingValue> values;
    std::vector<std::string> errors;
  } cases[] = {
      {"a selector that is no text",
       target_slot,
       {{"model", std::int64_t{3}}, {"engine", false}},
       {"engine: selector value must be text", "model: selector value must be text"}},
      {"an infinite Float, as a setting of kind Any may hold",
       target_slot,
       {{"temperature", infinity_value}},
       {"temperature: value must be a finite number"}},
      // The runner would read "a=b=1" as the key "a": another setting.
      {"a key holding an equals sign",
       target_slot,
       {{"a=b", std::int64_t{1}}},
       {"a=b: invalid configuration key a=b"}},
      {"no app, for every value in key order",
       no_app,
       {{"streaming", true}, {"beam-size", std::int64_t{5}}},
       {"beam-size: the model's settings command could not be found",
        "streaming: the model's settings command could not be found"}},
      {"a blank app",
       blank_app,
       {{"streaming", true}},
       {"streaming: the model's settings command could not be found"}},
      {"a blank package comes first",
       blank_package,
       {{"streaming", true}},
       {"Model: the model's restart command could not be built",
        "streaming: the model's settings command could not be found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_outcome(build_model_setting_commands(c.target, c.values)), c.errors);
  }
}

// A repeated key is kept, not merged, and equal keys stay in the order they were given. From b=1,
// a=2, b=3 the sort makes a=2, b=1, b=3; an unstable sort could swap the two b values and so
// change which one is written last.
TEST(ModelSettingCommands, ThePlanKeepsItsTargetAndTheValuesSortedStably) {
  auto plan = build_model_setting_commands(
      target_slot, {{"b", std::int64_t{1}}, {"a", std::int64_t{2}}, {"b", std::int64_t{3}}});
  ASSERT_TRUE(std::holds_alternative<SettingChangePlan::Planned>(plan.value));
  const ModelSettingChange& change = std::get<SettingChangePlan::Planned>(plan.value).change;
  EXPECT_EQ(change.target, target_slot);
  EXPECT_EQ(change.values,
            (std::vector<ModelSettingValue>{
                {"a", std::int64_t{2}}, {"b", std::int64_t{1}}, {"b", std::int64_t{3}}}));
  // The set command is the first in the list, and it must show the same order as change.values.
  EXPECT_EQ(argv_of(change.commands)[0],
            "run vesk-whisper.modelctl set a=2 b=1 b=3 --assume-yes --no-restart");
}

// The second argument is the current value and the third the staged one; a success holds the
// third.
TEST(ModelSettingStage, AnEmptyKeyAndAnUnchangedValueAreRefused) {
  // A key of only whitespace counts as empty. The two values differ, so the key alone causes the
  // refusal, and the field is the word "key" because there is no usable key to name.
  EXPECT_EQ(stage_model_setting(" \t", std::int64_t{1}, std::int64_t{2}).error(),
            (ValidationError{"key", "configuration key is empty"}));
  // 0.0 and -0.0 compare equal, so this is no change even though their command texts differ.
  EXPECT_EQ(stage_model_setting("beam-size", 0.0, -0.0).error(),
            (ValidationError{"beam-size", "staged value is unchanged"}));
  // Equal numbers of different kinds do count as a change, and the staged value stays an Integer.
  EXPECT_EQ(*stage_model_setting("beam-size", 1.0, std::int64_t{1}),
            (StagedSetting{"beam-size", std::int64_t{1}}));
}

} // namespace
} // namespace vesk
