// The wizard's model offer and offer texts, and the language sources: fixed,
// and held until released.
#include "setup/language_lookup.hpp"
#include "setup/model_offer.hpp"
#include "test_support.hpp"
#include "watched_lookup.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;
using test::WatchedLookup;

// The languages choose the family, and an empty list gets Whisper. The graphics card raises the
// size for Parakeet and Whisper and turns it into an upper bound, while the FunAsr and
// IndicConformer rows stay exact even with the card.
TEST(ModelOfferTest, FollowsTheLanguagesAndTheGraphicsCard) {
  const struct {
    Codes languages;
    bool nvidia;
    const char* offer;
  } cases[] = {
      {{"en_US"},
       false,
       "ModelOffer { family: Parakeet, download_bytes: 775593984, upper_bound: false }"},
      {{"en_US"},
       true,
       "ModelOffer { family: Parakeet, download_bytes: 4172693504, upper_bound: true }"},
      {{"bn_IN"},
       false,
       "ModelOffer { family: Whisper, download_bytes: 267657216, upper_bound: false }"},
      {{"ar_EG"},
       true,
       "ModelOffer { family: Whisper, download_bytes: 1401434112, upper_bound: true }"},
      {{"zh_CN", "en"},
       true,
       "ModelOffer { family: FunAsr, download_bytes: 309141504, upper_bound: false }"},
      {{"hi_IN"},
       true,
       "ModelOffer { family: IndicConformer, download_bytes: 218222592, upper_bound: false }"},
      {{}, false, "ModelOffer { family: Whisper, download_bytes: 267657216, upper_bound: false }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages));
    // Comparing the printed form checks family, size and bound in one go and shows all three when
    // a row fails.
    EXPECT_EQ(debug_repr(model_offer(c.languages, c.nvidia)), c.offer);
  }
}

// Sizes are decimal and rounded after summing: Parakeet's 775.6 MB and the app's 10.1 MB give 786
// MB. "Up to" appears only when the model with an upper bound is part of the sum, so the app alone
// reads 10.1 MB even with the GPU offer. With nothing missing the text is empty. The space before
// the unit is a non-breaking one, so an ordinary space would fail the comparison.
TEST(ModelOfferTest, TextSumsWhatIsMissing) {
  const ModelOffer parakeet = model_offer(Codes{"en_US"}, false);
  const ModelOffer parakeet_gpu = model_offer(Codes{"en_US"}, true);
  const ModelOffer funasr = model_offer(Codes{"zh_CN"}, true);
  const ModelOffer whisper = model_offer(Codes{"bn_IN"}, false);
  const struct {
    const char* name;
    ModelOffer offer;
    bool vesk;
    bool model;
    const char* text;
  } cases[] = {
      {"app and Parakeet", parakeet, true, true, "786\u00a0MB"},
      {"app and FunASR", funasr, true, true, "319\u00a0MB"},
      {"only the app", parakeet_gpu, true, false, "10.1\u00a0MB"},
      {"app and Parakeet's GPU build", parakeet_gpu, true, true, "Up to 4.2\u00a0GB"},
      {"only Whisper", whisper, false, true, "268\u00a0MB"},
      {"nothing", parakeet_gpu, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(offer_text(c.offer, c.vesk, c.model), c.text);
  }
}

TEST(LanguageLookupTest, FixedListAnswersOnAWorker) {
  test::PrivateContext context;
  auto answer = test::block_on(look_up_languages(fixed_language_lookup({"bn_IN"})));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<Codes>(Codes{"bn_IN"}));
}

TEST(LanguageLookupTest, GatedAnswerWaitsForItsRelease) {
  test::PrivateContext context;
  GatedLanguageLookup gated = gated_language_lookup({"zh_CN", "en"});
  WatchedLookup watched(gated.lookup);
  // The outer optional tells whether the task has finished, the inner one whether the lookup had
  // an answer. It is declared before the scope, so it outlives the task that writes through its
  // address.
  std::optional<std::optional<Codes>> answer;
  TaskScope scope;
  // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
  // parameters in its frame, whereas captures would die with the temporary lambda.
  scope.spawn([](LanguageLookup lookup, std::optional<std::optional<Codes>>* out) -> Task<void> {
    out->emplace(co_await look_up_languages(std::move(lookup)));
  }(watched.lookup, &answer));
  // The worker must be in its wait first; otherwise the missing answer below could just mean that
  // the lookup had not begun.
  ASSERT_TRUE(watched.waits());
  test::drain();
  EXPECT_FALSE(answer);
  gated.gate.release();
  ASSERT_TRUE(test::iterate_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::optional<Codes>(Codes{"zh_CN", "en"}));
}

TEST(LanguageLookupTest, ADroppedGateGivesNoAnswer) {
  test::PrivateContext context;
  // Held in an optional so that the gate can be destroyed in mid-test. The task has its own copy
  // of the lookup by then.
  std::optional<GatedLanguageLookup> gated = gated_language_lookup({"zh_CN"});
  std::optional<std::optional<Codes>> answer;
  TaskScope scope;
  scope.spawn([](LanguageLookup lookup, std::optional<std::optional<Codes>>* out) -> Task<void> {
    out->emplace(co_await look_up_languages(std::move(lookup)));
  }(gated->lookup, &answer));
  // The gate is dropped once the worker is in its wait, or before it starts:
  // either way there is no answer.
  gated.reset();
  ASSERT_TRUE(test::iterate_until([&] { return answer.has_value(); }));
  // The task did finish, so the outer optional is set, and only the inner one is empty.
  EXPECT_EQ(*answer, std::nullopt);
}

TEST(LanguageLookupTest, AGoneTaskEndsTheHeldWorker) {
  test::PrivateContext context;
  GatedLanguageLookup gated = gated_language_lookup({"zh_CN"});
  // The gate and the watched lookup live outside the inner block, so the worker's end can only
  // come from the task going away, not from a dropped gate.
  WatchedLookup watched(gated.lookup);
  {
    TaskScope scope;
    scope.spawn([](LanguageLookup lookup) -> Task<void> {
      auto ignored = co_await look_up_languages(std::move(lookup));
      (void)ignored;
    }(watched.lookup));
    ASSERT_TRUE(watched.waits());
  } // the wizard closed before the release
  EXPECT_TRUE(test::iterate_until([&] { return watched.ended(); }));
}

// The gate sends the list it is given, once; a channel whose receiving
// task is gone takes nothing.
TEST(LanguageLookupTest, TheGateSendsItsListOnceAndNotToAGoneReceiver) {
  test::PrivateContext context;
  GatedLanguageLookup gated = gated_language_lookup({"zh_CN", "en"});
  std::optional<std::optional<Codes>> answer;
  TaskScope scope;
  scope.spawn([](LanguageLookup lookup, std::optional<std::optional<Codes>>* out) -> Task<void> {
    out->emplace(co_await look_up_languages(std::move(lookup)));
  }(gated.lookup, &answer));
  // The list passed to send wins over the one the gate was made with: the answer is zh_CN alone,
  // without "en".
  EXPECT_TRUE(gated.gate.send({"zh_CN"}));
  // A second send is refused and leaves the first list as the answer.
  EXPECT_FALSE(gated.gate.send({"en"}));
  ASSERT_TRUE(test::iterate_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::optional<Codes>(Codes{"zh_CN"}));

  GatedLanguageLookup dropped = gated_language_lookup();
  // The flags are atomic because the worker sets them while the test reads them, and shared
  // because the lookup is copied into the task.
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  LanguageLookup watched = [lookup = dropped.lookup, started,
                            ended](const CancellationToken& token) {
    started->store(true);
    auto languages = lookup(token);
    // Set only after the inner lookup has returned, so it marks the end of the held wait.
    ended->store(true);
    return languages;
  };
  {
    TaskScope closing;
    closing.spawn([](LanguageLookup lookup) -> Task<void> {
      auto ignored = co_await look_up_languages(std::move(lookup));
      (void)ignored;
    }(watched));
    ASSERT_TRUE(test::iterate_until([&] { return started->load(); }));
  }
  // Waiting for the end first means the receiver is surely gone at the send. That send is the
  // first on this gate, so its refusal cannot come from an earlier one.
  ASSERT_TRUE(test::iterate_until([&] { return ended->load(); }));
  EXPECT_FALSE(dropped.gate.send({"zh_CN"}));
}

} // namespace
} // namespace vesk
