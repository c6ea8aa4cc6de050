// What a model provider's control command prints and the records the
// interface keeps of it: its services, models, engines and configuration.
#pragma once

#include "backends/backend_error.hpp"
#include "platform-core/expected.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// The state of one service: the three states the interface tells apart, or
// any other text exactly as reported (compared case-sensitively, so
// "Active" and "activating" are Other).
class ServiceState {
public:
  enum class Kind { Active, Inactive, Failed, Other };

  // The state that the reported text names.
  static ServiceState from_report(std::string_view text);

  Kind kind() const { return kind_; }
  // The reported text of an Other state; empty for the three named ones.
  const std::string& other_text() const { return other_; }

  bool operator==(const ServiceState&) const = default;

private:
  Kind kind_ = Kind::Other;
  std::string other_;
};

struct ServiceStatus {
  std::string name;
  ServiceState state;
  bool operator==(const ServiceStatus&) const = default;
};

// The models a provider offers, in its order, and the one in use. Names are
// kept exactly as reported, empty ones and repeats included.
struct ModelOptions {
  std::vector<std::string> models;
  std::optional<std::string> active_model;
  bool operator==(const ModelOptions&) const = default;
};

struct EngineOption {
  std::string name;
  bool compatible = false; // whether the engine suits this machine
  bool operator==(const EngineOption&) const = default;
};

struct EngineOptions {
  std::vector<EngineOption> engines;
  std::optional<std::string> active_engine;
  bool operator==(const EngineOptions&) const = default;
};

// No value: shown as the empty text; "get" never gives it.
struct ConfigUnset {
  bool operator==(const ConfigUnset&) const = default;
};

// One value of a provider's configuration: Unset, Bool, Integer, Float or
// Text, in that order. Equality is the variant's: the same case, then the
// value's own == (a NaN equals nothing, 0.0 equals -0.0, an Integer never
// equals a Float).
using ConfigValue = std::variant<ConfigUnset, bool, std::int64_t, double, std::string>;

// Keys unique, in ascending byte order.
using ModelctlConfig = std::map<std::string, ConfigValue>;

// A refused output. `label` names it: "modelctl status", "modelctl
// list-models", "modelctl list-engines" or "modelctl get".
struct ModelctlParseError {
  std::string label;
  std::string message;
  bool operator==(const ModelctlParseError&) const = default;
};

// The parsers take a command's complete standard output (valid UTF-8) and
// give the whole record or an error, never part of one. The three JSON ones
// read exactly one document: a key given twice in any object they read, a
// value of another kind than expected, or text after the document is
// refused, with the reader's message and where in the text it arose
// ("… at line 1 column 30"); null counts as absent where the record allows
// it. Pure; any thread.

// "status --format=json": the services in ascending byte order of their
// names. An output naming no engine (only white space counts as none), no
// service and no entry point is refused as no status report.
vesk::expected<std::vector<ServiceStatus>, ModelctlParseError>
parse_modelctl_status(std::string_view text);

// "list-models --format=json".
vesk::expected<ModelOptions, ModelctlParseError> parse_model_options(std::string_view text);

// "list-engines --format=json"; an engine not marked compatible is not.
vesk::expected<EngineOptions, ModelctlParseError> parse_engine_options(std::string_view text);

// "get": one "key: value" line per setting; blank lines and lines starting
// with "#" are skipped; a key given again replaces its earlier value. The
// first bad line refuses the whole text with its line number.
vesk::expected<ModelctlConfig, ModelctlParseError> parse_modelctl_config(std::string_view text);

// The value that one trimmed "get" value text stands for: Bool for exactly
// "true" or "false", Integer for a signed 64-bit decimal with an optional
// sign, Float for a decimal number or inf, infinity or nan in any case
// (out of range reads as an infinity or a zero of its sign), else Text.
ConfigValue read_config_value(std::string_view text);

// BackendError { "{label}: {message}", no standard error, `surface` }.
BackendError backend_error_from_parse(const ModelctlParseError& error, BackendSurface surface);

// The display text of a value: "true"/"false", decimal digits, the shortest
// fixed-point text that reads back as the same Float (no exponent, no
// fraction when whole; "inf", "-inf", "nan" for the non-finite ones, "-0"
// for minus zero), the text itself, or the empty text for no value and Unset.
std::string format_config_value(const std::optional<ConfigValue>& value);

// "Active", "Inactive", "Failed", or "Unknown ({state})", translated on every
// call. Any thread once translation is set up.
std::string service_state_label(const ServiceState& state);

// "{name}: {state label}" for each service, in order.
std::vector<std::string> format_service_lines(const std::vector<ServiceStatus>& services);

std::string debug_repr(const ServiceState& state);
std::string debug_repr(const ServiceStatus& status);
std::string debug_repr(const ModelOptions& options);
std::string debug_repr(const EngineOption& option);
std::string debug_repr(const EngineOptions& options);
// `Unset`, `Bool(true)`, `Integer(300)`, `Float(0.5)`, `Text("user")`.
std::string debug_repr(const ConfigValue& value);
std::string debug_repr(const ModelctlParseError& error);

} // namespace vesk
