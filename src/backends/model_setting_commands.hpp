// Planning an edit of a model provider's own settings: the value is checked
// against the setting's rule, and the provider's control-command lines (set,
// use-model, use-engine), the package's restart and, after a model or engine
// change, the cache prune are built. Pure computation: nothing runs.
#pragma once

#include "backends/backend_controller.hpp"
#include "backends/known_model_settings.hpp"
#include "backends/modelctl_outputs.hpp"
#include "backends/provider_slot.hpp"
#include "commands/command_runner.hpp"
#include "backends/model_setting_change.hpp"
#include "platform-core/expected.hpp"
#include "settings/validation_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// The outcome of planning.
struct SettingChangePlan {
  struct Planned {
    ModelSettingChange change;
  };
  // Why the change cannot be made, each error shown as "{field}: {message}".
  struct Invalid {
    std::vector<ValidationError> errors;
  };
  // Nothing to do: no setting of that key, or the value is the current one.
  struct Unchanged {};

  std::variant<Planned, Invalid, Unchanged> value;
};

// One accepted edit.
struct StagedSetting {
  std::string key;
  ConfigValue value;
  bool operator==(const StagedSetting&) const = default;
};

// Plans setting `key` of the viewed provider to `value`: Unchanged when no
// row of the view has that key (byte for byte) or the value equals the
// row's (a row without a value counts as Unset); Invalid with the row's
// label as field when the row's rule or staging refuses it; otherwise the
// commands for the inspected provider (with its control command's app), or
// for the view's slot when there is no inspection. Texts are translated.
SettingChangePlan plan_model_setting_change(const ProviderEntryView& view, std::string_view key,
                                            ConfigValue value);

// Nothing when the rule accepts the value, else the translated message.
std::optional<std::string> validate_model_setting_value(const ModelSettingKind& kind,
                                                        const ConfigValue& value);

// {key, new}, or the error "configuration key is empty" (field "key") or
// "staged value is unchanged" (field the key), untranslated.
vesk::expected<StagedSetting, ValidationError>
stage_model_setting(std::string_view key, const ConfigValue& current, const ConfigValue& value);

// The change that writes `values` (sorted by key, stably) to the target:
// "drup run {app} set {key=text}… --assume-yes --no-restart" for the
// configuration keys, "use-model" and "use-engine" for the selectors "model"
// and "engine", "drup restart {package}", then "drup run {app} prune-cache"
// after a selector change. Invalid, with every error in order, for a blank
// package, a selector that is no Text, a key holding "=" (the runner would
// read the assignment as another key), a Float that is not finite, and a
// target without an app. Unchanged without values.
SettingChangePlan build_model_setting_commands(ProviderSlot target,
                                               std::vector<ModelSettingValue> values);

// "drup" with "run", the app, the verb, the argument (or "--auto" without
// one), "--assume-yes", "--no-restart"; 30 s time-out.
CommandRequest model_command_request(std::string_view app, std::string_view verb,
                                     std::optional<std::string_view> argument);

// A list of one error.
std::vector<ValidationError> single_validation_error(std::string field, std::string message);

// How a value is written after "{key}=": null, true/false, decimal digits,
// a Float as a JSON number (see float_command_text), a Text as a JSON
// string. None for a Float that is not finite.
std::optional<std::string> config_value_command_text(const ConfigValue& value);

// A finite Float as a JSON number: the shortest digits that read back as
// the same number, a whole number with ".0" (300.0, -0.0), and exponent
// notation without "+" or leading zeros below 0.00001 and from 10^16 on
// (1e-7, 1.5e16).
std::string float_command_text(double value);

// The text between double quotes, with the quote, the backslash and every
// control character below U+0020 escaped (\b, \t, \n, \f, \r by name, the
// others as \u00xx); everything else unchanged.
std::string json_string_text(std::string_view text);

std::string debug_repr(const SettingChangePlan& plan);

} // namespace vesk
