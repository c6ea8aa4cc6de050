// The model the set-up wizard offers for the user's languages, its download
// size and the offer text of the components step.
#pragma once

#include "plans/model_family.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace vesk {

// The dictation app's download.
inline constexpr std::uint64_t vesk_download_bytes = 10'133'504;

struct ModelOffer {
  ModelFamily family = ModelFamily::Whisper;
  std::uint64_t download_bytes = 0;
  // The size is the GPU build's, which the package may or may not download.
  bool upper_bound = false;
  bool operator==(const ModelOffer&) const = default;
};

// `ModelOffer { family: Whisper, download_bytes: 267657216, upper_bound: false }`.
std::string debug_repr(const ModelOffer& offer);

// A family's download: the GPU build's for Parakeet and Whisper on a
// machine with an NVIDIA GPU, the plain one otherwise. Pure.
std::uint64_t family_download_bytes(ModelFamily family, bool has_nvidia_gpu);

// The offer of one family: its download, an upper bound exactly when it is
// the GPU build. The install dialog offers each family so, and an install
// expects that many bytes. Pure.
ModelOffer model_offer(ModelFamily family, bool has_nvidia_gpu);

// The family recommended for the languages among all four (Whisper when
// none is), with its download. Pure.
ModelOffer model_offer(std::span<const std::string> languages, bool has_nvidia_gpu);

// What Install would download: the app's size when it is missing plus the
// model's when it is missing, as format_download_size writes it, "Up to
// {size}" when the model's size is an upper bound; empty for nothing.
// Translated.
std::string offer_text(const ModelOffer& offer, bool vesk_missing, bool model_missing);

} // namespace vesk
