// Setting values and ranges: construction and the value's debug form.
#include "settings/setting_value.hpp"

#include "platform-core/debug_format.hpp"

namespace vesk {

// Builds setting values and ranges as variants whose alternative index is their kind. The
// factories here set the index by number, kind() casts it back to the enum and the if_ accessors
// read by the same number, so the enum, Storage and these indices must keep one order.
SettingValue SettingValue::choice(std::string nick) {
  return SettingValue(Storage(std::in_place_index<0>, std::move(nick)));
}

SettingValue SettingValue::text(std::string text) {
  // Shares its payload type with choice, so only the index tells them apart: text("fast") and
  // choice("fast") are unequal.
  return SettingValue(Storage(std::in_place_index<1>, std::move(text)));
}

SettingValue SettingValue::integer(std::int64_t number) {
  return SettingValue(Storage(std::in_place_index<2>, number));
}

SettingValue SettingValue::boolean(bool value) {
  return SettingValue(Storage(std::in_place_index<3>, value));
}

SettingValue SettingValue::list(std::vector<std::string> items) {
  return SettingValue(Storage(std::in_place_index<4>, Items(std::move(items))));
}

std::string debug_repr(const SettingValue& value) {
  switch (value.kind()) {
  case SettingValue::Kind::Choice:
    return DebugTuple("Choice").field(*value.if_choice()).finish();
  case SettingValue::Kind::Text:
    return DebugTuple("Text").field(*value.if_text()).finish();
  case SettingValue::Kind::Integer:
    return DebugTuple("Integer").field(*value.if_integer()).finish();
  case SettingValue::Kind::Boolean:
    return DebugTuple("Boolean").field(*value.if_boolean()).finish();
  case SettingValue::Kind::List:
    return DebugTuple("List").field(*value.if_list()).finish();
  }
  // No enumerator gets here, as each has a case that returns; this gives the path after the switch
  // a value.
  return {};
}

SettingRange SettingRange::range(SettingValue min, SettingValue max) {
  // Takes ends of any kind; integer_bounds in the row plan uses them only when both are integers.
  return SettingRange(Storage(std::in_place_index<0>, Bounds{std::move(min), std::move(max)}));
}

SettingRange SettingRange::choices(std::vector<std::string> nicks) {
  return SettingRange(Storage(std::in_place_index<1>, std::move(nicks)));
}

SettingRange SettingRange::any() {
  return SettingRange(Storage(std::in_place_index<2>));
}

} // namespace vesk
