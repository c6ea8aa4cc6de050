// The debug form of a provider inspection.
#include "backends/backend_port.hpp"

#include "platform-core/debug_format.hpp"

namespace vesk {

// Prints the fields in declaration order and leaves the form of absent reads, and of the error
// map, to the debug formatter.
std::string debug_repr(const ProviderInspection& inspection) {
  return DebugStruct("ProviderInspection")
      .field("provider", inspection.provider)
      .field("status", inspection.status)
      .field("models", inspection.models)
      .field("engines", inspection.engines)
      .field("config", inspection.config)
      .field("errors", inspection.errors)
      .finish();
}

} // namespace vesk
