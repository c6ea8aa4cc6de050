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

using test::kFunAsrSlot;
using test::kIndicSlot;
using test::kParakeetSlot;
using test::kWhisperSlot;
using test::slot_of;

const ProviderSlot kOther = slot_of("acme-asr");

TEST(InstalledRecommendation, PicksAmongTheInstalledAndNamesABetterOne) {
  const struct {
    const char* name;
    Tags tags;
    std::vector<ProviderSlot> slots;
    ModelRecommendation expected;
  } cases[] = {
      {"de, both installed",
       {"de_DE.UTF-8"},
       {kParakeetSlot, kWhisperSlot},
       {F::Parakeet, std::nullopt}},
      {"de, Whisper alone", {"de_DE.UTF-8"}, {kWhisperSlot}, {F::Whisper, F::Parakeet}},
      {"de, nothing installed", {"de"}, {}, {std::nullopt, F::Parakeet}},
      {"ja, Whisper alone", {"ja_JP"}, {kWhisperSlot}, {F::Whisper, F::FunAsr}},
      {"yue, FunAsr installed", {"yue"}, {kFunAsrSlot, kWhisperSlot}, {F::FunAsr, std::nullopt}},
      // No family scores for the language: Whisper is the best overall.
      {"unscored, Parakeet alone", {"xx"}, {kParakeetSlot}, {std::nullopt, F::Whisper}},
      {"unscored, Whisper installed", {"xx"}, {kWhisperSlot}, {F::Whisper, std::nullopt}},
      {"no tags", {}, {kIndicSlot}, {std::nullopt, F::Whisper}},
      // Packages of no family count for nothing.
      {"other packages", {"de"}, {kOther}, {std::nullopt, F::Parakeet}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installed_recommendation(c.tags, c.slots), c.expected);
  }
}

TEST(FamiliesToOffer, AreTheMissingOnesWithTheBetterOneFirst) {
  const struct {
    std::vector<ProviderSlot> slots;
    std::optional<F> first;
    std::vector<F> expected;
  } cases[] = {
      {{}, std::nullopt, {F::Parakeet, F::Whisper, F::FunAsr, F::IndicConformer}},
      {{kParakeetSlot, kOther}, std::nullopt, {F::Whisper, F::FunAsr, F::IndicConformer}},
      {{kParakeetSlot}, F::FunAsr, {F::FunAsr, F::Whisper, F::IndicConformer}},
      {{kWhisperSlot}, F::Parakeet, {F::Parakeet, F::FunAsr, F::IndicConformer}},
      // A `first` that is installed changes nothing.
      {{kParakeetSlot}, F::Parakeet, {F::Whisper, F::FunAsr, F::IndicConformer}},
      {{kParakeetSlot, kWhisperSlot, kFunAsrSlot, kIndicSlot}, F::Whisper, {}},
      // A package with a second slot is installed once.
      {{kWhisperSlot, slot_of("vesk-whisper", "large")},
       std::nullopt,
       {F::Parakeet, F::FunAsr, F::IndicConformer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_repr(c.slots));
    EXPECT_EQ(families_to_offer(c.slots, c.first), c.expected);
  }
}

TEST(RecommendedFirst, SplitsTheSlotsKeepingTheirOrder) {
  const ProviderSlot whisper_large = slot_of("vesk-whisper", "large");
  const std::vector<ProviderSlot> slots = {kOther, kParakeetSlot, kWhisperSlot, whisper_large};
  const auto [first, rest] = recommended_first(slots, F::Whisper);
  EXPECT_EQ(first, (std::vector{kWhisperSlot, whisper_large}));
  EXPECT_EQ(rest, (std::vector{kOther, kParakeetSlot}));
  const auto [none, all] = recommended_first(slots, std::nullopt);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all, slots);
}

TEST(InstallOfferStates, WaitForTheUsersLanguages) {
  EXPECT_EQ(
      install_offer_state_for(std::nullopt, {kWhisperSlot}),
      (InstallOfferState{{F::Parakeet, F::FunAsr, F::IndicConformer}, std::nullopt, std::nullopt}));
  EXPECT_EQ(install_offer_state_for(Tags{"ja_JP.UTF-8", "en"}, {kWhisperSlot}),
            (InstallOfferState{{F::FunAsr, F::Parakeet, F::IndicConformer}, "ja", F::FunAsr}));
  EXPECT_EQ(
      install_offer_state_for(Tags{}, {kWhisperSlot}),
      (InstallOfferState{{F::Parakeet, F::FunAsr, F::IndicConformer}, std::nullopt, std::nullopt}));
}

TEST(InstallStates, AreFoundByTheFamilyOfThePackage) {
  const InstallStates states = {{F::Whisper, InstallState::progress(40)},
                                {F::FunAsr, InstallState::finished()}};
  EXPECT_EQ(package_install_state(states, "vesk-whisper"), InstallState::progress(40));
  EXPECT_EQ(package_install_state(states, "vesk-funasr"), InstallState::finished());
  EXPECT_EQ(package_install_state(states, "vesk-parakeet"), std::nullopt);
  EXPECT_EQ(package_install_state(states, "acme-whisper"), std::nullopt);
  EXPECT_EQ(InstallState::progress(40).shown_percent(), 40);
  EXPECT_EQ(InstallState::starting().shown_percent(), std::nullopt);
  EXPECT_EQ(InstallState::finished().shown_percent(), std::nullopt);

  // The hint names the first running install in family order.
  EXPECT_EQ(running_install(states), std::pair(F::Whisper, InstallState::progress(40)));
  EXPECT_EQ(running_install({{F::FunAsr, InstallState::finished()},
                             {F::IndicConformer, InstallState::starting()}}),
            std::pair(F::IndicConformer, InstallState::starting()));
  EXPECT_EQ(running_install({{F::Parakeet, InstallState::finished()}}), std::nullopt);
}

} // namespace
} // namespace vesk
