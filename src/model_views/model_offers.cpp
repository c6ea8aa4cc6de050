// Recommendation, offers and install states of the model views.
#include "model_views/model_offers.hpp"

#include "diagnostics/download_size.hpp"
#include "platform-core/debug_format.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>

namespace vesk {

// The installed families are gathered first, then the same scoring runs twice: over them for
// `recommended`, and over `model_families` for the best overall. A family is listed once per slot,
// so two slots of one package repeat it.
ModelRecommendation installed_recommendation(std::span<const std::string> tags,
                                             const std::vector<ProviderSlot>& slots) {
  std::vector<ModelFamily> installed;
  for (const ProviderSlot& slot : slots)
    if (const std::optional<ModelFamily> family = model_family_of_package(slot.package))
      installed.push_back(*family);
  ModelRecommendation out;
  out.recommended = recommend_model_family(tags, installed);
  // Only this second call has a fallback, so `best` always holds a family, while `recommended`
  // stays as the scoring returned it. With tags no family scores for and no Whisper slot, `better`
  // is Whisper.
  const ModelFamily best =
      recommend_model_family(tags, model_families).value_or(ModelFamily::Whisper);
  if (std::find(installed.begin(), installed.end(), best) == installed.end())
    out.better = best;
  return out;
}

std::vector<ModelFamily> families_to_offer(const std::vector<ProviderSlot>& slots,
                                           std::optional<ModelFamily> first) {
  std::vector<ModelFamily> offers;
  for (ModelFamily family : model_families) {
    const std::string_view package = family_package_name(family);
    const bool installed = std::any_of(slots.begin(), slots.end(), [&](const ProviderSlot& slot) {
      return slot.package == package;
    });
    if (!installed)
      offers.push_back(family);
  }
  if (first) {
    // Rotating up to and including the found family moves it to the front and shifts those before
    // it back by one: A, B, C with `first` C becomes C, A, B. A swap would give C, B, A and lose
    // the family order.
    const auto found = std::find(offers.begin(), offers.end(), *first);
    if (found != offers.end())
      std::rotate(offers.begin(), found, found + 1);
  }
  return offers;
}

std::pair<std::vector<ProviderSlot>, std::vector<ProviderSlot>>
recommended_first(const std::vector<ProviderSlot>& slots, std::optional<ModelFamily> family) {
  std::pair<std::vector<ProviderSlot>, std::vector<ProviderSlot>> parts;
  for (const ProviderSlot& slot : slots) {
    // The check of `family` comes first because two empty optionals compare equal: without it, a
    // slot of an unknown package would count as recommended when no family is given.
    if (family && model_family_of_package(slot.package) == family)
      parts.first.push_back(slot);
    else
      parts.second.push_back(slot);
  }
  return parts;
}

InstallOfferState install_offer_state_for(const std::optional<std::vector<std::string>>& languages,
                                          const std::vector<ProviderSlot>& providers) {
  InstallOfferState offer;
  if (languages) {
    offer.better = installed_recommendation(*languages, providers).better;
    offer.language_code = preferred_language_code(*languages);
  }
  // `better` has to be settled by now, as it decides which family leads the list; while it is
  // empty the list stays in family order.
  offer.offers = families_to_offer(providers, offer.better);
  return offer;
}

std::optional<std::uint8_t> InstallState::shown_percent() const {
  // `percent` is 0 in the other kinds too, where it must not be shown as progress.
  if (kind == Kind::Progress)
    return percent;
  return std::nullopt;
}

std::optional<InstallState> package_install_state(const InstallStates& states,
                                                  std::string_view package) {
  const std::optional<ModelFamily> family = model_family_of_package(package);
  if (!family)
    return std::nullopt;
  const auto found = states.find(*family);
  if (found == states.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::pair<ModelFamily, InstallState>> running_install(const InstallStates& states) {
  // The map iterates in key order, so the first match is the lowest running family; finished
  // installs are passed over.
  for (const auto& [family, state] : states)
    if (state.running())
      return std::pair(family, state);
  return std::nullopt;
}

std::string debug_repr(const ModelRecommendation& recommendation) {
  return DebugStruct("ModelRecommendation")
      .field("recommended", recommendation.recommended)
      .field("better", recommendation.better)
      .finish();
}

std::string debug_repr(const InstallOfferState& offer) {
  return DebugStruct("InstallOfferState")
      .field("offers", offer.offers)
      .field("language_code", offer.language_code)
      .field("better", offer.better)
      .finish();
}

std::string debug_repr(const InstallState& state) {
  switch (state.kind) {
  case InstallState::Kind::Starting:
    return "Starting";
  case InstallState::Kind::Progress:
    return DebugTuple("Progress").field(static_cast<unsigned>(state.percent)).finish();
  case InstallState::Kind::Finished:
    return "Finished";
  }
  return "InstallState(?)";
}

// Checks that the offers of `now` are a subsequence of those shown, in one forward pass. From A,
// B, C, the offer A, C keeps the rows; C, A does not, since nothing is left to search after C. An
// empty offer keeps them.
bool keeps_install_rows(const InstallOfferState& shown, const InstallOfferState& now) {
  if (shown.language_code != now.language_code)
    return false;
  auto next = shown.offers.begin();
  for (const ModelFamily family : now.offers) {
    next = std::find(next, shown.offers.end(), family);
    if (next == shown.offers.end())
      return false;
    ++next;
  }
  return true;
}

std::string model_offer_size_text(const ModelOffer& offer) {
  const std::string size = format_download_size(offer.download_bytes);
  if (!offer.upper_bound)
    return size;
  std::string text = _("up to {size}");
  // The 6 is the length of "{size}". A translation lacking the placeholder is returned as it is,
  // since `replace` at `npos` would throw.
  if (const std::size_t at = text.find("{size}"); at != std::string::npos)
    text.replace(at, 6, size);
  return text;
}

} // namespace vesk
