// The wizard's model offer.
#include "setup/model_offer.hpp"

#include "diagnostics/download_size.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {

std::string debug_repr(const ModelOffer& offer) {
  return DebugStruct("ModelOffer")
      .field("family", DebugRaw{debug_repr(offer.family)})
      .field("download_bytes", offer.download_bytes)
      .field("upper_bound", offer.upper_bound)
      .finish();
}

// FunAsr and IndicConformer have one size each, whatever the GPU.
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
  // These must be the families with two sizes in family_download_bytes. FunAsr with an NVIDIA GPU,
  // for example, is offered at 309141504 bytes and not as an upper bound.
  const bool gpu_build =
      has_nvidia_gpu && (family == ModelFamily::Parakeet || family == ModelFamily::Whisper);
  return {family, family_download_bytes(family, has_nvidia_gpu), gpu_build};
}

ModelOffer model_offer(std::span<const std::string> languages, bool has_nvidia_gpu) {
  return model_offer(
      recommend_model_family(languages, model_families).value_or(ModelFamily::Whisper),
      has_nvidia_gpu);
}

std::string offer_text(const ModelOffer& offer, bool vesk_missing, bool model_missing) {
  std::uint64_t bytes = 0;
  if (vesk_missing)
    bytes += vesk_download_bytes;
  if (model_missing)
    bytes += offer.download_bytes;
  if (bytes == 0)
    return {};
  const std::string size = format_download_size(bytes);
  // The app's own size is exact, so the bound matters only when the model is counted. For
  // Whisper's GPU build with both missing, 10133504 + 1401434112 = 1411567616 bytes get "Up to";
  // with only the app missing, 10133504 bytes are shown plain.
  if (!(offer.upper_bound && model_missing))
    return size;
  // The size goes in after translation, so a translator can place {size} anywhere.
  return replace_placeholder(_("Up to {size}"), "{size}", size);
}

} // namespace vesk
