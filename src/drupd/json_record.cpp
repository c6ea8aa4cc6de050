// A JSON reader that keeps duplicate keys, and the typed record reader.
#include "drupd/json_record.hpp"

#include "plans/json_record_reader.hpp"
#include "platform-core/text.hpp"

#include <fmt/format.h>

#include <limits>

namespace vesk {
namespace {

// Parses JSON into a tree that keeps repeated keys, then checks such trees against lists of typed
// fields. The parser drives KeepingDuplicates event by event, and its finished root goes to the
// caller, who can search it with find_last, collapse it with last_wins or hand it to read_record.
// The field readers at the end share one convention: an empty optional means success, and a text
// is the failure, which read_record passes on unchanged. Because duplicates survive parsing,
// read_record can refuse them by name.
constexpr std::size_t max_depth = 128;

// Builds a JsonValue from parser events, appending object members instead of
// replacing an earlier one of the same key.
class KeepingDuplicates {
public:
  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  bool null() { return add(JsonValue(nullptr)) != nullptr; }
  bool boolean(bool b) { return add(JsonValue(b)) != nullptr; }
  bool number_integer(number_integer_t n) { return add(JsonValue(n)) != nullptr; }
  bool number_unsigned(number_unsigned_t n) { return add(JsonValue(n)) != nullptr; }
  bool number_float(number_float_t n, const string_t&) { return add(JsonValue(n)) != nullptr; }
  bool string(string_t& s) { return add(JsonValue(std::move(s))) != nullptr; }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(JsonValue::object()); }
  // The key waits in key_ until the next value event, where add() moves it into the member it
  // creates.
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    // Closing only forgets the pointer; the container already sits in its parent or in root.
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& e) {
    return fail(json_parse_error_text(e.what(), last_token));
  }

  JsonValue root;
  std::optional<std::string> error;

private:
  // The returned false travels back through the event method and makes the parser stop, so the
  // text stored here is the one reported.
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  bool open(JsonValue container) {
    // Checked before the container is placed: with 128 open, the 129th is refused, while any
    // number of siblings at a permitted depth is accepted.
    if (open_.size() >= max_depth)
      return fail("recursion limit exceeded");
    // The container is placed first and its address taken afterwards, since children must go into
    // the stored object and not into the local one that was moved from.
    JsonValue* placed = add(std::move(container));
    if (!placed)
      return false;
    open_.push_back(placed);
    return true;
  }

  // Places `value` in the innermost open container (or as the root). The
  // pointers of open containers stay valid: only the innermost one grows.
  JsonValue* add(JsonValue value) {
    // Nothing is open only for the document's outermost value, which may also be a bare scalar.
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    JsonValue* parent = open_.back();
    if (parent->is_array()) {
      parent->get_ref<JsonValue::array_t&>().push_back(std::move(value));
      return &parent->get_ref<JsonValue::array_t&>().back();
    }
    // The ordered map is a vector of pairs; appending to it directly keeps a
    // repeated key as its own member.
    JsonValue::object_t::Container& members = parent->get_ref<JsonValue::object_t&>();
    // For {"a":1,"a":2} this leaves two members named "a", in document order.
    members.emplace_back(std::move(key_), std::move(value));
    // A moved-from string has an unspecified value, so it is cleared to a known state.
    key_.clear();
    return &members.back().second;
  }

  std::vector<JsonValue*> open_;
  std::string key_;
};

// Keeps a floating point number recognisable in failure texts: a dump with neither point nor
// exponent gets ".0" and so can't pass for an integer. NaN and infinity are dumped as "null",
// which is left as it is.
std::string float_text(double d) {
  std::string text = JsonValue(d).dump();
  if (text.find_first_of(".eE") == std::string::npos && text != "null")
    text += ".0";
  return text;
}

} // namespace

vesk::expected<JsonValue, std::string> parse_json_keeping_duplicates(std::string_view text) {
  KeepingDuplicates builder;
  try {
    const bool ok = JsonValue::sax_parse(text.begin(), text.end(), &builder);
    if (!ok)
      return vesk::unexpected(builder.error.value_or("invalid JSON"));
  } catch (const nlohmann::json::exception& e) {
    return vesk::unexpected(json_exception_text(e.what()));
  }
  // A member is not moved implicitly on return; without std::move the whole tree would be copied.
  return std::move(builder.root);
}

// Rebuilds the tree recursively. Assigning through out[key] overwrites an earlier member in place,
// so a repeated key keeps its first position with its last value: {"a":1,"b":2,"a":3} becomes
// {"a":3,"b":2}.
JsonValue last_wins(const JsonValue& value) {
  if (value.is_object()) {
    JsonValue out = JsonValue::object();
    for (const auto& [key, member] : value.items())
      out[key] = last_wins(member);
    return out;
  }
  if (value.is_array()) {
    JsonValue out = JsonValue::array();
    for (const JsonValue& item : value)
      out.push_back(last_wins(item));
    return out;
  }
  return value;
}

// Scans to the end without stopping at a match, which is what makes the last one win. The result
// points into `value` and holds only while that stays alive and unchanged; it is null for a
// non-object or an absent key.
const JsonValue* find_last(const JsonValue& value, std::string_view key) {
  if (!value.is_object())
    return nullptr;
  const JsonValue* found = nullptr;
  for (const auto& member : value.get_ref<const JsonValue::object_t&>()) {
    if (member.first == key)
      found = &member.second;
  }
  return found;
}

std::string describe_json_value(const JsonValue& value) {
  switch (value.type()) {
  case JsonValue::value_t::null:
    return "null";
  case JsonValue::value_t::boolean:
    return fmt::format("boolean `{}`", value.get<bool>());
  case JsonValue::value_t::number_integer:
    return fmt::format("integer `{}`", value.get<std::int64_t>());
  case JsonValue::value_t::number_unsigned:
    return fmt::format("integer `{}`", value.get<std::uint64_t>());
  case JsonValue::value_t::number_float:
    return fmt::format("floating point `{}`", float_text(value.get<double>()));
  case JsonValue::value_t::string:
    return "string " + quote_literal(value.get_ref<const std::string&>());
  case JsonValue::value_t::array:
    return "sequence";
  case JsonValue::value_t::object:
    return "map";
  case JsonValue::value_t::binary:
  case JsonValue::value_t::discarded:
    break;
  }
  return "value";
}

std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

// Fields are stored as they are read, so after a failure the destinations read earlier already
// hold new values; a caller should discard them.
std::optional<std::string> read_record(const JsonValue& value, std::string_view name,
                                       std::span<const RecordField> fields, RecordForm form) {
  const std::string expectation = fmt::format("struct {}", name);
  if (value.is_array() && form == RecordForm::ObjectOrSequence) {
    const std::size_t given = value.size();
    const auto length_error = [&] {
      return fmt::format("invalid length {}, expected struct {} with {} elements", given, name,
                         fields.size());
    };
    // Elements match fields by position. With two required fields and a third optional one, two
    // elements are enough, one is a length error, and four fail only after the first three were
    // read.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= given) {
        if (fields[i].required)
          return length_error();
        // Goes on instead of stopping, because a required field may still follow the absent
        // optional one.
        continue;
      }
      if (auto failure = fields[i].read(value[i]))
        return failure;
    }
    if (given > fields.size())
      return length_error();
    return std::nullopt;
  }
  if (!value.is_object())
    return invalid_type(value, expectation);

  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key)
        continue;
      // Tested before the reader runs, so a second occurrence never overwrites the stored value.
      if (seen[i])
        return fmt::format("duplicate field `{}`", key);
      seen[i] = true;
      if (auto failure = fields[i].read(member))
        return failure;
      break;
    }
  }
  // Absence can be known only after all members were seen, so a wrong type in the document is
  // reported before a missing field. Missing ones are reported in the order of `fields`.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      return fmt::format("missing field `{}`", fields[i].key);
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const JsonValue& value, std::string& out) {
  if (!value.is_string())
    return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<std::string> read_optional_text(const JsonValue& value,
                                              std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (auto failure = read_text(value, text))
    return failure;
  out = std::move(text);
  return std::nullopt;
}

std::optional<std::string> read_bool(const JsonValue& value, bool& out) {
  if (!value.is_boolean())
    return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

namespace {
// An unsigned integer of at most `max`, or the failure text naming `type`.
std::optional<std::string> read_unsigned(const JsonValue& value, std::uint64_t max,
                                         std::string_view type, std::uint64_t& out) {
  // Parsed non-negative integers are stored unsigned; values built in code
  // may be signed whatever their sign.
  const bool negative =
      value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  // True for signed and unsigned storage alike, but not for 5.0. The parser stores integers too
  // large for 64 bits as floating point, so they are refused here as a wrong type.
  if (!value.is_number_integer())
    return invalid_type(value, type);
  if (negative)
    return fmt::format("invalid value: {}, expected {}", describe_json_value(value), type);
  const std::uint64_t n = value.is_number_unsigned()
                              ? value.get<std::uint64_t>()
                              : static_cast<std::uint64_t>(value.get<std::int64_t>());
  // With the u16 limit of 65535, 70000 gives "invalid value: integer `70000`, expected u16". For
  // u64 the limit is the type's own maximum and this never applies.
  if (n > max)
    return fmt::format("invalid value: {}, expected {}", describe_json_value(value), type);
  out = n;
  return std::nullopt;
}
} // namespace

std::optional<std::string> read_u64(const JsonValue& value, std::uint64_t& out) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

std::optional<std::string> read_optional_u16(const JsonValue& value,
                                             std::optional<std::uint16_t>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  // Read at full width so that the range check comes before the narrowing; on failure `out` keeps
  // its former value.
  std::uint64_t n = 0;
  if (auto failure = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16", n))
    return failure;
  out = static_cast<std::uint16_t>(n);
  return std::nullopt;
}

} // namespace vesk
