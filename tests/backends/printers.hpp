// GoogleTest prints the records of the model backends in their debug form.
#pragma once

#include "backends/backend_connections.hpp"
#include "backends/backend_controller.hpp"
#include "backends/backend_port.hpp"
#include "backends/backend_switch.hpp"
#include "backends/known_model_settings.hpp"
#include "backends/language_texts.hpp"
#include "plans/model_family.hpp"
#include "backends/model_setting_apply.hpp"
#include "backends/modelctl_outputs.hpp"

#include <ostream>

namespace vesk {

// GoogleTest finds PrintTo through the namespace of the value's type, so these functions must
// stand in vesk; without one it may fall back to a dump of raw bytes. They are inline because
// several test files may include this header, and each would otherwise bring its own definition to
// the link.
#define VESK_PRINT_AS_DEBUG_REPR(Type)                                                             \
  inline void PrintTo(const Type& value, std::ostream* out) {                                      \
    *out << debug_repr(value);                                                                     \
  }

// Each line expands to a whole function, so none ends in a semicolon. A type added here needs a
// debug_repr overload that the includes above make visible, and its name belongs in the list only
// once.
VESK_PRINT_AS_DEBUG_REPR(ActiveConnection)
VESK_PRINT_AS_DEBUG_REPR(BackendChange)
VESK_PRINT_AS_DEBUG_REPR(BackendConnections)
VESK_PRINT_AS_DEBUG_REPR(BackendError)
VESK_PRINT_AS_DEBUG_REPR(BackendSwitchOutcome)
VESK_PRINT_AS_DEBUG_REPR(ConnectionMark)
VESK_PRINT_AS_DEBUG_REPR(ConfigValue)
VESK_PRINT_AS_DEBUG_REPR(EngineOptions)
VESK_PRINT_AS_DEBUG_REPR(LanguageList)
VESK_PRINT_AS_DEBUG_REPR(LanguageList::Entry)
VESK_PRINT_AS_DEBUG_REPR(LanguageSpan)
VESK_PRINT_AS_DEBUG_REPR(LanguageText)
VESK_PRINT_AS_DEBUG_REPR(ModelFamily)
VESK_PRINT_AS_DEBUG_REPR(ModelFamilyDisplay)
VESK_PRINT_AS_DEBUG_REPR(ModelOptions)
VESK_PRINT_AS_DEBUG_REPR(ModelSettingOutcome)
VESK_PRINT_AS_DEBUG_REPR(ModelSettingInfo)
VESK_PRINT_AS_DEBUG_REPR(ModelSettingKind)
VESK_PRINT_AS_DEBUG_REPR(ModelSettingRow)
VESK_PRINT_AS_DEBUG_REPR(ProviderInspection)
VESK_PRINT_AS_DEBUG_REPR(ProviderSlot)
VESK_PRINT_AS_DEBUG_REPR(ServiceStatus)
VESK_PRINT_AS_DEBUG_REPR(SettingMismatch)

#undef VESK_PRINT_AS_DEBUG_REPR

} // namespace vesk
