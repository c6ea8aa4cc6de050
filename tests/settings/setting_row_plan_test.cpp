// Setting-row plans: kind by the first rule that applies, title and
// description, choices with the default first, bounds and the special keys.
#include "settings/setting_row_plan.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Kind = SettingRowKind;
using V = SettingValue;
using Bounds = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Builds the smallest descriptor a case needs: no summary, no description, writable. The one
// default_value fills both the default and the current value, so it is copied twice and must not
// be moved, while key and range are used once and can be. The key goes through from_schema, which
// dies on blank text, so a case needs a key that is not blank.
SettingDescriptor descriptor(std::string key, V default_value, SettingRange range) {
  return SettingDescriptor{SettingKey::from_schema(std::move(key)),
                           std::nullopt,
                           std::nullopt,
                           default_value,
                           default_value,
                           std::move(range),
                           true};
}

// Each row gives one descriptor and the full plan expected from it. Rows where two rules could
// apply fix their order: a boolean with choices is a Switch, not a Combo, yet its plan still
// carries the choices. The repeated-choices row traces the reordering: with default b, the list a,
// b, c, b, d becomes b, b, a, c, d, so every match moves to the front and the rest keep their
// order.
TEST(SettingRowPlan, KindChoicesBoundsAndSpecialKeys) {
  const std::vector<std::string> abc{"a", "b", "c"};
  const struct {
    const char* name;
    SettingDescriptor descriptor;
    Kind kind;
    std::vector<std::string> choices;
    // Empty when the plan must offer no bounds. That covers a range with one end that isn't an
    // integer: 0 to the text "30" gives none, and the row falls back to an Entry.
    Bounds bounds;
    // Needs both the exact, case-sensitive key name and a list value: a text under "vocabulary"
    // and a list under "Vocabulary" both expect false.
    bool is_vocabulary;
    // Depends on the key name and not on the kind, so it is expected true for an Entry and for a
    // Combo alike.
    bool is_language;
  } cases[] = {
      {"a boolean with choices is a switch",
       descriptor("sounds", V::boolean(true), SettingRange::choices({"on", "off"})),
       Kind::Switch,
       {"on", "off"},
       std::nullopt,
       false,
       false},
      {"an integer range 0 to 30 is a spin row",
       descriptor("delay", V::integer(5), SettingRange::range(V::integer(0), V::integer(30))),
       Kind::Spin,
       {},
       Bounds({0, 30}),
       false,
       false},
      {"an integer without a range is an entry",
       descriptor("delay", V::integer(5), SettingRange::any()),
       Kind::Entry,
       {},
       std::nullopt,
       false,
       false},
      {"a range with a non-integer end has no bounds",
       descriptor("delay", V::integer(5), SettingRange::range(V::integer(0), V::text("30"))),
       Kind::Entry,
       {},
       std::nullopt,
       false,
       false},
      {"a boolean range gives no bounds and stays a switch",
       descriptor("on", V::boolean(false),
                  SettingRange::range(V::boolean(false), V::boolean(true))),
       Kind::Switch,
       {},
       std::nullopt,
       false,
       false},
      {"choices win over bounds",
       descriptor("mode", V::choice("b"), SettingRange::choices(abc)),
       Kind::Combo,
       {"b", "a", "c"},
       std::nullopt,
       false,
       false},
      {"a default outside the choices keeps the schema order",
       descriptor("mode", V::choice("z"), SettingRange::choices(abc)), Kind::Combo, abc,
       std::nullopt, false, false},
      {"a text default moves its choice to the front too",
       descriptor("mode", V::text("c"), SettingRange::choices(abc)),
       Kind::Combo,
       {"c", "a", "b"},
       std::nullopt,
       false,
       false},
      {"the move is stable for repeated choices",
       descriptor("mode", V::choice("b"), SettingRange::choices({"a", "b", "c", "b", "d"})),
       Kind::Combo,
       {"b", "b", "a", "c", "d"},
       std::nullopt,
       false,
       false},
      {"a default of another kind leaves the choices in schema order",
       descriptor("mode", V::list({"b"}), SettingRange::choices(abc)), Kind::Combo, abc,
       std::nullopt, false, false},
      {"a text list named vocabulary is the vocabulary list",
       descriptor("vocabulary", V::list({}), SettingRange::any()),
       Kind::List,
       {},
       std::nullopt,
       true,
       false},
      {"a text list under another name is a plain list",
       descriptor("phrases", V::list({"x"}), SettingRange::any()),
       Kind::List,
       {},
       std::nullopt,
       false,
       false},
      {"a text named vocabulary is an entry",
       descriptor("vocabulary", V::text(""), SettingRange::any()),
       Kind::Entry,
       {},
       std::nullopt,
       false,
       false},
      {"the name must match exactly",
       descriptor("Vocabulary", V::list({}), SettingRange::any()),
       Kind::List,
       {},
       std::nullopt,
       false,
       false},
      {"language is marked whatever its type",
       descriptor("language", V::text(""), SettingRange::any()),
       Kind::Entry,
       {},
       std::nullopt,
       false,
       true},
      {"an enumerated language is still the language row",
       descriptor("language", V::choice("en"), SettingRange::choices({"de", "en"})),
       Kind::Combo,
       {"en", "de"},
       std::nullopt,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingRowPlan plan = plan_setting_row(c.descriptor);
    EXPECT_EQ(plan.key, c.descriptor.key.str());
    EXPECT_EQ(plan.kind, c.kind);
    // Order matters in this comparison, which is how the default-first rule and the untouched
    // schema order are told apart.
    EXPECT_EQ(plan.choices, c.choices);
    EXPECT_EQ(plan.bounds, c.bounds);
    EXPECT_EQ(plan.is_vocabulary, c.is_vocabulary);
    EXPECT_EQ(plan.is_language, c.is_language);
    // The two limits are the same for every row, whatever its kind, so they are checked here and
    // not listed in the table.
    EXPECT_EQ(plan.max_list_entries, 100u);
    EXPECT_EQ(plan.max_entry_chars, 64u);
  }
}

TEST(SettingRowPlan, TitleDescriptionAndWritableComeFromTheSchema) {
  const struct {
    const char* name;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    bool writable;
    std::string title;
    // Compared with the plan's description; it has another name because description above is the
    // input.
    std::string subtitle;
  } cases[] = {
      {"no summary: the key is the title", std::nullopt, std::nullopt, true, "beam-size", ""},
      {"a summary of spaces is kept as it is", "   ", std::nullopt, true, "   ", ""},
      {"an empty summary is still the title", "", "", false, "", ""},
      {"the description is trimmed", "Beam size", "  Wider is slower.  ", true, "Beam size",
       "Wider is slower."},
      {"every Unicode space is trimmed", "Beam size", "\u2003\t\nWider\u00a0is slower.\u3000\n",
       true, "Beam size", "Wider\u00a0is slower."},
      {"a blank description is empty", "Beam size", " \n ", false, "Beam size", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so the three fields overwritten below never carry over from the row
    // before.
    SettingDescriptor d = descriptor("beam-size", V::integer(4), SettingRange::any());
    d.summary = c.summary;
    d.description = c.description;
    d.writable = c.writable;
    const SettingRowPlan plan = plan_setting_row(d);
    EXPECT_EQ(plan.title, c.title);
    EXPECT_EQ(plan.description, c.subtitle);
    EXPECT_EQ(plan.writable, c.writable);
  }
}

// Both plans must be equal as a whole, so a changed value alone gives no reason to rebuild a row.
// With default b the choices read b, a, c before and after the current value becomes c.
TEST(SettingRowPlan, IgnoresTheCurrentValue) {
  SettingDescriptor d = descriptor("mode", V::choice("b"), SettingRange::choices({"a", "b", "c"}));
  const SettingRowPlan before = plan_setting_row(d);
  d.current = V::choice("c");
  EXPECT_EQ(plan_setting_row(d), before);
}

} // namespace
} // namespace vesk
