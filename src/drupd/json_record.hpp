// Reading JSON records the way drupd's answers are read: keys matched
// exactly, unknown keys skipped, a known key given twice refused, every field
// typed, and failure texts such as "missing field `summary`".
#pragma once

#include "platform-core/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A parsed JSON value. Objects are vectors of key/value pairs in document
// order; values from `parse_json_keeping_duplicates` keep a key that occurs
// twice as two pairs (`find` and `operator[]` see the first of them).
using JsonValue = nlohmann::ordered_json;

// Parses one JSON document, keeping duplicate keys. Nesting deeper than 128
// arrays or objects is refused ("recursion limit exceeded"), so that nothing
// that walks the value recursively can run out of stack. Never throws.
vesk::expected<JsonValue, std::string> parse_json_keeping_duplicates(std::string_view text);

// A copy in which each object holds every key once, with the value of its
// last occurrence (how a plain map reads a repeated key).
JsonValue last_wins(const JsonValue& value);

// The value of the last occurrence of `key` when `value` is an object.
const JsonValue* find_last(const JsonValue& value, std::string_view key);

// How failure texts name a value: `string "x"`, "integer `5`", "floating
// point `1.5`", "boolean `true`", "null", "sequence" or "map".
std::string describe_json_value(const JsonValue& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const JsonValue& found, std::string_view expected);

// One field of a record: its key, whether the record is refused without it,
// and the reader that stores its value (or gives the failure text). A field
// that is absent keeps whatever its destination held before.
struct RecordField {
  std::string_view key;
  bool required = false;
  std::function<std::optional<std::string>(const JsonValue&)> read;
};

// Whether an array of the fields in their listed order stands for the object.
enum class RecordForm { Object, ObjectOrSequence };

// Reads `value` as the record `name` ("struct {name}" in type failures):
// fields are read in document order, the first failure ends the reading.
// Gives the failure text, or nothing when the record was read.
std::optional<std::string> read_record(const JsonValue& value, std::string_view name,
                                       std::span<const RecordField> fields, RecordForm form);

// Field readers: each stores into `out` or gives the failure text.
std::optional<std::string> read_text(const JsonValue& value, std::string& out);
// null reads as none.
std::optional<std::string> read_optional_text(const JsonValue& value,
                                              std::optional<std::string>& out);
std::optional<std::string> read_bool(const JsonValue& value, bool& out);
std::optional<std::string> read_u64(const JsonValue& value, std::uint64_t& out);
// null reads as none.
std::optional<std::string> read_optional_u16(const JsonValue& value,
                                             std::optional<std::uint16_t>& out);

// Reads a JSON array, each element with `element`, into `out`.
template <typename T, typename F>
std::optional<std::string> read_list(const JsonValue& value, std::vector<T>& out, F element) {
  if (!value.is_array())
    return invalid_type(value, "a sequence");
  std::vector<T> items;
  items.reserve(value.size());
  for (const JsonValue& item : value) {
    vesk::expected<T, std::string> read = element(item);
    if (!read)
      return std::move(read.error());
    items.push_back(std::move(*read));
  }
  out = std::move(items);
  return std::nullopt;
}

} // namespace vesk
