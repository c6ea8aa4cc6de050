// One model provider slot: the package that offers it, the slot's name and,
// when known, the package's model control command.
#pragma once

#include "platform-core/debug_format.hpp"

#include <compare>
#include <optional>
#include <string>

namespace vesk {

// Slots read from drupd's connections never carry an `app`; only a copy
// taken from a provider's inspection does. Equality and order take all three
// fields into account: by package, then slot (byte-wise, a proper prefix
// first), then app (absent before present).
struct ProviderSlot {
  std::string package;
  std::string slot;
  std::optional<std::string> app;

  bool operator==(const ProviderSlot&) const = default;
  std::strong_ordering operator<=>(const ProviderSlot&) const = default;
};

// `ProviderSlot { package: "vesk-whisper", slot: "backend", app: None }`.
inline std::string debug_repr(const ProviderSlot& slot) {
  return DebugStruct("ProviderSlot")
      .field("package", slot.package)
      .field("slot", slot.slot)
      .field("app", slot.app)
      .finish();
}

} // namespace vesk
