// One key of the dictation settings schema as the interface needs it.
#pragma once

#include "platform-core/expected.hpp"
#include "settings/setting_value.hpp"
#include "settings/validation_error.hpp"

#include <compare>
#include <optional>
#include <string>

namespace vesk {

// Key text with at least one character that is not Unicode white space;
// the text itself is kept untrimmed.
class SettingKey {
public:
  // Fails with { field "key", message "settings key is empty" } on blank text.
  static vesk::expected<SettingKey, ValidationError> parse(std::string text);
  // A key named by the schema itself; blank text is a broken invariant and
  // aborts with "schema keys are non-empty".
  static SettingKey from_schema(std::string text);

  const std::string& str() const { return text_; }

  bool operator==(const SettingKey&) const = default;
  auto operator<=>(const SettingKey&) const = default;

private:
  explicit SettingKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct SettingDescriptor {
  SettingKey key;
  // The schema's summary and description, translated; none when absent.
  std::optional<std::string> summary;
  std::optional<std::string> description;
  // The schema default and the stored value, converted with this key's range.
  SettingValue default_value;
  SettingValue current;
  SettingRange range;
  bool writable = false;

  bool operator==(const SettingDescriptor&) const = default;
};

} // namespace vesk
