// The table of known model settings, the fallback for other keys and the rows of a provider.
#include "backends/known_model_settings.hpp"

#include "failures/redaction.hpp"
#include "platform-core/debug_format.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <array>

namespace vesk {
namespace {

using Rule = ModelSettingKind::Rule;

// One entry of the table; the texts are marked for translation and
// translated only when an info is made, never at start-up.
struct KnownSetting {
  // Compared byte for byte with the setting's key, so case and separators must match exactly.
  std::string_view key;
  const char* label;
  const char* description;
  SettingCategory category;
  // Compared only between rows of the same category, since build_model_setting_rows sorts by
  // category first.
  std::uint16_t order;
  ModelSettingExposure exposure;
  ModelSettingControl control;
  // The Any of "model" and "engine" is replaced in list_row by the list of offered names when such
  // a row is built from the options.
  Rule rule;
};

using C = SettingCategory;
using E = ModelSettingExposure;
using W = ModelSettingControl;

// The orders leave gaps; only their relative order counts.
constexpr std::array<KnownSetting, 13> known_settings = {{
    {"model", N_("Model"), N_("Which version of this model to run."), C::General, 0, E::Visible,
     W::Combo, Rule::Any},
    {"engine", N_("Engine"), N_("The inference engine this model runs on."), C::General, 1,
     E::Visible, W::Combo, Rule::Any},
    {"streaming", N_("Streaming output"),
     N_("Emit partial transcription results while speech is being processed."), C::General, 10,
     E::Visible, W::Switch, Rule::Bool},
    {"sleep-idle-seconds", N_("Unload when idle (seconds)"),
     N_("Unload the inference service after this many idle seconds; zero disables the delay."),
     C::Runtime, 20, E::Visible, W::NumberEntry, Rule::NonNegativeInteger},
    {"verbose", N_("Verbose logging"), N_("Write additional diagnostics to the system log."),
     C::Advanced, 100, E::Internal, W::Switch, Rule::Bool},
    {"ws.unix-socket", N_("Socket path"),
     N_("Raw Unix socket path used by the transcription service."), C::Advanced, 101, E::Internal,
     W::TextEntry, Rule::Text},
    {"stream-arm-seconds", N_("Minimum speech before pause commit (seconds)"),
     N_("Speech required before a pause can commit a transcript chunk."), C::Advanced, 110,
     E::Visible, W::NumberEntry, Rule::PositiveNumber},
    {"stream-silence-cut-seconds", N_("Pause length for commit (seconds)"),
     N_("Silence duration that commits the current transcript chunk."), C::Advanced, 111,
     E::Visible, W::NumberEntry, Rule::PositiveNumber},
    {"stream-force-cut-seconds", N_("Maximum uncommitted audio (seconds)"),
     N_("Maximum speech window retained before a transcript chunk is forced to commit."),
     C::Advanced, 112, E::Visible, W::NumberEntry, Rule::PositiveNumber},
    {"stream-partial-cadence-seconds", N_("Partial result interval (seconds)"),
     N_("Interval between unstable partial results; zero disables partial results."), C::Advanced,
     113, E::Visible, W::NumberEntry, Rule::NonNegativeNumber},
    {"stream-partial-tail-seconds", N_("Partial result audio window (seconds)"),
     N_("Recent uncommitted audio used for partial results; zero uses the whole window."),
     C::Advanced, 114, E::Visible, W::NumberEntry, Rule::NonNegativeNumber},
    {"compute-type", N_("Compute type"),
     N_("Runtime numeric format override. Leave the model's own value unchanged unless "
        "required."),
     C::Advanced, 120, E::Visible, W::TextEntry, Rule::Text},
    {"att-context-size", N_("Attention context size"),
     N_("Model-specific latency and accuracy context. Empty uses the engine default."), C::Advanced,
     121, E::Visible, W::TextEntry, Rule::Text},
}};

// The largest 16-bit value, so a key missing from the table sorts after the known keys of its
// category; several such keys are then ordered by name.
constexpr std::uint16_t unknown_order = 65535;
const char* const no_description = N_("This model provides no description for this setting.");

// Plain range tests keep the result independent of the locale, which the standard isupper would
// not.
bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

char ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// The words of a word text, split at ".", "-" and "_"; empty words stay.
std::vector<std::string_view> split_words(std::string_view text) {
  // The views point into the text, so the caller's string must outlive the returned words.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a separator, which pushes the last word. "a.b" gives "a" and
    // "b"; an empty text gives one empty word.
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '_') {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Expects lower-case words and compares them whole: "token" matches, "tokens" does not.
bool names_secret(const std::vector<std::string_view>& words) {
  static constexpr std::string_view secret_words[] = {"token", "secret", "password", "credential",
                                                      "credentials"};
  static constexpr std::string_view key_kinds[] = {"api",     "ssh",     "access",
                                                   "private", "signing", "encryption"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (std::find(std::begin(secret_words), std::end(secret_words), words[i]) !=
        std::end(secret_words))
      return true;
    // "key" alone is too common a word to count, so it needs one of the listed kinds directly
    // before it: "ssh-key" matches, "key-ssh" and "model-key" do not. The bound is tested first
    // because the last word has no successor.
    if (i + 1 < words.size() && words[i + 1] == "key" &&
        std::find(std::begin(key_kinds), std::end(key_kinds), words[i]) != std::end(key_kinds))
      return true;
  }
  return false;
}

ModelSettingInfo info_of(const KnownSetting& known) {
  ModelSettingInfo info;
  // Translation happens at this call, so the text follows the language in effect when the info is
  // made; the table holds only the untranslated strings.
  info.label = _(known.label);
  info.description = _(known.description);
  info.kind = ModelSettingKind::of(known.rule);
  info.order = known.order;
  info.exposure = known.exposure;
  info.category = known.category;
  info.control = known.control;
  return info;
}

// The model and engine rows take the table's entry with the offered names as
// their only allowed values.
ModelSettingRow list_row(std::string_view key, std::vector<std::string> names,
                         const std::optional<std::string>& active) {
  ModelSettingRow row;
  row.key = std::string(key);
  // No value is passed because "model" and "engine" are both in the table, and the value is
  // consulted only for keys that are not.
  row.info = describe_model_setting(key, std::nullopt);
  // Must stay before the move on the next line, which empties the names; in the other order the
  // allowed values would be built from a moved-from list.
  row.info.kind = ModelSettingKind::one_of(names);
  row.choices = std::move(names);
  // Without an active name the row keeps an empty value, while its choices are still offered.
  if (active)
    row.value = ConfigValue(*active);
  return row;
}

// There is no default label, so a compiler that checks enum switches can point out a new rule
// missing here; the text after the switch covers values outside the enumerators. The enum
// debug_repr functions below are built the same way.
const char* rule_name(Rule rule) {
  switch (rule) {
  case Rule::Any:
    return "Any";
  case Rule::Bool:
    return "Bool";
  case Rule::Number:
    return "Number";
  case Rule::Text:
    return "Text";
  case Rule::PositiveNumber:
    return "PositiveNumber";
  case Rule::NonNegativeNumber:
    return "NonNegativeNumber";
  case Rule::NonNegativeInteger:
    return "NonNegativeInteger";
  case Rule::Choices:
    return "Choices";
  case Rule::ReadOnly:
    return "ReadOnly";
  }
  return "Unknown";
}

} // namespace

// A table entry wins whatever the value's type: "verbose" stays a switch with the Bool rule even
// when the configuration holds a string. Only keys missing from the table go on to the secret
// check and to the guess from the value.
ModelSettingInfo describe_model_setting(std::string_view key,
                                        const std::optional<ConfigValue>& value) {
  for (const KnownSetting& known : known_settings)
    if (known.key == key)
      return info_of(known);
  return describe_unknown_model_setting(key, value);
}

ModelSettingInfo describe_unknown_model_setting(std::string_view key,
                                                const std::optional<ConfigValue>& value) {
  ModelSettingInfo info;
  info.label = std::string(key);
  info.description = _(no_description);
  info.order = unknown_order;
  // Tested before the value is looked at, so a secret-named key stays read-only even when it holds
  // an ordinary string or number.
  if (is_sensitive_setting_key(key)) {
    info.kind = ModelSettingKind::of(Rule::ReadOnly);
    info.control = ModelSettingControl::ReadOnlyRow;
    info.category = SettingCategory::Sensitive;
    info.exposure = ModelSettingExposure::Sensitive;
    return info;
  }
  // These settings stand when there is no value, or when its type is none of those tested below;
  // such a row is shown but offers no editing control.
  info.category = SettingCategory::Advanced;
  info.exposure = ModelSettingExposure::Visible;
  info.kind = ModelSettingKind::of(Rule::ReadOnly);
  info.control = ModelSettingControl::ReadOnlyRow;
  if (!value)
    return info;
  if (std::holds_alternative<bool>(*value)) {
    info.kind = ModelSettingKind::of(Rule::Bool);
    info.control = ModelSettingControl::Switch;
  } else if (std::holds_alternative<std::int64_t>(*value) ||
             std::holds_alternative<double>(*value)) {
    // Integers and floating-point values share the Number rule, so an unknown key holding 3 is not
    // limited to whole numbers by its rule.
    info.kind = ModelSettingKind::of(Rule::Number);
    info.control = ModelSettingControl::NumberEntry;
  } else if (std::holds_alternative<std::string>(*value)) {
    info.kind = ModelSettingKind::of(Rule::Text);
    info.control = ModelSettingControl::TextEntry;
  }
  return info;
}

bool is_sensitive_setting_key(std::string_view key) {
  // Each capital after the first starts a word: apiKey reads api.key.
  std::string camel;
  std::string lowered;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // "accessToken" becomes "access.token", whose second word is found, whereas the lower-cased
    // "accesstoken" is a single word that names_secret does not match.
    if (i > 0 && is_ascii_upper(key[i]))
      camel += '.';
    camel += ascii_lower(key[i]);
    lowered += ascii_lower(key[i]);
  }
  // The whole key lower-cased as well: the camel-case reading splits
  // capitals apart (API_KEY gives a, p, i, "", k, e, y). And every key whose
  // value the report redaction would hide (apikey, authtoken, privatekey,
  // session-cookie, bearer, passphrase, refresh_tok): the tab must not show
  // a secret the report keeps back.
  return names_secret(split_words(camel)) || names_secret(split_words(lowered)) ||
         key_names_secret(key);
}

// Collects rows from the offered models, the offered engines and the configuration, then sorts
// them together. Missing options or an empty list of names give no row for that source, so a
// choice row has at least one choice.
std::vector<ModelSettingRow> build_model_setting_rows(const ModelctlConfig& config,
                                                      const std::optional<ModelOptions>& models,
                                                      const std::optional<EngineOptions>& engines) {
  std::vector<ModelSettingRow> rows;
  if (models && !models->models.empty())
    rows.push_back(list_row("model", models->models, models->active_model));
  if (engines) {
    std::vector<std::string> names;
    for (const EngineOption& engine : engines->engines)
      if (engine.compatible || engine.name == engines->active_engine)
        names.push_back(engine.name);
    if (!names.empty())
      rows.push_back(list_row("engine", std::move(names), engines->active_engine));
  }
  push_configuration_rows(config, rows);
  // Stable, so rows equal in category, order and key keep the order they were added in: a row made
  // from the offered names stays ahead of a configuration row with the same key.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ModelSettingRow& a, const ModelSettingRow& b) {
                     if (a.info.category != b.info.category)
                       return a.info.category < b.info.category;
                     if (a.info.order != b.info.order)
                       return a.info.order < b.info.order;
                     // Decides mainly between unknown settings, which share one order: "alpha"
                     // comes before "beta" when both are in the same category.
                     return a.key < b.key;
                   });
  return rows;
}

// Appends one row per entry and leaves the rows already present untouched; the ordering is left to
// the caller. The choices stay empty, since only list_row fills them.
void push_configuration_rows(const ModelctlConfig& config, std::vector<ModelSettingRow>& rows) {
  for (const auto& [key, value] : config)
    rows.push_back(ModelSettingRow{key, {}, describe_model_setting(key, value), value});
}

std::string debug_repr(const ModelSettingKind& kind) {
  // Choices is the one rule printed with data, its list of allowed values; the others print as
  // their bare name.
  if (kind.rule == Rule::Choices)
    return DebugTuple("Choices").field(kind.choices).finish();
  return rule_name(kind.rule);
}

std::string debug_repr(ModelSettingControl control) {
  switch (control) {
  case ModelSettingControl::Switch:
    return "Switch";
  case ModelSettingControl::NumberEntry:
    return "NumberEntry";
  case ModelSettingControl::TextEntry:
    return "TextEntry";
  case ModelSettingControl::Combo:
    return "Combo";
  case ModelSettingControl::ReadOnlyRow:
    return "ReadOnlyRow";
  }
  return "Unknown";
}

std::string debug_repr(ModelSettingExposure exposure) {
  switch (exposure) {
  case ModelSettingExposure::Visible:
    return "Visible";
  case ModelSettingExposure::Internal:
    return "Internal";
  case ModelSettingExposure::Sensitive:
    return "Sensitive";
  }
  return "Unknown";
}

std::string debug_repr(SettingCategory category) {
  switch (category) {
  case SettingCategory::General:
    return "General";
  case SettingCategory::Runtime:
    return "Runtime";
  case SettingCategory::Advanced:
    return "Advanced";
  case SettingCategory::Sensitive:
    return "Sensitive";
  }
  return "Unknown";
}

std::string debug_repr(const ModelSettingInfo& info) {
  return DebugStruct("ModelSettingInfo")
      .field("label", info.label)
      .field("description", info.description)
      .field("kind", DebugRaw{debug_repr(info.kind)})
      .field("order", info.order)
      .field("exposure", DebugRaw{debug_repr(info.exposure)})
      .field("category", DebugRaw{debug_repr(info.category)})
      .field("control", DebugRaw{debug_repr(info.control)})
      .finish();
}

std::string debug_repr(const ModelSettingRow& row) {
  // The wrapper keeps a row without a value, shown as None, apart from one whose value merely
  // prints as little, such as an empty string.
  std::string value = row.value ? "Some(" + debug_repr(*row.value) + ")" : "None";
  return DebugStruct("ModelSettingRow")
      .field("key", row.key)
      .field("choices", row.choices)
      .field("info", DebugRaw{debug_repr(row.info)})
      .field("value", DebugRaw{value})
      .finish();
}

} // namespace vesk
