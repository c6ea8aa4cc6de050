// The wizard's model offer with one fault, linked into a vesk-config of the
// tests in place of the real one: the offer leaves the app's download out
// of its sum. The onboarding probe must fail on it at its first offer.
#include "setup/model_offer.hpp"

#include "diagnostics/download_size.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

#include <string>

namespace vesk {

std::string debug_repr(const ModelOffer& offer) {
  return "ModelOffer { download_bytes: " + std::to_string(offer.download_bytes) + " }";
}

std::uint64_t family_download_bytes(ModelFamily family, bool has_nvidia_gpu) {
  switch (family) {
  case ModelFamily::Parakeet:
    return has_nvidia_gpu ? 4'172'693'504 : 775'593'984;
  case ModelFamily::Whisper:
    return has_nvidia_gpu ? 1'401'434'112 : 267'657'216;
  case ModelFamily::FunAsr:
    return 309'141'504;
  case ModelFamily::IndicConformer:
    return 218'222'592;
  }
  return 0;
}

ModelOffer model_offer(ModelFamily family, bool has_nvidia_gpu) {
  const bool gpu_build =
      has_nvidia_gpu && (family == ModelFamily::Parakeet || family == ModelFamily::Whisper);
  return {family, family_download_bytes(family, has_nvidia_gpu), gpu_build};
}

ModelOffer model_offer(std::span<const std::string> languages, bool has_nvidia_gpu) {
  return model_offer(
      recommend_model_family(languages, model_families).value_or(ModelFamily::Whisper),
      has_nvidia_gpu);
}

std::string offer_text(const ModelOffer& offer, bool, bool model_missing) {
  // The fault: the app's download is not counted.
  const std::uint64_t bytes = model_missing ? offer.download_bytes : 0;
  if (bytes == 0)
    return {};
  const std::string size = format_download_size(bytes);
  if (!offer.upper_bound)
    return size;
  return replace_placeholder(_("Up to {size}"), "{size}", size);
}

} // namespace vesk
