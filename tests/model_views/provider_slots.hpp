// The providers the model views' tests list: each on its package's
// "provider" slot, with no modelctl app read yet.
#pragma once

#include "backends/provider_slot.hpp"

#include <optional>

namespace vesk::test {

inline ProviderSlot slot_of(const char* package, const char* slot = "provider") {
  return ProviderSlot{package, slot, std::nullopt};
}

inline const ProviderSlot parakeet_slot = slot_of("vesk-parakeet");
inline const ProviderSlot whisper_slot = slot_of("vesk-whisper");
inline const ProviderSlot fun_asr_slot = slot_of("vesk-funasr");
inline const ProviderSlot indic_slot = slot_of("vesk-indicconformer");

} // namespace vesk::test
