// Setting keys: the non-blank check.
#include "settings/setting_descriptor.hpp"

#include "platform-core/text.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk {
namespace {

bool is_blank(const std::string& text) {
  // Invalid UTF-8 cannot come from a schema; it is never blank.
  return !check_utf8(text) && trim_white_space(text).empty();
}

} // namespace

vesk::expected<SettingKey, ValidationError> SettingKey::parse(std::string text) {
  if (is_blank(text))
    return vesk::unexpected(ValidationError{"key", "settings key is empty"});
  return SettingKey(std::move(text));
}

SettingKey SettingKey::from_schema(std::string text) {
  if (is_blank(text)) {
    std::fputs("schema keys are non-empty\n", stderr);
    std::abort();
  }
  return SettingKey(std::move(text));
}

} // namespace vesk
