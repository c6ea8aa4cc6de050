// The Model tab's pure rules: the widget names of setting rows, how an
// entry row's text becomes a value, and the download size each family's
// install offer shows.
#include "model_views/model_offers.hpp"
#include "model_views/model_tab_values.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk {
namespace {

// The prefix is fixed and each dot turns into a hyphen, not just the first, as "a.b.c" shows.
// Hyphens already in the key stay, so keys that differ only in dot against hyphen would share one
// widget name.
TEST(SettingWidgetName, ReplacesTheDotsOfTheKey) {
  EXPECT_EQ(build_setting_widget_name("ws.unix-socket"), "vesk-setting-ws-unix-socket");
  EXPECT_EQ(build_setting_widget_name("sleep-idle-seconds"), "vesk-setting-sleep-idle-seconds");
  EXPECT_EQ(build_setting_widget_name("a.b.c"), "vesk-setting-a-b-c");
}

// ConfigValue compares its held type along with the value, so "5." has to come back as the double
// 5.0 and not as the integer 5. Whitespace around a number is dropped only when the number parses:
// "\t-1.5e3\n" gives -1500.0, while " 1e " keeps both spaces.
TEST(EntryValue, NumberRowsGiveIntegersFloatsOrTheTextAsTyped) {
  const struct {
    bool numeric;
    const char* text;
    ConfigValue expected;
  } cases[] = {
      {true, " 42 ", std::int64_t{42}},
      {true, "+7", std::int64_t{7}},
      {true, "-5", std::int64_t{-5}},
      {true, "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {true, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // One above the largest Integer is still a number.
      {true, "9223372036854775808", 9223372036854775808.0},
      {true, "0.5", 0.5},
      {true, ".5", 0.5},
      {true, "5.", 5.0},
      {true, "\t-1.5e3\n", -1500.0},
      {true, "2E-2", 0.02},
      {true, "inf", std::numeric_limits<double>::infinity()},
      {true, "-Infinity", -std::numeric_limits<double>::infinity()},
      {true, "abc", std::string("abc")},
      {true, "+", std::string("+")},
      {true, " 1e ", std::string(" 1e ")}, // untrimmed, as typed
      {true, "1.2.3", std::string("1.2.3")},
      {true, "0x10", std::string("0x10")},
      {true, "", std::string("")},
      {true, "infinite", std::string("infinite")},
      {false, " 42 ", std::string(" 42 ")},
      {false, "", std::string("")},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing spaces visible in a failure message.
    SCOPED_TRACE(std::string(c.numeric ? "number " : "text ") + "\"" + c.text + "\"");
    EXPECT_EQ(parse_entry_value(c.numeric, c.text), c.expected);
  }
  // NaN is unequal to itself, so it can't be a row of the table above. The held type is asserted
  // first because std::get throws on the wrong one.
  const ConfigValue nan = parse_entry_value(true, "NaN");
  ASSERT_TRUE(std::holds_alternative<double>(nan));
  EXPECT_TRUE(std::isnan(std::get<double>(nan)));
}

TEST(ModelOfferSize, EachFamilyWithAndWithoutAnNvidiaAdapter) {
  using F = ModelFamily;
  // Number and unit are joined by a no-break space; a plain space would fail the comparison. Units
  // are decimal: 267657216 bytes show as 268 MB.
  const struct {
    F family;
    const char* without;
    const char* with;
  } cases[] = {
      {F::Parakeet, "776\u00a0MB", "up to 4.2\u00a0GB"},
      {F::Whisper, "268\u00a0MB", "up to 1.4\u00a0GB"},
      {F::FunAsr, "309\u00a0MB", "309\u00a0MB"},
      {F::IndicConformer, "218\u00a0MB", "218\u00a0MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_repr(c.family));
    EXPECT_EQ(model_offer_size_text(model_offer(c.family, false)), c.without);
    EXPECT_EQ(model_offer_size_text(model_offer(c.family, true)), c.with);
    EXPECT_FALSE(model_offer(c.family, false).upper_bound);
  }
  // The two parts add up to 4172693504 bytes, shown above as "up to 4.2 GB". Where unsigned int
  // has 32 bits the sum still fits below 4294967296; much larger literals would wrap and need a
  // wider type.
  EXPECT_EQ(model_offer(F::Parakeet, true).download_bytes, 4126498816u + 46194688u);
  EXPECT_EQ(model_offer(F::Whisper, false).download_bytes, 267657216u);
  EXPECT_TRUE(model_offer(F::Whisper, true).upper_bound);
  EXPECT_FALSE(model_offer(F::FunAsr, true).upper_bound);
}

TEST(InstallRows, StayWhenOnlyInstalledFamiliesLeftTheOffer) {
  using F = ModelFamily;
  // Rows stay when the offers now are a subset of the shown ones in the same relative order and
  // the language is the same. An empty list qualifies. FunAsr before Parakeet fails although both
  // were shown, and a change of the third field alone doesn't count.
  const InstallOfferState shown{{F::Parakeet, F::FunAsr, F::IndicConformer}, "de", F::Parakeet};
  const struct {
    const char* name;
    InstallOfferState now;
    bool keeps;
  } cases[] = {
      {"the better one was installed", {{F::FunAsr, F::IndicConformer}, "de", std::nullopt}, true},
      {"every one was installed", {{}, "de", std::nullopt}, true},
      {"unchanged offers, another better", {shown.offers, "de", std::nullopt}, true},
      {"a family came back", {{F::Parakeet, F::Whisper, F::FunAsr}, "de", F::Parakeet}, false},
      {"another order", {{F::FunAsr, F::Parakeet}, "de", F::FunAsr}, false},
      {"another language", {shown.offers, "ja", F::Parakeet}, false},
      {"the languages unknown again", {shown.offers, std::nullopt, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keeps_install_rows(shown, c.now), c.keeps);
  }
}

} // namespace
} // namespace vesk
