// Model families by their provider package names.
#include "backends/model_family.hpp"

#include <array>
#include <utility>

namespace vesk {
namespace {

// Maps families to package names and back through one table; its rows must follow the enumerators'
// order, because one direction searches by name and the other indexes by enum value.
constexpr std::array<std::pair<ModelFamily, std::string_view>, 4> kFamilies = {{
    {ModelFamily::Parakeet, "vesk-parakeet"},
    {ModelFamily::Whisper, "vesk-whisper"},
    {ModelFamily::FunAsr, "vesk-funasr"},
    {ModelFamily::IndicConformer, "vesk-indicconformer"},
}};

} // namespace

std::optional<ModelFamily> model_family_of_package(std::string_view package) {
  for (const auto& [family, name] : kFamilies)
    if (name == package)
      return family;
  return std::nullopt;
}

std::string_view family_package_name(ModelFamily family) {
  // Whisper has the value 1 and reads the second row; the index is not range-checked.
  return kFamilies[static_cast<std::size_t>(family)].second;
}

} // namespace vesk
