// Known model settings: the rows of a provider in their order, the model and
// engine rows, the fallback for other keys and the keys that hold secrets.
#include "backends/known_model_settings.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Rule = ModelSettingKind::Rule;
using C = SettingCategory;
using E = ModelSettingExposure;
using W = ModelSettingControl;

// The tests pass a configuration, a model list and an engine list to build_model_setting_rows and
// compare the rows it returns field by field. Rows are ordered by category, then by order number,
// then by key. The model and engine rows come from the two lists, the others from the
// configuration. Single keys go straight to describe_model_setting and is_sensitive_setting_key,
// which need no lists. Nothing is shared between the tests, so they can run in any order.
TEST(ModelSettingRows, FollowCategoryOrderAndKey) {
  // The keys stand in another order than the expected rows: sleep-idle-seconds is first here and
  // fourth in the table below.
  const ModelctlConfig config = {
      {"sleep-idle-seconds", std::int64_t{300}},
      {"shared", std::string("user")},
      {"stream-arm-seconds", std::int64_t{15}},
      {"stream-partial-cadence-seconds", 0.5},
      {"streaming", true},
      {"verbose", false},
      {"ws.unix-socket", std::string("/run/user/1000/vesk-parakeet.sock")},
  };
  const ModelOptions models{{"parakeet-tdt-0.6b-v3"}, "parakeet-tdt-0.6b-v3"};
  const EngineOptions engines{{{"onnx-cpu", true}}, "onnx-cpu"};
  const std::vector<ModelSettingRow> rows = build_model_setting_rows(config, models, engines);

  // The order numbers rise within a category and leave gaps. "shared" has no entry of its own, so
  // it takes 65535, the largest 16-bit number, which puts it behind the known Advanced keys, and
  // its key serves as its label.
  const struct {
    const char* key;
    C category;
    std::uint16_t order;
    E exposure;
    W control;
    const char* label;
  } expected[] = {
      {"model", C::General, 0, E::Visible, W::Combo, "Model"},
      {"engine", C::General, 1, E::Visible, W::Combo, "Engine"},
      {"streaming", C::General, 10, E::Visible, W::Switch, "Streaming output"},
      {"sleep-idle-seconds", C::Runtime, 20, E::Visible, W::NumberEntry,
       "Unload when idle (seconds)"},
      {"verbose", C::Advanced, 100, E::Internal, W::Switch, "Verbose logging"},
      {"ws.unix-socket", C::Advanced, 101, E::Internal, W::TextEntry, "Socket path"},
      {"stream-arm-seconds", C::Advanced, 110, E::Visible, W::NumberEntry,
       "Minimum speech before pause commit (seconds)"},
      {"stream-partial-cadence-seconds", C::Advanced, 113, E::Visible, W::NumberEntry,
       "Partial result interval (seconds)"},
      {"shared", C::Advanced, 65535, E::Visible, W::TextEntry, "shared"},
  };
  // This has to stop the test on a mismatch, because the loop indexes both arrays with the same i.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(rows[i].key, expected[i].key);
    EXPECT_EQ(rows[i].info.category, expected[i].category);
    EXPECT_EQ(rows[i].info.order, expected[i].order);
    EXPECT_EQ(rows[i].info.exposure, expected[i].exposure);
    EXPECT_EQ(rows[i].info.control, expected[i].control);
    EXPECT_EQ(rows[i].info.label, expected[i].label);
  }
  // The model row is built from ModelOptions alone, as the configuration has no such key. Its
  // choices are the listed names, its kind accepts just those names, and its value is the active
  // model.
  EXPECT_EQ(rows[0].choices, std::vector<std::string>{"parakeet-tdt-0.6b-v3"});
  EXPECT_EQ(rows[0].info.kind, ModelSettingKind::one_of({"parakeet-tdt-0.6b-v3"}));
  EXPECT_EQ(rows[0].value, ConfigValue(std::string("parakeet-tdt-0.6b-v3")));
  EXPECT_EQ(rows[3].info.kind, ModelSettingKind::of(Rule::NonNegativeInteger));
  EXPECT_EQ(rows[3].value, ConfigValue(std::int64_t{300}));
  // A row that comes from the configuration has no choices, even when it is a known setting.
  EXPECT_TRUE(rows[3].choices.empty());
  // Row 7 is stream-partial-cadence-seconds with the value 0.5. It needs the number rule, where
  // the idle time in row 3 has the integer rule.
  EXPECT_EQ(rows[7].info.kind, ModelSettingKind::of(Rule::NonNegativeNumber));
  EXPECT_EQ(rows[8].info.description, "This model provides no description for this setting.");
}

// The key, choices and value of the list rows.
std::string list_rows(const std::optional<ModelOptions>& models,
                      const std::optional<EngineOptions>& engines,
                      const ModelctlConfig& config = {}) {
  std::string out;
  for (const ModelSettingRow& row : build_model_setting_rows(config, models, engines)) {
    // One row prints as key, choices, value and a semicolon, so a whole result fits in one string
    // and an extra or misplaced row shows up in the comparison. A row without a value prints None.
    out += row.key + " " + debug_repr(row.choices) + " " +
           (row.value ? debug_repr(*row.value) : std::string("None")) + "; ";
    // Rows from the configuration have no choices and are passed over. For the others the kind
    // must be made of the same names as the choices, otherwise a value on offer could be one the
    // kind does not accept.
    if (!row.choices.empty())
      EXPECT_EQ(row.info.kind, ModelSettingKind::one_of(row.choices));
  }
  return out;
}

TEST(ModelSettingRows, OfferTheListedModelsAndTheUsableEngines) {
  // A missing list and an empty list both give no row. In the next case "large" is the active
  // model, but an active name alone does not make a row.
  EXPECT_EQ(list_rows(std::nullopt, std::nullopt), "");
  EXPECT_EQ(list_rows(ModelOptions{{}, "large"}, EngineOptions{{}, std::nullopt}), "");
  // Without an active model the row stays and its value is empty. The names keep the order of the
  // list, "b" before "a", and are not sorted.
  EXPECT_EQ(list_rows(ModelOptions{{"b", "a"}, std::nullopt}, std::nullopt),
            R"(model ["b", "a"] None; )");
  // No engine is compatible and none is active: no row.
  EXPECT_EQ(list_rows(std::nullopt, EngineOptions{{{"gpu", false}, {"npu", false}}, std::nullopt}),
            "");
  // An incompatible active engine is offered in its listed place.
  EXPECT_EQ(list_rows(std::nullopt,
                      EngineOptions{{{"cpu", true}, {"gpu", false}, {"npu", true}, {"tpu", false}},
                                    "gpu"}),
            R"(engine ["cpu", "gpu", "npu"] Text("gpu"); )");
  // An active engine that is not listed is named but not offered.
  EXPECT_EQ(list_rows(std::nullopt, EngineOptions{{{"cpu", true}}, "gone"}),
            R"(engine ["cpu"] Text("gone"); )");
  // A configuration key "model" gets a row of its own after the list row.
  EXPECT_EQ(list_rows(ModelOptions{{"a"}, "a"}, std::nullopt, {{"model", std::string("b")}}),
            R"(model ["a"] Text("a"); model [] Text("b"); )");
}

// The five keys have no order number of their own, so within a category only the key is left to
// decide.
TEST(ModelSettingRows, KeysOutsideTheTableSortByKeyWithinTheirCategory) {
  const ModelctlConfig config = {{"beta", true},
                                 {"alphabet", true},
                                 {"alpha", true},
                                 {"api-key", std::string("s")},
                                 {"Streaming", true}};
  std::vector<std::string> keys;
  for (const ModelSettingRow& row : build_model_setting_rows(config, std::nullopt, std::nullopt))
    keys.push_back(row.key);
  // Capitals compare before small letters, so "Streaming" is first, and "alpha" comes before the
  // longer "alphabet". By key alone "api-key" would stand before "beta", but it is in the
  // Sensitive category, which follows Advanced.
  EXPECT_EQ(keys, (std::vector<std::string>{"Streaming", "alpha", "alphabet", "beta", "api-key"}));
}

TEST(ModelSettingInfo, KeysOutsideTheTableFollowTheirValue) {
  // The rule follows the type of the value: a boolean gives a switch, an integer or a fraction a
  // number entry, a string a text entry, and no value a read-only row. A secret key is decided
  // before that, so "token" is read-only although its value is true. "Streaming" is here because
  // known keys are matched with their case.
  const struct {
    const char* key;
    std::optional<ConfigValue> value;
    Rule rule;
    W control;
    C category;
    E exposure;
  } cases[] = {
      {"Streaming", ConfigValue(true), Rule::Bool, W::Switch, C::Advanced, E::Visible},
      {"beam-size", ConfigValue(std::int64_t{5}), Rule::Number, W::NumberEntry, C::Advanced,
       E::Visible},
      {"temperature", ConfigValue(0.2), Rule::Number, W::NumberEntry, C::Advanced, E::Visible},
      {"device", ConfigValue(std::string("cuda")), Rule::Text, W::TextEntry, C::Advanced,
       E::Visible},
      {"device", std::nullopt, Rule::ReadOnly, W::ReadOnlyRow, C::Advanced, E::Visible},
      {"token", ConfigValue(true), Rule::ReadOnly, W::ReadOnlyRow, C::Sensitive, E::Sensitive},
      {"DB_PASSWORD", ConfigValue(std::string("hunter2")), Rule::ReadOnly, W::ReadOnlyRow,
       C::Sensitive, E::Sensitive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ModelSettingInfo info = describe_model_setting(c.key, c.value);
    EXPECT_EQ(info.label, c.key);
    EXPECT_EQ(info.description, "This model provides no description for this setting.");
    EXPECT_EQ(info.kind, ModelSettingKind::of(c.rule));
    EXPECT_EQ(info.control, c.control);
    EXPECT_EQ(info.category, c.category);
    EXPECT_EQ(info.exposure, c.exposure);
    // All these keys share one order number, which leaves the sorting within a category to the
    // key.
    EXPECT_EQ(info.order, 65535);
  }
  // A known key ignores the value it is given.
  EXPECT_EQ(describe_model_setting("streaming", ConfigValue(std::string("x"))).kind,
            ModelSettingKind::of(Rule::Bool));
}

TEST(SensitiveSettingKeys, AreTheKeysWhoseWordsNameASecret) {
  // "key" is a secret only after certain words: "api-key" and "signingKey" count, while
  // "publicKey", "hotkey" and "key" alone do not. The words must also be in that order and next to
  // each other, so "keyapi" and "api--key" are no secrets. "tokenizer" counts because it contains
  // "token", while "stokes" contains only "tok" in the middle of a word.
  const std::pair<const char*, bool> cases[] = {
      {"api-key", true},
      {"apiKey", true},
      {"auth-token", true},
      {"db_password", true},
      {"privateKey", true},
      {"api_key_id", true},
      {"token", true},
      {"ssh.key", true},
      {"signingKey", true},
      {"encryption-key", true},
      {"accessKey", true},
      {"credentials", true},
      {"client-secret", true},
      {"Credential", true},
      // Capitals each start a word in the camel-case reading; the whole key
      // lower-cased finds these too.
      {"API_KEY", true},
      {"DB_PASSWORD", true},
      {"ACCESS_TOKEN", true},
      {"PASSWORD", true},
      {"Api-Key", true},
      // Every key whose value the report would hide is no row either: the
      // report's secret words are found anywhere in the key.
      {"apikey", true},
      {"authtoken", true},
      {"privatekey", true},
      {"session-cookie", true},
      {"passwd", true},
      {"tokens", true},
      {"bearer", true},
      {"passphrase", true},
      {"keyPassphrase", true},
      {"refresh_tok", true},
      {"refreshTok", true},
      {"id-token", true},
      {"tokenizer", true},
      // "tok" counts where it ends a word: a word that only holds its
      // letters is a setting of the model's own.
      {"stokes", false},
      {"tokio", false},
      {"keyboard", false},
      {"hotkey", false},
      {"keyapi", false},
      {"monkey", false},
      {"api", false},
      {"key", false},
      {"", false},
      {"publicKey", false},
      {"api--key", false},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(is_sensitive_setting_key(key), expected);
  }
}

} // namespace
} // namespace vesk
