// The four model families and the provider package that carries each.
#pragma once

#include <optional>
#include <string_view>

namespace vesk {

// In the order in which families are listed wherever the interface lists them.
enum class ModelFamily { Parakeet, Whisper, FunAsr, IndicConformer };

// The family whose provider package is exactly `package` (case-sensitive),
// or none for every other package. Pure; any thread.
std::optional<ModelFamily> model_family_of_package(std::string_view package);

// The provider package of `family`, such as "vesk-whisper". Pure; any thread.
std::string_view family_package_name(ModelFamily family);

} // namespace vesk
