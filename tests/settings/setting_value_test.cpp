// Setting values and keys: kinds that share a payload type stay distinct,
// the debug forms, and blank keys refused.
#include "settings/setting_descriptor.hpp"
#include "settings/setting_value.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Checks how setting values and keys behave as plain data. Values are built through named
// factories, then examined by kind, debug text, equality and payload pointers, including after
// copies and moves. Keys come in through parse, which returns an error for blank text, or
// from_schema, which ends the process instead.
TEST(SettingValue, KindsAndDebugForms) {
  const struct {
    SettingValue value;
    SettingValue::Kind kind;
    const char* debug;
  } cases[] = {
      {SettingValue::choice("fast"), SettingValue::Kind::Choice, "Choice(\"fast\")"},
      {SettingValue::text("a \"b\""), SettingValue::Kind::Text, "Text(\"a \\\"b\\\"\")"},
      {SettingValue::integer(-4294967296), SettingValue::Kind::Integer, "Integer(-4294967296)"},
      {SettingValue::boolean(true), SettingValue::Kind::Boolean, "Boolean(true)"},
      {SettingValue::list({"a", "b"}), SettingValue::Kind::List, "List([\"a\", \"b\"])"},
      {SettingValue::list({}), SettingValue::Kind::List, "List([])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(debug_repr(c.value), c.debug);
  }
}

// The kind takes part in equality, so a choice "a" differs from a text "a", and list order counts
// too.
TEST(SettingValue, EqualityComparesKindAndPayload) {
  EXPECT_EQ(SettingValue::choice("a"), SettingValue::choice("a"));
  EXPECT_NE(SettingValue::choice("a"), SettingValue::text("a"));
  EXPECT_NE(SettingValue::text("a"), SettingValue::list({"a"}));
  EXPECT_NE(SettingValue::integer(1), SettingValue::boolean(true));
  EXPECT_NE(SettingValue::list({"a", "b"}), SettingValue::list({"b", "a"}));
  // The accessor goes by kind: a choice gives null although its payload is text as well.
  EXPECT_EQ(SettingValue::choice("a").if_text(), nullptr);
  EXPECT_EQ(*SettingValue::text("a").if_text(), "a");
}

// Copies of a list share its items; every copy, and a value moved from,
// still reads and compares as the whole list.
TEST(SettingValue, CopiesOfAListShareItsItemsAndStayWhole) {
  SettingValue original = SettingValue::list({"Halvaren", "Vesk"});
  SettingValue copy = original;
  // Compares the pointers, not the items, so it holds only while both values share one list.
  EXPECT_EQ(copy.if_list(), original.if_list());
  SettingValue moved = std::move(original);
  // Stops the test here if the moved-from value lost its list, before the comparison below relies
  // on it.
  ASSERT_NE(original.if_list(), nullptr);
  EXPECT_EQ(original, SettingValue::list({"Halvaren", "Vesk"}));
  EXPECT_EQ(moved, copy);
  // Assigning to one copy must replace its list and not write into the shared items, or moved
  // would change too.
  copy = SettingValue::list({"Vesk"});
  EXPECT_EQ(*moved.if_list(), (std::vector<std::string>{"Halvaren", "Vesk"}));
  EXPECT_NE(moved, copy);
}

TEST(SettingKey, BlankTextIsRefusedAndOtherTextKeptAsItIs) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", false}, {" ", false}, {"\t\n\u3000", false}, {"language", true}, {" language ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vesk::expected<SettingKey, ValidationError> key = SettingKey::parse(c.text);
    if (c.valid) {
      ASSERT_TRUE(key);
      // Blankness is tested without trimming the stored text, so " language " keeps both spaces.
      EXPECT_EQ(key->str(), c.text);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(debug_repr(key.error()),
                "ValidationError { field: \"key\", message: \"settings key is empty\" }");
    }
  }
}

TEST(SettingKeyDeathTest, ABlankSchemaKeyIsABrokenInvariant) {
  EXPECT_DEATH(SettingKey::from_schema("  "), "schema keys are non-empty");
}

} // namespace
} // namespace vesk
