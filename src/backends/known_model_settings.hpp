// What the interface knows of a provider's settings: labels, descriptions,
// value rules, categories and controls of the known keys, a fallback for the
// others that keeps secrets off the screen, and the ordered setting rows of
// one provider.
#pragma once

#include "backends/modelctl_outputs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Which values a setting accepts.
struct ModelSettingKind {
  enum class Rule {
    Any,                // every value
    Bool,               // a Bool
    Number,             // an Integer or a finite Float
    Text,               // a Text
    PositiveNumber,     // an Integer or finite Float above 0
    NonNegativeNumber,  // an Integer or finite Float of 0 or more
    NonNegativeInteger, // an Integer of 0 or more
    Choices,            // a Text equal to one of `choices`
    ReadOnly,           // nothing: the setting cannot be changed
  };

  Rule rule = Rule::Any;
  std::vector<std::string> choices; // only for Choices

  static ModelSettingKind of(Rule rule) { return ModelSettingKind{rule, {}}; }
  static ModelSettingKind one_of(std::vector<std::string> choices) {
    return ModelSettingKind{Rule::Choices, std::move(choices)};
  }
  bool operator==(const ModelSettingKind&) const = default;
};

enum class ModelSettingControl {
  Switch = 0,
  NumberEntry = 1,
  TextEntry = 2,
  Combo = 3,
  ReadOnlyRow = 4
};

// Only Visible settings are shown. Internal: the provider's own plumbing
// (its logging switch, its socket path); Sensitive: values that hold secrets.
enum class ModelSettingExposure { Visible = 0, Internal = 1, Sensitive = 2 };

// The Model tab's groups, shown in this order.
enum class SettingCategory { General = 0, Runtime = 1, Advanced = 2, Sensitive = 3 };

struct ModelSettingInfo {
  std::string label;       // the row title, translated
  std::string description; // one sentence, translated
  ModelSettingKind kind;
  std::uint16_t order = 65535; // place within its category; 65535 outside the table
  ModelSettingExposure exposure = ModelSettingExposure::Visible;
  SettingCategory category = SettingCategory::Advanced;
  ModelSettingControl control = ModelSettingControl::ReadOnlyRow;
  bool operator==(const ModelSettingInfo&) const = default;
};

// One setting of one provider. The model and engine rows have the keys
// "model" and "engine" and offer `choices`; configuration rows offer none.
struct ModelSettingRow {
  std::string key;
  std::vector<std::string> choices;
  ModelSettingInfo info;
  std::optional<ConfigValue> value; // absent when no model or engine is active
  bool operator==(const ModelSettingRow&) const = default;
};

// The built-in entry of exactly `key` (case matters), or the fallback for
// `key` and `value`. Labels and descriptions are translated on every call.
// Any thread once translation is set up.
ModelSettingInfo describe_model_setting(std::string_view key,
                                        const std::optional<ConfigValue>& value);

// A key outside the table: labelled with itself, in Advanced, with kind and
// control following the value; a secret-like key is read-only in the
// Sensitive category instead.
ModelSettingInfo describe_unknown_model_setting(std::string_view key,
                                                const std::optional<ConfigValue>& value);

// Whether the key's words name a secret: token, secret, password,
// credential(s), or api, ssh, access, private, signing or encryption followed
// by key. Words are split at ".", "-" and "_" both from the key with each
// capital after the first starting a word (apiKey → api.key) and from the
// whole key lower-cased (API_KEY → api_key). A key whose value the report
// redaction hides (key_names_secret: apikey, authtoken, passwd, bearer,
// refresh_tok) is secret too. Pure; any thread.
bool is_sensitive_setting_key(std::string_view key);

// The rows of one provider: the model row (when models are listed), the
// engine row (the compatible engines and the active one, when any), one row
// per configuration key; sorted by category, order and key, stably.
std::vector<ModelSettingRow> build_model_setting_rows(const ModelctlConfig& config,
                                                      const std::optional<ModelOptions>& models,
                                                      const std::optional<EngineOptions>& engines);

// Appends one row per configuration key, in key order.
void push_configuration_rows(const ModelctlConfig& config, std::vector<ModelSettingRow>& rows);

std::string debug_repr(const ModelSettingKind& kind);
std::string debug_repr(ModelSettingControl control);
std::string debug_repr(ModelSettingExposure exposure);
std::string debug_repr(SettingCategory category);
std::string debug_repr(const ModelSettingInfo& info);
std::string debug_repr(const ModelSettingRow& row);

} // namespace vesk
