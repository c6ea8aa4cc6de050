// GoogleTest prints the records of the model views in their debug form.
#pragma once

#include "plans/model_family.hpp"
#include "backends/provider_slot.hpp"
#include "model_views/failure_reports.hpp"
#include "model_views/model_offers.hpp"

#include <ostream>

namespace vesk {

// Defines the PrintTo overload that GoogleTest finds by argument-dependent lookup, so it has to
// stand in the namespace of the type it prints. Inline lets several test sources include this
// header without duplicate definitions.
#define VESK_PRINT_AS_DEBUG_REPR(Type)                                                             \
  inline void PrintTo(const Type& value, std::ostream* out) {                                      \
    *out << debug_repr(value);                                                                     \
  }

// Each type named here needs a debug_repr overload visible at this point; SettingChangeReport is
// written out by hand below.
VESK_PRINT_AS_DEBUG_REPR(InstallOfferState)
VESK_PRINT_AS_DEBUG_REPR(InstallState)
VESK_PRINT_AS_DEBUG_REPR(ModelFamily)
VESK_PRINT_AS_DEBUG_REPR(ModelRecommendation)
VESK_PRINT_AS_DEBUG_REPR(ProviderSlot)

#undef VESK_PRINT_AS_DEBUG_REPR

inline void PrintTo(const SettingChangeReport& report, std::ostream* out) {
  *out << "{" << quote_literal(report.summary) << ", " << quote_literal(report.details) << ", "
       << (report.failed ? "failed" : "not failed") << "}";
}

} // namespace vesk
