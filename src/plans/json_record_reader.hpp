// Strict reading of a JSON list of flat records, the form of privileged plans and their results.
#pragma once

#include "platform-core/expected.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class JsonFieldKind {
  Text,          // a JSON string
  TextList,      // a JSON array of strings
  OptionalInt32, // null or an integer in the signed 32-bit range
};

struct JsonField {
  std::string_view key;
  JsonFieldKind kind;
  bool required;
};

// One field as read; `present` is false when the key did not occur.
struct JsonFieldValue {
  bool present = false;
  std::string text;
  std::vector<std::string> list;
  std::optional<std::int32_t> number;
};

// The fields of one record, in the order of the fields it was read with.
using JsonRecord = std::vector<JsonFieldValue>;

// Reads `text` as one JSON array of objects with the given fields. Keys may
// come in any order and unknown keys (with values of any shape) are skipped;
// a key that occurs twice in a record, a missing required key, a value of the
// wrong type, a top-level value that is no array, and any text after the
// array other than space, tab, line feed and carriage return make the text
// unreadable. `record_name` ("operation") names a record in the error, which
// describes the first fault. Pure; any thread; nesting depth costs no stack.
vesk::expected<std::vector<JsonRecord>, std::string>
read_json_records(std::string_view text, std::span<const JsonField> fields,
                  std::string_view record_name);

// nlohmann's exception text without its leading "[json.exception.NAME.ID] ",
// as valid UTF-8 (any invalid sequence becomes U+FFFD). Pure.
std::string json_exception_text(std::string_view what);

// The text of a parse failure that nlohmann reported with `last_token`, the
// bytes it read last, which its message quotes as they were ("last read:
// '…'"). Its lexer stops on the first byte it cannot take, even inside a
// character (a bare 日 outside a string), so the quote is cut back to its
// last whole character and any other invalid sequence in it becomes U+FFFD:
// the message is valid UTF-8 whatever the input. Pure.
std::string json_parse_error_text(std::string_view what, std::string_view last_token);

} // namespace vesk
