// Checking and planning one edit of a model provider's settings.
#include "backends/model_setting_commands.hpp"

#include "platform-core/debug_format.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vesk {
namespace {

// The template with its one placeholder replaced, after translation.
std::string fill(std::string_view translated, std::string_view placeholder,
                 std::string_view value) {
  // Filling in after translation keeps the message looked up in the catalogue constant. Only the
  // first occurrence is replaced, and a translation without the placeholder is returned unchanged.
  std::string text(translated);
  if (const std::size_t at = text.find(placeholder); at != std::string::npos)
    text.replace(at, placeholder.size(), value);
  return text;
}

// A bool is a separate alternative and does not count as a number; infinities and NaN are refused.
bool is_finite_number(const ConfigValue& value) {
  return std::holds_alternative<std::int64_t>(value) ||
         (std::holds_alternative<double>(value) && std::isfinite(std::get<double>(value)));
}

// The number of an Integer or a finite Float, for the sign rules.
std::optional<double> number_of(const ConfigValue& value) {
  // Converting a large integer to double may round it, but its sign and whether it is zero are
  // kept, which is all the sign rules look at.
  if (const auto* integer = std::get_if<std::int64_t>(&value))
    return static_cast<double>(*integer);
  if (const auto* number = std::get_if<double>(&value); number && std::isfinite(*number))
    return *number;
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      text += separator;
    text += items[i];
  }
  return text;
}

// Every command of a plan is built through here, so they share the executable and the time-out.
CommandRequest drup_request(std::vector<std::string> arguments) {
  CommandRequest request;
  request.executable = "drup";
  request.arguments = std::move(arguments);
  request.timeout = std::chrono::seconds(30);
  return request;
}

} // namespace

std::optional<std::string> validate_model_setting_value(const ModelSettingKind& kind,
                                                        const ConfigValue& value) {
  using Rule = ModelSettingKind::Rule;
  // Each rule returns from its own case, so the abort below is reached only by a value outside the
  // listed rules. A new rule needs a case here.
  switch (kind.rule) {
  case Rule::Any:
    // This accepts even a Float that is not finite; build_model_setting_commands refuses it later,
    // when the value has no command text.
    return std::nullopt;
  case Rule::Bool:
    if (std::holds_alternative<bool>(value))
      return std::nullopt;
    return std::string(_("value must be true or false"));
  case Rule::Number:
    if (is_finite_number(value))
      return std::nullopt;
    return std::string(_("value must be a number"));
  case Rule::Text:
    if (std::holds_alternative<std::string>(value))
      return std::nullopt;
    return std::string(_("value must be text"));
  case Rule::PositiveNumber:
    if (const auto number = number_of(value); number && *number > 0)
      return std::nullopt;
    return std::string(_("value must be a positive number"));
  case Rule::NonNegativeNumber:
    if (const auto number = number_of(value); number && *number >= 0)
      return std::nullopt;
    return std::string(_("value must be zero or a positive number"));
  case Rule::NonNegativeInteger:
    // Tests the integer alternative directly, so the Float 3.0 is refused although it is whole.
    if (const auto* integer = std::get_if<std::int64_t>(&value); integer && *integer >= 0)
      return std::nullopt;
    return std::string(_("value must be a non-negative whole number"));
  case Rule::Choices:
    if (const auto* text = std::get_if<std::string>(&value);
        text && std::find(kind.choices.begin(), kind.choices.end(), *text) != kind.choices.end())
      return std::nullopt;
    return fill(_("value must be one of {choices}"), "{choices}", join(kind.choices, ", "));
  case Rule::ReadOnly:
    return std::string(_("this value cannot be edited"));
  }
  std::abort();
}

vesk::expected<StagedSetting, ValidationError>
stage_model_setting(std::string_view key, const ConfigValue& current, const ConfigValue& value) {
  // The key is trimmed only for this test; the staged setting keeps it exactly as given.
  if (trim_white_space(key).empty())
    return vesk::unexpected(ValidationError{"key", "configuration key is empty"});
  if (current == value)
    return vesk::unexpected(ValidationError{std::string(key), "staged value is unchanged"});
  return StagedSetting{std::string(key), value};
}

SettingChangePlan plan_model_setting_change(const ProviderEntryView& view, std::string_view key,
                                            ConfigValue value) {
  // The first row with the key supplies the current value, the rule and the label.
  const auto row = std::find_if(view.rows.begin(), view.rows.end(),
                                [&](const ModelSettingRow& r) { return r.key == key; });
  if (row == view.rows.end())
    return {SettingChangePlan::Unchanged{}};
  const ConfigValue current = row->value.value_or(ConfigValue(ConfigUnset{}));
  // Comes before validation, so an unchanged value gives Unchanged even where the rule would
  // refuse it, as for a read-only row.
  if (current == value)
    return {SettingChangePlan::Unchanged{}};
  if (std::optional<std::string> message = validate_model_setting_value(row->info.kind, value))
    return {SettingChangePlan::Invalid{single_validation_error(row->info.label, *message)}};
  // Equal values have already returned above, so what staging can still refuse here is a blank
  // key.
  auto staged = stage_model_setting(key, current, value);
  if (!staged)
    return {SettingChangePlan::Invalid{
        single_validation_error(row->info.label, std::move(staged.error().message))}};
  // A target without an app is not caught here; build_model_setting_commands turns it into
  // Invalid.
  ProviderSlot target = view.inspection ? view.inspection->provider : view.slot;
  std::vector<ModelSettingValue> values;
  values.emplace_back(std::move(staged->key), std::move(staged->value));
  return build_model_setting_commands(std::move(target), std::move(values));
}

SettingChangePlan build_model_setting_commands(ProviderSlot target,
                                               std::vector<ModelSettingValue> values) {
  if (values.empty())
    return {SettingChangePlan::Unchanged{}};
  // Stable, so entries with the same key keep their given order. That matters below, where a later
  // "model" or "engine" entry replaces an earlier one.
  std::stable_sort(
      values.begin(), values.end(),
      [](const ModelSettingValue& a, const ModelSettingValue& b) { return a.first < b.first; });

  // Errors are collected rather than returned one at a time: first the package, then the values in
  // key order, then a missing app once for each value.
  std::vector<ValidationError> errors;
  if (trim_white_space(target.package).empty())
    errors.push_back({_("Model"), _("the model's restart command could not be built")});

  // The selectors are kept apart from the assignments because each gets a command of its own
  // instead of a "key=text" argument.
  std::optional<std::string> model;
  std::optional<std::string> engine;
  std::vector<std::string> assignments;
  for (const auto& [key, value] : values) {
    if (key == "model" || key == "engine") {
      if (const auto* text = std::get_if<std::string>(&value))
        (key == "model" ? model : engine) = *text;
      else
        errors.push_back({key, _("selector value must be text")});
      continue;
    }
    // The runner splits an assignment at its first "=": a key holding one
    // would write another setting than the one edited.
    if (key.find('=') != std::string::npos) {
      errors.push_back({key, fill(_("invalid configuration key {key}"), "{key}", key)});
      continue;
    }
    // The text is JSON, so a Text value keeps its quotes in the argument: key "mode" with the
    // value fast becomes mode="fast", and the integer 4096 is written as plain digits.
    if (std::optional<std::string> text = config_value_command_text(value))
      assignments.push_back(key + "=" + *text);
    else
      errors.push_back({key, _("value must be a finite number")});
  }

  // This also guards the dereference of the app further down: without an app the error list cannot
  // be empty, because there is at least one value, and the method returns before that point.
  const bool has_app = target.app && !trim_white_space(*target.app).empty();
  if (!has_app)
    for (const auto& [key, value] : values)
      errors.push_back({key, _("the model's settings command could not be found")});
  if (!errors.empty())
    return {SettingChangePlan::Invalid{std::move(errors)}};

  // A reference into the target, so all commands must be built before the target is moved into the
  // result.
  const std::string& app = *target.app;
  std::vector<CommandRequest> commands;
  // With only selectors changed there is nothing to assign, and the "set" command is left out.
  // Otherwise a single command carries all assignments in key order.
  if (!assignments.empty()) {
    std::vector<std::string> arguments{"run", app, "set"};
    arguments.insert(arguments.end(), assignments.begin(), assignments.end());
    arguments.emplace_back("--assume-yes");
    arguments.emplace_back("--no-restart");
    commands.push_back(drup_request(std::move(arguments)));
  }
  if (model)
    commands.push_back(model_command_request(app, "use-model", *model));
  if (engine) {
    // Only the engine treats "auto" specially: an empty argument makes model_command_request write
    // "--auto". A model named "auto" is passed on as ordinary text.
    std::optional<std::string_view> argument;
    if (*engine != "auto")
      argument = *engine;
    commands.push_back(model_command_request(app, "use-engine", argument));
  }
  // The commands before this one carry "--no-restart", so the package restarts once, after all
  // settings are written. An engine "auto" together with one configuration key gives four
  // commands: set, use-engine --auto, restart, prune-cache.
  commands.push_back(drup_request({"restart", target.package}));
  if (model || engine)
    commands.push_back(drup_request({"run", app, "prune-cache"}));
  return {SettingChangePlan::Planned{
      ModelSettingChange{std::move(target), std::move(values), std::move(commands)}}};
}

CommandRequest model_command_request(std::string_view app, std::string_view verb,
                                     std::optional<std::string_view> argument) {
  return drup_request({"run", std::string(app), std::string(verb),
                       argument ? std::string(*argument) : std::string("--auto"), "--assume-yes",
                       "--no-restart"});
}

std::vector<ValidationError> single_validation_error(std::string field, std::string message) {
  return {ValidationError{std::move(field), std::move(message)}};
}

// The value must be finite, which config_value_command_text checks first: the scientific branch
// relies on finding an "e" in the digits.
std::string float_command_text(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Beyond these limits the fixed form could need hundreds of digits and overflow the buffer;
  // within them 64 bytes are ample. Zero is excluded because its magnitude is below the lower
  // limit, yet it is to be written as 0.0.
  if (value != 0 && (magnitude < 1e-5 || magnitude >= 1e16)) {
    // Shortest digits in scientific form, such as "1.5e+16" or "1e-07".
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = text.find('e');
    // Rebuilds the exponent without "+" and padding: "1e-07" has the exponent "-07", loses the
    // sign and the zero, and becomes "1e-7"; "1.5e+16" becomes "1.5e16". The last digit is always
    // kept.
    std::string_view exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+')
      exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0')
      exponent.remove_prefix(1);
    return std::string(text.substr(0, e)) + "e" + (negative ? "-" : "") + std::string(exponent);
  }
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  // Marks a whole number as a Float: 300 is written as "300" and becomes "300.0", and negative
  // zero becomes "-0.0".
  if (text.find('.') == std::string::npos)
    text += ".0";
  return text;
}

std::string json_string_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
        out += escape;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::optional<std::string> config_value_command_text(const ConfigValue& value) {
  struct Visitor {
    std::optional<std::string> operator()(const ConfigUnset&) const { return "null"; }
    std::optional<std::string> operator()(bool b) const { return b ? "true" : "false"; }
    std::optional<std::string> operator()(std::int64_t n) const { return std::to_string(n); }
    std::optional<std::string> operator()(double d) const {
      // None is the only failure among the alternatives, so the caller can report any missing text
      // as a number that is not finite.
      if (!std::isfinite(d))
        return std::nullopt;
      return float_command_text(d);
    }
    std::optional<std::string> operator()(const std::string& s) const {
      return json_string_text(s);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string debug_repr(const SettingChangePlan& plan) {
  struct Visitor {
    std::string operator()(const SettingChangePlan::Planned& v) const {
      // Each pair is formatted by hand as "(key, value)" and passed on as DebugRaw, as is the
      // nested ModelSettingChange, since both are already finished debug text.
      std::vector<DebugRaw> values;
      for (const auto& [key, value] : v.change.values)
        values.push_back(DebugRaw{"(" + debug_repr(key) + ", " + debug_repr(value) + ")"});
      return DebugTuple("Planned")
          .field(DebugRaw{DebugStruct("ModelSettingChange")
                              .field("target", v.change.target)
                              .field("values", values)
                              .field("commands", v.change.commands)
                              .finish()})
          .finish();
    }
    std::string operator()(const SettingChangePlan::Invalid& v) const {
      return DebugTuple("Invalid").field(v.errors).finish();
    }
    std::string operator()(const SettingChangePlan::Unchanged&) const { return "Unchanged"; }
  };
  return std::visit(Visitor{}, plan.value);
}

} // namespace vesk
