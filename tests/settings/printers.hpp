// How failing assertions print setting values, events and store errors.
#pragma once

#include "settings/settings_model.hpp"

#include <ostream>

namespace vesk {

// Supplies the text GoogleTest prints for these types. Argument-dependent lookup finds each
// overload, so they must stay in namespace vesk.
inline void PrintTo(const SettingValue& value, std::ostream* out) {
  *out << debug_repr(value);
}

inline void PrintTo(const SettingsStoreError& error, std::ostream* out) {
  *out << "SettingsStoreError(" << error.message() << ")";
}

inline void PrintTo(const SettingWriteEvent& event, std::ostream* out) {
  // A null get_if sends control to the else branch, where std::get throws std::bad_variant_access
  // unless the event holds a SettingFailedEvent.
  if (const auto* value = std::get_if<SettingValueEvent>(&event))
    *out << "Value { " << value->key << ", " << debug_repr(value->value)
         << (value->pending ? ", pending }" : " }");
  else
    *out << "Failed { " << std::get<SettingFailedEvent>(event).key << ", "
         << std::get<SettingFailedEvent>(event).message() << " }";
}

} // namespace vesk
