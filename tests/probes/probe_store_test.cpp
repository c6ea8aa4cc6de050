// ProbeStore: one text for every key, other kinds dropped, no watch.
#include "probes/probe_store.hpp"

#include "../settings/printers.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Drives a ProbeStore through its settings calls, first empty, then with a text stored, then
// through a copy, and checks that asking it for a watch yields an error.
TEST(ProbeStore, KeepsOneTextForEveryKeyAndDropsOtherKinds) {
  ProbeStore store;
  EXPECT_EQ(store.get_setting("language"), SettingValue::text(""));
  EXPECT_EQ(store.setting_has_user_value("language"), false);
  ASSERT_TRUE(store.list_settings().has_value());
  EXPECT_TRUE(store.list_settings()->empty());

  // A dropped value still reports success, so the return value alone cannot show that nothing was
  // stored.
  const SettingValue dropped[] = {SettingValue::boolean(true), SettingValue::choice("fr"),
                                  SettingValue::integer(3), SettingValue::list({"fr"})};
  for (const SettingValue& value : dropped) {
    EXPECT_TRUE(store.set_setting("language", value)) << debug_repr(value);
    EXPECT_EQ(store.setting_has_user_value("language"), false) << debug_repr(value);
  }

  ASSERT_TRUE(store.set_setting("language", SettingValue::text("bn")));
  EXPECT_EQ(store.get_setting("another-key"), SettingValue::text("bn"));
  EXPECT_EQ(store.setting_has_user_value("another-key"), true);
  // With "bn" already stored, a dropped kind must leave it in place, not clear it.
  EXPECT_TRUE(store.set_setting("language", SettingValue::boolean(false)));
  EXPECT_EQ(store.get_setting("language"), SettingValue::text("bn"));

  ProbeStore copy = store;
  // The original held "bn" until here, so it can read empty below only if the write through the
  // copy reached it.
  ASSERT_TRUE(copy.set_setting("x", SettingValue::text("")));
  EXPECT_EQ(store.stored_text(), "") << "copies share the text";
}

TEST(ProbeStore, RefusesToWatchWithAnOpenError) {
  ProbeStore store;
  bool called = false;
  auto watch = store.watch_settings([&](const SettingChange&) { called = true; });
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().message(),
            "cannot open the Vesk settings store: the probe store has no subscriptions");
  EXPECT_FALSE(called);
}

} // namespace
} // namespace vesk
