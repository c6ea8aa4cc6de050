// A SAX pass over a JSON list of records: duplicate keys and trailing text are refused.
#include "plans/json_record_reader.hpp"

#include "platform-core/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace vesk {
namespace {

using json = nlohmann::json;

// Follows the events of nlohmann's parser. Every handler returns false to
// stop the parse at the first fault, which it records in `error`.
class RecordListHandler {
public:
  // Both arguments are borrowed and must outlive the handler. The position of a field in `fields`
  // is also its position in each JsonRecord.
  RecordListHandler(std::span<const JsonField> fields, std::string_view record_name)
      : fields_(fields), record_name_(record_name) {}

  std::vector<JsonRecord> records;
  std::string error;
  // True only once the top-level array has closed.
  bool finished() const { return where_ == Where::Done; }

  bool null() { return scalar(Scalar::Null, 0); }
  bool boolean(bool) { return scalar(Scalar::Other, 0); }
  bool number_integer(json::number_integer_t v) { return integer(v); }
  // The parser reports non-negative integers here. The upper bound is tested before the cast,
  // since a value above the signed 64-bit range would turn negative: 2147483647 passes, 2147483648
  // becomes Other.
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int32_t>::max()))
      return scalar(Scalar::Other, 0);
    return integer(static_cast<json::number_integer_t>(v));
  }
  // Numbers written with a fraction or an exponent arrive here, so 1.0 is refused for an integer
  // field although its value is whole.
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar(Scalar::Other, 0);
  }
  // JSON text never produces this event, but the parser's SAX interface requires the handler.
  bool binary(json::binary_t&) { return scalar(Scalar::Other, 0); }

  // A string is taken as a field's value or as a list element. Elsewhere scalar() decides whether
  // it is skipped or is a fault.
  bool string(json::string_t& value) {
    if (where_ == Where::Field && fields_[field_].kind == JsonFieldKind::Text) {
      current_[field_].present = true;
      current_[field_].text = std::move(value);
      where_ = Where::Record;
      return true;
    }
    if (where_ == Where::FieldList) {
      current_[field_].list.push_back(std::move(value));
      return true;
    }
    return scalar(Scalar::Other, 0);
  }

  bool start_object(std::size_t) {
    switch (where_) {
    case Where::List:
      ++index_;
      // One empty value for each field, so that absent keys keep present == false. It also refills
      // `current_` after end_object() moved it away.
      current_.assign(fields_.size(), JsonFieldValue{});
      keys_.clear();
      where_ = Where::Record;
      return true;
    case Where::Skip:
      // Inside a skipped value only the nesting depth is tracked, so its contents can have any
      // shape.
      ++skip_depth_;
      return true;
    case Where::Field:
    case Where::FieldList:
      return wrong_type();
    case Where::Start:
    case Where::Record:
    case Where::Done:
      return wrong_shape();
    }
    return wrong_shape();
  }

  bool key(json::string_t& key) {
    // Keys inside a skipped value belong to that value, not to the record, and are not checked for
    // duplicates.
    if (where_ == Where::Skip)
      return true;
    // Inserted before the lookup, so an unknown key that occurs twice in one record is refused as
    // well.
    if (!keys_.insert(key).second)
      return fail(
          fmt::format("{} {} has the key {} twice", record_name_, index_, quote_literal(key)));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) {
        field_ = i;
        where_ = Where::Field;
        return true;
      }
    }
    where_ = Where::Skip;
    // Depth 0 means that the skipped value has not begun. A scalar then ends the skip at once,
    // while an array or object raises the depth and ends it when its own bracket closes.
    skip_depth_ = 0;
    return true;
  }

  bool end_object() {
    if (where_ == Where::Skip)
      return leave_skipped();
    // A required key whose value was null counts as present. With several keys missing, the error
    // names the first in the order of `fields`.
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].required && !current_[i].present)
        return fail(fmt::format("{} {} has no key {}", record_name_, index_,
                                quote_literal(fields_[i].key)));
    records.push_back(std::move(current_));
    where_ = Where::List;
    return true;
  }

  bool start_array(std::size_t) {
    switch (where_) {
    case Where::Start:
      where_ = Where::List;
      return true;
    case Where::Field:
      if (fields_[field_].kind != JsonFieldKind::TextList)
        return wrong_type();
      // Set when the array opens, so an empty list still counts as present.
      current_[field_].present = true;
      where_ = Where::FieldList;
      return true;
    case Where::FieldList:
      return wrong_type();
    case Where::Skip:
      ++skip_depth_;
      return true;
    case Where::List:
    case Where::Record:
    case Where::Done:
      return wrong_shape();
    }
    return wrong_shape();
  }

  bool end_array() {
    switch (where_) {
    case Where::List:
      where_ = Where::Done;
      return true;
    case Where::FieldList:
      where_ = Where::Record;
      return true;
    case Where::Skip:
      return leave_skipped();
    case Where::Start:
    case Where::Record:
    case Where::Field:
    case Where::Done:
      return wrong_shape();
    }
    return wrong_shape();
  }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& e) {
    return fail(json_parse_error_text(e.what(), last_token));
  }

private:
  // Where the parse stands: Start before the outer array, List between records, Record between
  // keys, Field after a known key, FieldList inside its string array, Skip inside an unknown key's
  // value, Done after the outer array.
  enum class Where { Start, List, Record, Field, FieldList, Skip, Done };
  // Other covers whatever an integer field refuses: strings, booleans, fractions and integers
  // outside 32 bits.
  enum class Scalar { Null, Integer, Other };

  bool integer(json::number_integer_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      return scalar(Scalar::Other, 0);
    return scalar(Scalar::Integer, static_cast<std::int32_t>(v));
  }

  // The common end of the scalar handlers; `number` counts only when `kind` is Integer.
  bool scalar(Scalar kind, std::int32_t number) {
    switch (where_) {
    case Where::Skip:
      // At depth 0 the scalar is the unknown key's whole value; deeper down it is just an element,
      // and the skip goes on.
      if (skip_depth_ == 0)
        where_ = Where::Record;
      return true;
    case Where::Field:
      if (fields_[field_].kind != JsonFieldKind::OptionalInt32 || kind == Scalar::Other)
        return wrong_type();
      current_[field_].present = true;
      // Null leaves `number` empty but `present` set, which tells an explicit null from a missing
      // key.
      if (kind == Scalar::Integer)
        current_[field_].number = number;
      where_ = Where::Record;
      return true;
    case Where::FieldList:
      return wrong_type();
    case Where::Start:
    case Where::List:
    case Where::Record:
    case Where::Done:
      return wrong_shape();
    }
    return wrong_shape();
  }

  bool leave_skipped() {
    // Only the bracket that closes the unknown key's own value brings the depth to 0. For {"x":
    // [[1]]} it goes 1, 2, 1, 0, and the record resumes at the last step.
    if (--skip_depth_ == 0)
      where_ = Where::Record;
    return true;
  }

  bool wrong_shape() {
    if (where_ == Where::Start)
      return fail(fmt::format("expected a list of {}s", record_name_));
    // `index_` counts the records begun so far, so the offending element is the next one: in [{},
    // 5] it is 1 and the message names number 2.
    return fail(fmt::format("{} {} is not an object", record_name_, index_ + 1));
  }

  bool wrong_type() {
    // Indexed by JsonFieldKind, so the texts must stay in the order of its enumerators.
    static constexpr std::string_view expected_texts[] = {
        "a string", "an array of strings", "null or an integer in the signed 32-bit range"};
    const JsonField& wanted = fields_[field_];
    return fail(fmt::format("{} of {} {} must be {}", quote_literal(wanted.key), record_name_,
                            index_, expected_texts[static_cast<int>(wanted.kind)]));
  }

  // Returns false so that a handler can record the fault and stop the parse in one statement.
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  std::span<const JsonField> fields_;
  std::string_view record_name_;
  Where where_ = Where::Start;
  std::size_t index_ = 0; // 1-based number of the record being read
  std::size_t field_ = 0;
  std::size_t skip_depth_ = 0;
  JsonRecord current_;
  // The keys seen in the current record, known and unknown; cleared when the next record begins.
  std::set<std::string> keys_;
};

// The offset just past the first value of `text`, which the parser has
// already found to be a well-formed array: brackets are counted outside strings.
std::size_t end_of_array(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string and a bracket after
      // it is not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

bool is_json_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string json_exception_text(std::string_view what) {
  // what() reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...";
  // the bracketed identifier means nothing to a reader of the message.
  if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos)
    what.remove_prefix(end + 2);
  return check_utf8(what) ? utf8_lossy(what) : std::string(what);
}

std::string json_parse_error_text(std::string_view what, std::string_view last_token) {
  std::string text(what);
  // The quote is searched for as raw bytes, so it must be replaced before json_exception_text()
  // repairs the text; afterwards invalid bytes would no longer match.
  const std::string quoted = "last read: '" + std::string(last_token) + "'";
  if (const std::size_t at = text.find(quoted); at != std::string::npos)
    text.replace(at, quoted.size(), "last read: '" + utf8_cut(last_token) + "'");
  return json_exception_text(text);
}

vesk::expected<std::vector<JsonRecord>, std::string>
read_json_records(std::string_view text, std::span<const JsonField> fields,
                  std::string_view record_name) {
  RecordListHandler handler(fields, record_name);
  // Not strict: the parse stops after the first value, so that text after
  // it gets an error of its own instead of the parser's "expected end of input".
  const bool ok =
      json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json,
                      /*strict=*/false);
  if (!ok || !handler.finished())
    return vesk::unexpected(handler.error.empty() ? std::string("unreadable JSON") : handler.error);

  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = end_of_array(text); i < text.size(); ++i) {
    if (!is_json_white_space(text[i])) {
      for (std::size_t k = 0; k < i; ++k)
        if (text[k] == '\n') {
          ++line;
          line_start = k + 1;
        }
      return vesk::unexpected(
          fmt::format("trailing characters at line {} column {}", line, i - line_start + 1));
    }
  }
  return std::move(handler.records);
}

} // namespace vesk
