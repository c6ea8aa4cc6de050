// The parsers of the control command's outputs and the display texts of what they give.
#include "backends/modelctl_outputs.hpp"

#include "drupd/json_record.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <span>

namespace vesk {
namespace {

constexpr std::string_view status_label = "modelctl status";
constexpr std::string_view models_label = "modelctl list-models";
constexpr std::string_view engines_label = "modelctl list-engines";
constexpr std::string_view config_label = "modelctl get";

// ---- Where a value of a parsed document begins ----------------------------

// Walks the text of a document that the JSON reader accepted alongside the
// value it built from it (objects keep every member, repeated keys too, in
// document order), to find the offset at which one value, or the key of one
// of an object's members, begins. Every step is bounds-checked: a text that
// does not match its value gives no offset rather than a wrong read.
class ValueLocator {
public:
  ValueLocator(std::string_view text, const JsonValue* target, std::optional<std::size_t> member)
      : text_(text), target_(target), member_(member) {}

  std::optional<std::size_t> find(const JsonValue& root) {
    // The reader skips a UTF-8 byte order mark before the document.
    if (text_.starts_with("\xEF\xBB\xBF"))
      pos_ = 3;
    walk(root);
    return found_;
  }

private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                         text_[pos_] == '\r'))
      ++pos_;
  }

  // Steps over `c` after white space; false when something else stands there.
  bool expect(char c) {
    skip_space();
    if (at_end() || text_[pos_] != c)
      return false;
    ++pos_;
    return true;
  }

  bool skip_string() {
    if (at_end() || text_[pos_] != '"')
      return false;
    for (++pos_; !at_end(); ++pos_) {
      if (text_[pos_] == '\\')
        ++pos_;
      else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  void skip_scalar() {
    constexpr std::string_view delimiters = ",]} \t\n\r";
    while (!at_end() && delimiters.find(text_[pos_]) == delimiters.npos)
      ++pos_;
  }

  // Returns false once the target is found or the text stops matching.
  bool walk(const JsonValue& value) {
    skip_space();
    if (&value == target_ && !member_) {
      found_ = pos_;
      return false;
    }
    if (value.is_object()) {
      if (!expect('{'))
        return false;
      std::size_t index = 0;
      for (const auto& member : value.get_ref<const JsonValue::object_t&>()) {
        if (index > 0 && !expect(','))
          return false;
        skip_space();
        if (&value == target_ && member_ == index) {
          found_ = pos_;
          return false;
        }
        if (!skip_string() || !expect(':') || !walk(member.second))
          return false;
        ++index;
      }
      return expect('}');
    }
    if (value.is_array()) {
      if (!expect('['))
        return false;
      std::size_t index = 0;
      for (const JsonValue& item : value) {
        if (index++ > 0 && !expect(','))
          return false;
        if (!walk(item))
          return false;
      }
      return expect(']');
    }
    if (value.is_string())
      return skip_string();
    skip_scalar();
    return true;
  }

  std::string_view text_;
  const JsonValue* target_;
  std::optional<std::size_t> member_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> found_;
};

// ---- Typed reading with the place of the first failure --------------------

// Keeps the first failure of a typed read together with the value (or the
// member key of an object) it arose at, so that the message can say where in
// the text that is. Field readers hand their failures to `fail`; the first
// one wins, so a failure inside a list or map is placed at its innermost value.
class PlacedReader {
public:
  std::optional<std::string> fail(const JsonValue& at, std::string message,
                                  std::optional<std::size_t> member = std::nullopt) {
    if (!failure_)
      failure_ = Failure{&at, member, std::move(message)};
    return failure_->message;
  }

  // Places the failure of one of the landed field readers at its value.
  std::optional<std::string> placed(const JsonValue& at, std::optional<std::string> failure) {
    if (!failure)
      return std::nullopt;
    return fail(at, std::move(*failure));
  }

  // Reads an object record. A failure of the record reader itself is placed
  // at a repeated key when there is one, otherwise at the record.
  std::optional<std::string> record(const JsonValue& value, std::string_view name,
                                    std::span<const RecordField> fields) {
    std::optional<std::string> failure = read_record(value, name, fields, RecordForm::Object);
    if (!failure)
      return std::nullopt;
    if (failure_)
      return failure_->message;
    return fail(value, std::move(*failure), repeated_field(value, fields));
  }

  // A map of names to values read by `element`; a name given twice is refused.
  template <typename T, typename F>
  std::optional<std::string> map(const JsonValue& value, std::map<std::string, T>& out, F element) {
    if (!value.is_object())
      return fail(value, invalid_type(value, "a map"));
    std::map<std::string, T> entries;
    std::size_t index = 0;
    for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
      if (entries.contains(key))
        return fail(value, "duplicate key " + quote_literal(key), index);
      T item{};
      if (auto failure = element(member, item))
        return failure;
      entries.emplace(key, std::move(item));
      ++index;
    }
    out = std::move(entries);
    return std::nullopt;
  }

  // The failure as a parse error of `label`, with its line and column.
  ModelctlParseError error(std::string_view label, std::string_view text,
                           const JsonValue& root) const {
    std::string message = failure_ ? failure_->message : std::string("unreadable output");
    if (failure_) {
      if (auto offset = ValueLocator(text, failure_->at, failure_->member).find(root))
        message += place_text(text, *offset);
    }
    return ModelctlParseError{std::string(label), std::move(message)};
  }

private:
  struct Failure {
    const JsonValue* at;
    std::optional<std::size_t> member;
    std::string message;
  };

  static std::optional<std::size_t> repeated_field(const JsonValue& value,
                                                   std::span<const RecordField> fields) {
    if (!value.is_object())
      return std::nullopt;
    std::set<std::string_view> seen;
    std::size_t index = 0;
    for (const auto& member : value.get_ref<const JsonValue::object_t&>()) {
      for (const RecordField& field : fields) {
        if (field.key == member.first && !seen.insert(field.key).second)
          return index;
      }
      ++index;
    }
    return std::nullopt;
  }

  // " at line {l} column {c}": lines counted from 1 at each line feed,
  // columns in bytes from 1.
  static std::string place_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format(" at line {} column {}", line, offset - line_start + 1);
  }

  std::optional<Failure> failure_;
};

// Parses `text` as one document and reads it with `read` (value, reader) →
// optional failure; every failure becomes a parse error of `label`.
template <typename T, typename F>
vesk::expected<T, ModelctlParseError> read_document(std::string_view text, std::string_view label,
                                                    F read) {
  vesk::expected<JsonValue, std::string> parsed = parse_json_keeping_duplicates(text);
  if (!parsed)
    return vesk::unexpected(ModelctlParseError{std::string(label), std::move(parsed.error())});
  PlacedReader reader;
  T out;
  if (read(*parsed, reader, out))
    return vesk::unexpected(reader.error(label, text, *parsed));
  return out;
}

// ---- The three JSON outputs -----------------------------------------------

struct RawStatus {
  std::optional<std::string> engine;
  std::map<std::string, std::string> services;
  std::map<std::string, std::map<std::string, std::string>> entrypoints;
};

std::optional<std::string> read_string_value(PlacedReader& reader, const JsonValue& value,
                                             std::string& out) {
  return reader.placed(value, read_text(value, out));
}

std::optional<std::string> read_raw_status(const JsonValue& value, PlacedReader& reader,
                                           RawStatus& raw) {
  const auto string_value = [&](const JsonValue& v, std::string& out) {
    return read_string_value(reader, v, out);
  };
  const RecordField fields[] = {
      {"engine", false,
       [&](const JsonValue& v) { return reader.placed(v, read_optional_text(v, raw.engine)); }},
      {"services", false,
       [&](const JsonValue& v) -> std::optional<std::string> {
         raw.services.clear();
         return v.is_null() ? std::nullopt : reader.map(v, raw.services, string_value);
       }},
      {"entrypoints", false,
       [&](const JsonValue& v) -> std::optional<std::string> {
         raw.entrypoints.clear();
         if (v.is_null())
           return std::nullopt;
         return reader.map(v, raw.entrypoints,
                           [&](const JsonValue& entry, std::map<std::string, std::string>& out) {
                             return reader.map(entry, out, string_value);
                           });
       }},
  };
  return reader.record(value, "RawStatus", fields);
}

std::optional<std::string> read_model_option(const JsonValue& value, PlacedReader& reader,
                                             std::string& name) {
  const RecordField fields[] = {
      {"name", true, [&](const JsonValue& v) { return read_string_value(reader, v, name); }},
  };
  return reader.record(value, "RawModelOption", fields);
}

std::optional<std::string> read_engine_option(const JsonValue& value, PlacedReader& reader,
                                              EngineOption& option) {
  const RecordField fields[] = {
      {"name", true, [&](const JsonValue& v) { return read_string_value(reader, v, option.name); }},
      {"compatible", false,
       [&](const JsonValue& v) -> std::optional<std::string> {
         if (v.is_null()) {
           option.compatible = false;
           return std::nullopt;
         }
         return reader.placed(v, read_bool(v, option.compatible));
       }},
  };
  return reader.record(value, "RawEngineOption", fields);
}

// A JSON array, null reading as the empty list, each element read by
// `element` (value, out) → optional failure.
template <typename T, typename F>
std::optional<std::string> read_nullable_list(PlacedReader& reader, const JsonValue& value,
                                              std::vector<T>& out, F element) {
  out.clear();
  if (value.is_null())
    return std::nullopt;
  if (!value.is_array())
    return reader.fail(value, invalid_type(value, "a sequence"));
  std::vector<T> items;
  for (const JsonValue& item : value) {
    T read{};
    if (auto failure = element(item, read))
      return failure;
    items.push_back(std::move(read));
  }
  out = std::move(items);
  return std::nullopt;
}

// ---- "get" values -----------------------------------------------------------

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Splits off an optional sign; gives whether it was "-".
bool take_sign(std::string_view& text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
  }
  return false;
}

std::optional<std::int64_t> read_integer(std::string_view text) {
  std::string_view digits = text;
  const bool negative = take_sign(digits);
  if (digits.empty())
    return std::nullopt;
  for (char c : digits)
    if (!is_ascii_digit(c))
      return std::nullopt;
  // from_chars takes a "-" but no "+": the "+" stays cut off.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size())
    return std::nullopt;
  return value;
}

bool is_float_word(std::string_view text) {
  return equals_ignore_ascii_case(text, "inf") || equals_ignore_ascii_case(text, "infinity") ||
         equals_ignore_ascii_case(text, "nan");
}

// The number of ASCII digits at `i`, which it steps over.
std::size_t skip_digits(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && is_ascii_digit(text[i]))
    ++i;
  return i - start;
}

// Whether unsigned `text` is digits with an optional fraction and exponent,
// with a digit before or after the point. (from_chars alone would also take
// "nan(…)" and stop early on hexadecimal.)
bool is_decimal_form(std::string_view text) {
  std::size_t i = 0;
  std::size_t mantissa_digits = skip_digits(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += skip_digits(text, i);
  }
  if (mantissa_digits == 0)
    return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (skip_digits(text, i) == 0)
      return false;
  }
  return i == text.size();
}

// Whether the decimal `text` (unsigned, already of the decimal form, not
// zero) is at least 1 in magnitude: the power of ten of its first non-zero
// digit, with its exponent added (saturating), is not negative.
bool is_large(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::int64_t exponent = 0;
  if (e != text.npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = take_sign(digits);
    for (char c : digits) {
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (negative)
      exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == mantissa.npos)
    return false;
  // The power of ten of the first non-zero digit.
  const std::int64_t power = first < point ? static_cast<std::int64_t>(point - first - 1)
                                           : -static_cast<std::int64_t>(first - point);
  return power + exponent >= 0;
}

std::optional<double> read_float(std::string_view text) {
  std::string_view unsigned_text = text;
  const bool negative = take_sign(unsigned_text);
  if (!is_float_word(unsigned_text) && !is_decimal_form(unsigned_text))
    return std::nullopt;
  const std::string_view number = negative ? text : unsigned_text;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  if (end != number.data() + number.size())
    return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it does not fit: too large a
    // number is an infinity, too small a non-zero one a zero, of its sign.
    value = is_large(unsigned_text) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
  }
  if (ec != std::errc())
    return std::nullopt;
  return value;
}

std::string line_message(std::string_view what, std::size_t line) {
  return fmt::format("{} on line {}", what, line);
}

} // namespace

ServiceState ServiceState::from_report(std::string_view text) {
  ServiceState state;
  if (text == "active")
    state.kind_ = Kind::Active;
  else if (text == "inactive")
    state.kind_ = Kind::Inactive;
  else if (text == "failed")
    state.kind_ = Kind::Failed;
  else
    state.other_ = std::string(text);
  return state;
}

vesk::expected<std::vector<ServiceStatus>, ModelctlParseError>
parse_modelctl_status(std::string_view text) {
  vesk::expected<RawStatus, ModelctlParseError> raw =
      read_document<RawStatus>(text, status_label, read_raw_status);
  if (!raw)
    return vesk::unexpected(std::move(raw.error()));
  const bool has_engine = raw->engine && !trim_white_space(*raw->engine).empty();
  if (!has_engine && raw->services.empty() && raw->entrypoints.empty())
    return vesk::unexpected(ModelctlParseError{
        std::string(status_label), "missing engine, service, or entrypoint status evidence"});
  std::vector<ServiceStatus> services;
  services.reserve(raw->services.size());
  for (auto& [name, state] : raw->services)
    services.push_back(ServiceStatus{name, ServiceState::from_report(state)});
  return services;
}

vesk::expected<ModelOptions, ModelctlParseError> parse_model_options(std::string_view text) {
  return read_document<ModelOptions>(
      text, models_label, [](const JsonValue& value, PlacedReader& reader, ModelOptions& out) {
        const RecordField fields[] = {
            {"models", false,
             [&](const JsonValue& v) {
               return read_nullable_list(reader, v, out.models,
                                         [&](const JsonValue& item, std::string& name) {
                                           return read_model_option(item, reader, name);
                                         });
             }},
            {"active-model", false,
             [&](const JsonValue& v) {
               return reader.placed(v, read_optional_text(v, out.active_model));
             }},
        };
        return reader.record(value, "RawModelOptions", fields);
      });
}

vesk::expected<EngineOptions, ModelctlParseError> parse_engine_options(std::string_view text) {
  return read_document<EngineOptions>(
      text, engines_label, [](const JsonValue& value, PlacedReader& reader, EngineOptions& out) {
        const RecordField fields[] = {
            {"engines", false,
             [&](const JsonValue& v) {
               return read_nullable_list(reader, v, out.engines,
                                         [&](const JsonValue& item, EngineOption& option) {
                                           return read_engine_option(item, reader, option);
                                         });
             }},
            {"active-engine", false,
             [&](const JsonValue& v) {
               return reader.placed(v, read_optional_text(v, out.active_engine));
             }},
        };
        return reader.record(value, "RawEngineOptions", fields);
      });
}

ConfigValue read_config_value(std::string_view text) {
  if (text == "true")
    return true;
  if (text == "false")
    return false;
  if (std::optional<std::int64_t> integer = read_integer(text))
    return *integer;
  if (std::optional<double> number = read_float(text))
    return *number;
  return std::string(text);
}

vesk::expected<ModelctlConfig, ModelctlParseError> parse_modelctl_config(std::string_view text) {
  const auto refuse = [](std::string_view what, std::size_t line) {
    return vesk::unexpected(
        ModelctlParseError{std::string(config_label), line_message(what, line)});
  };
  ModelctlConfig config;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == text.npos;
    if (last)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!last && line.ends_with('\r'))
      line.remove_suffix(1);

    if (trim_white_space(line).empty() || line.front() == '#')
      continue;
    if (trim_white_space_start(line).size() != line.size())
      return refuse("nested content", number);
    const std::size_t colon = line.find(':');
    if (colon == line.npos)
      return refuse("missing ':'", number);
    const std::string_view key = trim_white_space(line.substr(0, colon));
    if (key.empty())
      return refuse("empty key", number);
    config.insert_or_assign(std::string(key),
                            read_config_value(trim_white_space(line.substr(colon + 1))));
  }
  return config;
}

BackendError backend_error_from_parse(const ModelctlParseError& error, BackendSurface surface) {
  return new_backend_error(surface, error.label + ": " + error.message, "");
}

std::string format_config_value(const std::optional<ConfigValue>& value) {
  if (!value)
    return "";
  if (const bool* b = std::get_if<bool>(&*value))
    return *b ? "true" : "false";
  if (const std::int64_t* n = std::get_if<std::int64_t>(&*value))
    return std::to_string(*n);
  if (const double* d = std::get_if<double>(&*value)) {
    if (std::isnan(*d))
      return "nan";
    if (std::isinf(*d))
      return *d < 0 ? "-inf" : "inf";
    // The longest fixed text of a double (the smallest subnormal) has 326
    // characters.
    std::array<char, 512> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), *d, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
  }
  if (const std::string* text = std::get_if<std::string>(&*value))
    return *text;
  return "";
}

std::string service_state_label(const ServiceState& state) {
  switch (state.kind()) {
  case ServiceState::Kind::Active:
    return _("Active");
  case ServiceState::Kind::Inactive:
    return _("Inactive");
  case ServiceState::Kind::Failed:
    return _("Failed");
  case ServiceState::Kind::Other:
    break;
  }
  return fmt::format("{} ({})", _("Unknown"), state.other_text());
}

std::vector<std::string> format_service_lines(const std::vector<ServiceStatus>& services) {
  std::vector<std::string> lines;
  lines.reserve(services.size());
  for (const ServiceStatus& service : services)
    lines.push_back(service.name + ": " + service_state_label(service.state));
  return lines;
}

std::string debug_repr(const ServiceState& state) {
  switch (state.kind()) {
  case ServiceState::Kind::Active:
    return "Active";
  case ServiceState::Kind::Inactive:
    return "Inactive";
  case ServiceState::Kind::Failed:
    return "Failed";
  case ServiceState::Kind::Other:
    break;
  }
  return DebugTuple("Other").field(state.other_text()).finish();
}

std::string debug_repr(const ServiceStatus& status) {
  return DebugStruct("ServiceStatus")
      .field("name", status.name)
      .field("state", DebugRaw{debug_repr(status.state)})
      .finish();
}

std::string debug_repr(const ModelOptions& options) {
  return DebugStruct("ModelOptions")
      .field("models", options.models)
      .field("active_model", options.active_model)
      .finish();
}

std::string debug_repr(const EngineOption& option) {
  return DebugStruct("EngineOption")
      .field("name", option.name)
      .field("compatible", option.compatible)
      .finish();
}

std::string debug_repr(const EngineOptions& options) {
  return DebugStruct("EngineOptions")
      .field("engines", options.engines)
      .field("active_engine", options.active_engine)
      .finish();
}

std::string debug_repr(const ConfigValue& value) {
  if (const bool* b = std::get_if<bool>(&value))
    return DebugTuple("Bool").field(*b).finish();
  if (const std::int64_t* n = std::get_if<std::int64_t>(&value))
    return DebugTuple("Integer").field(*n).finish();
  if (std::holds_alternative<double>(value))
    return "Float(" + format_config_value(value) + ")";
  if (const std::string* text = std::get_if<std::string>(&value))
    return DebugTuple("Text").field(*text).finish();
  return "Unset";
}

std::string debug_repr(const ModelctlParseError& error) {
  return DebugStruct("ModelctlParseError")
      .field("label", error.label)
      .field("message", error.message)
      .finish();
}

} // namespace vesk
