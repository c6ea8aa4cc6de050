// Which installed model suits the user's language, which families could be
// installed, and the state of each family's install: the decisions the
// General tab's model chooser and the install dialog share. Pure; any
// thread.
#pragma once

#include "plans/model_family.hpp"
#include "backends/provider_slot.hpp"
#include "setup/model_offer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// `recommended`: the best of the installed families for the user's
// language; `better`: the best of all four when it is not installed.
struct ModelRecommendation {
  std::optional<ModelFamily> recommended;
  std::optional<ModelFamily> better;
  bool operator==(const ModelRecommendation&) const = default;
};

// The families of the slots' packages are the installed ones (other
// packages count for nothing); the best overall family is Whisper when no
// family scores for the language.
ModelRecommendation installed_recommendation(std::span<const std::string> tags,
                                             const std::vector<ProviderSlot>& slots);

// The families, in family order, whose package no slot belongs to, with
// `first` moved to the front when it is among them.
std::vector<ModelFamily> families_to_offer(const std::vector<ProviderSlot>& slots,
                                           std::optional<ModelFamily> first);

// The slots of `family`'s package, then the others, both in input order;
// without a family every slot is an other.
std::pair<std::vector<ProviderSlot>, std::vector<ProviderSlot>>
recommended_first(const std::vector<ProviderSlot>& slots, std::optional<ModelFamily> family);

// What the install dialog is built from: it is rebuilt when this changes.
struct InstallOfferState {
  std::vector<ModelFamily> offers;
  std::optional<std::string> language_code;
  std::optional<ModelFamily> better;
  bool operator==(const InstallOfferState&) const = default;
};

// The offer for the user's languages (none while they have not been read:
// no better family, no code) and the installed provider slots.
InstallOfferState install_offer_state_for(const std::optional<std::vector<std::string>>& languages,
                                          const std::vector<ProviderSlot>& providers);

// Whether the install dialog built from `shown` keeps its rows for `now`:
// when the user's language is the same and every family offered now is still
// shown, in the same order, so that only families that were installed
// meanwhile left the offer. Their rows stay, marked installed, instead of
// vanishing under the user.
bool keeps_install_rows(const InstallOfferState& shown, const InstallOfferState& now);

// One family's install, from its request until the next applied refresh
// after it finished. A family without a state has no install.
struct InstallState {
  enum class Kind {
    Starting = 0, // requested or found running, no percent yet
    Progress = 1, // downloading, `percent` 0 to 100
    Finished = 2, // installed; the refresh that lists it ends the state
  };
  Kind kind = Kind::Starting;
  std::uint8_t percent = 0; // Progress only

  static InstallState starting() { return {Kind::Starting, 0}; }
  static InstallState progress(std::uint8_t percent) { return {Kind::Progress, percent}; }
  static InstallState finished() { return {Kind::Finished, 0}; }

  bool running() const { return kind != Kind::Finished; }
  // The percent to show: Progress only.
  std::optional<std::uint8_t> shown_percent() const;
  bool operator==(const InstallState&) const = default;
};

using InstallStates = std::map<ModelFamily, InstallState>;

// The state of the install of the package's family; none for a package of
// no known family or a family without one.
std::optional<InstallState> package_install_state(const InstallStates& states,
                                                  std::string_view package);

// The install the hint names: the first running one in family order.
std::optional<std::pair<ModelFamily, InstallState>> running_install(const InstallStates& states);

// The offer's size as its row shows it: the download size ("776 MB"), or
// "up to {size}" for an upper bound, translated.
std::string model_offer_size_text(const ModelOffer& offer);

std::string debug_repr(const ModelRecommendation& recommendation);
std::string debug_repr(const InstallOfferState& offer);
std::string debug_repr(const InstallState& state);

} // namespace vesk
