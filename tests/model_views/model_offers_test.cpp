// The recommendation for the user's language among the installed models,
// the families to offer, the chooser's order and the install states.
#include "model_views/model_offers.hpp"

#include "printers.hpp"
#include "provider_slots.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using F = ModelFamily;
using Tags = std::vector<std::string>;

using test::fun_asr_slot;
using test::indic_slot;
using test::parakeet_slot;
using test::slot_of;
using test::whisper_slot;

// A slot whose package belongs to no model family, used to show that such packages neither count
// as installed models nor get offered.
const ProviderSlot other_slot = slot_of("acme-asr");

TEST(InstalledRecommendation, PicksAmongTheInstalledAndNamesABetterOne) {
  const struct {
    const char* name;
    Tags tags;
    std::vector<ProviderSlot> slots;
    // First the installed family to recommend, then a better one that is not installed. German
    // with Whisper alone gives {Whisper, Parakeet}; with both installed the second is empty. An
    // installed family that does not score for the language is not picked, so "xx" with Parakeet
    // alone gives {none, Whisper}.
    ModelRecommendation expected;
  } cases[] = {
      {"de, both installed",
       {"de_DE.UTF-8"},
       {parakeet_slot, whisper_slot},
       {F::Parakeet, std::nullopt}},
      {"de, Whisper alone", {"de_DE.UTF-8"}, {whisper_slot}, {F::Whisper, F::Parakeet}},
      {"de, nothing installed", {"de"}, {}, {std::nullopt, F::Parakeet}},
      {"ja, Whisper alone", {"ja_JP"}, {whisper_slot}, {F::Whisper, F::FunAsr}},
      {"yue, FunAsr installed", {"yue"}, {fun_asr_slot, whisper_slot}, {F::FunAsr, std::nullopt}},
      // No family scores for the language: Whisper is the best overall.
      {"unscored, Parakeet alone", {"xx"}, {parakeet_slot}, {std::nullopt, F::Whisper}},
      {"unscored, Whisper installed", {"xx"}, {whisper_slot}, {F::Whisper, std::nullopt}},
      {"no tags", {}, {indic_slot}, {std::nullopt, F::Whisper}},
      // Packages of no family count for nothing.
      {"other packages", {"de"}, {other_slot}, {std::nullopt, F::Parakeet}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installed_recommendation(c.tags, c.slots), c.expected);
  }
}

TEST(FamiliesToOffer, AreTheMissingOnesWithTheBetterOneFirst) {
  const struct {
    std::vector<ProviderSlot> slots;
    // The family to move to the front. The others keep their usual order of Parakeet, Whisper,
    // FunAsr, IndicConformer: with Parakeet installed and FunAsr first, the result is FunAsr,
    // Whisper, IndicConformer.
    std::optional<F> first;
    std::vector<F> expected;
  } cases[] = {
      {{}, std::nullopt, {F::Parakeet, F::Whisper, F::FunAsr, F::IndicConformer}},
      {{parakeet_slot, other_slot}, std::nullopt, {F::Whisper, F::FunAsr, F::IndicConformer}},
      {{parakeet_slot}, F::FunAsr, {F::FunAsr, F::Whisper, F::IndicConformer}},
      {{whisper_slot}, F::Parakeet, {F::Parakeet, F::FunAsr, F::IndicConformer}},
      // A `first` that is installed changes nothing.
      {{parakeet_slot}, F::Parakeet, {F::Whisper, F::FunAsr, F::IndicConformer}},
      {{parakeet_slot, whisper_slot, fun_asr_slot, indic_slot}, F::Whisper, {}},
      // A package with a second slot is installed once.
      {{whisper_slot, slot_of("vesk-whisper", "large")},
       std::nullopt,
       {F::Parakeet, F::FunAsr, F::IndicConformer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_repr(c.slots));
    EXPECT_EQ(families_to_offer(c.slots, c.first), c.expected);
  }
}

// Both Whisper slots belong to the family and go to the front together, though they come third and
// fourth in the list. Neither half is sorted.
TEST(RecommendedFirst, SplitsTheSlotsKeepingTheirOrder) {
  const ProviderSlot whisper_large = slot_of("vesk-whisper", "large");
  const std::vector<ProviderSlot> slots = {other_slot, parakeet_slot, whisper_slot, whisper_large};
  const auto [first, rest] = recommended_first(slots, F::Whisper);
  EXPECT_EQ(first, (std::vector{whisper_slot, whisper_large}));
  EXPECT_EQ(rest, (std::vector{other_slot, parakeet_slot}));
  // Without a recommendation the first half is empty and the second is the whole list, so a caller
  // needs no special case.
  const auto [none, all] = recommended_first(slots, std::nullopt);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all, slots);
}

// Languages not known yet (nullopt) and known to be none (empty Tags) give the same state: the
// usual order, no language and no better family.
TEST(InstallOfferStates, WaitForTheUsersLanguages) {
  EXPECT_EQ(
      install_offer_state_for(std::nullopt, {whisper_slot}),
      (InstallOfferState{{F::Parakeet, F::FunAsr, F::IndicConformer}, std::nullopt, std::nullopt}));
  // The first tag decides: "ja_JP.UTF-8" is cut to "ja", and FunAsr, better for it than the
  // installed Whisper, moves ahead of Parakeet.
  EXPECT_EQ(install_offer_state_for(Tags{"ja_JP.UTF-8", "en"}, {whisper_slot}),
            (InstallOfferState{{F::FunAsr, F::Parakeet, F::IndicConformer}, "ja", F::FunAsr}));
  EXPECT_EQ(
      install_offer_state_for(Tags{}, {whisper_slot}),
      (InstallOfferState{{F::Parakeet, F::FunAsr, F::IndicConformer}, std::nullopt, std::nullopt}));
}

TEST(InstallStates, AreFoundByTheFamilyOfThePackage) {
  const InstallStates states = {{F::Whisper, InstallState::progress(40)},
                                {F::FunAsr, InstallState::finished()}};
  EXPECT_EQ(package_install_state(states, "vesk-whisper"), InstallState::progress(40));
  EXPECT_EQ(package_install_state(states, "vesk-funasr"), InstallState::finished());
  EXPECT_EQ(package_install_state(states, "vesk-parakeet"), std::nullopt);
  // The whole package name has to belong to a family; ending in "whisper" is not enough.
  EXPECT_EQ(package_install_state(states, "acme-whisper"), std::nullopt);
  EXPECT_EQ(InstallState::progress(40).shown_percent(), 40);
  // Only a state with progress has a percent to show, so starting and finished give none and not 0
  // or 100.
  EXPECT_EQ(InstallState::starting().shown_percent(), std::nullopt);
  EXPECT_EQ(InstallState::finished().shown_percent(), std::nullopt);

  // The hint names the first running install in family order.
  EXPECT_EQ(running_install(states), std::pair(F::Whisper, InstallState::progress(40)));
  // A finished install does not count as running, so FunAsr is passed over for IndicConformer,
  // which has only just started. With nothing but finished installs, as in the next check, there
  // is no result.
  EXPECT_EQ(running_install({{F::FunAsr, InstallState::finished()},
                             {F::IndicConformer, InstallState::starting()}}),
            std::pair(F::IndicConformer, InstallState::starting()));
  EXPECT_EQ(running_install({{F::Parakeet, InstallState::finished()}}), std::nullopt);
}

} // namespace
} // namespace vesk
