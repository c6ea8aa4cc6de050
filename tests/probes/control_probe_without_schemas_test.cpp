// The onboarding control probe as the program runs it in a session whose
// system schemas hold none of GNOME's (the harness run with
// --no-desktop-schemas): on every profile, whether or not its shortcut
// service answers, it names the missing schema and ends, before its first
// scenario.
#include "../app/child_process.hpp"
#include "../platform/bus_fixtures.hpp"
#include "../platform/kde/kglobalaccel_service.hpp"
#include "platform/gnome/media_keys_schema.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "platform/xfce/xfconf_client.hpp"
#include "test_support.hpp"

#include "platform-core/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vesk::test {
namespace {

using EnvChanges = decltype(ChildOptions::env);

TEST(ControlProbeWithoutMediaKeys, NamesTheMissingSchemaOnEveryProfile) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  const Ref<GSettingsSchema> installed = adopt(
      source ? g_settings_schema_source_lookup(source, media_keys::schema_id, TRUE) : nullptr);
  ASSERT_FALSE(installed) << "the harness installed the media-keys schema";

  // Off GNOME the desktop's shortcut service is there and answers: the real
  // xfconfd and the real kglobalaccel5, each on a bus of the test's own (with
  // the user's shortcuts in effect and xflock4 on Super+L, and the lock
  // screen's Meta+L). Without the schema check a run would pass its first
  // scenario and end in GSettings' abort at the second.
  const PrivateContext context;
  const PrivateBus xfconf_bus({"org.xfce.Xfconf"});
  const XfconfClient xfconf(std::string(xfce_shortcuts_channel), retain(xfconf_bus.connection()));
  ASSERT_TRUE(xfconf.set_xfconf_property("/commands/custom/override", g_variant_new_boolean(TRUE)));
  ASSERT_TRUE(
      xfconf.set_xfconf_property("/commands/custom/<Super>l", g_variant_new_string("xflock4")));
  const std::optional<std::string> missing = kglobalaccel_missing();
  std::unique_ptr<KGlobalAccelService> kglobalaccel;
  if (!missing) {
    kglobalaccel = std::make_unique<KGlobalAccelService>(g_get_user_data_dir());
    kglobalaccel->register_action("ksmserver", "Session Management", "Lock Session", "Lock Session",
                                  {{0x10000000 + 0x4C, 0, 0, 0}});
  }
  const struct {
    const char* platform;
    EnvChanges env;
  } cases[] = {
      {"xfce", {{"DBUS_SESSION_BUS_ADDRESS", xfconf_bus.address()}}},
      {"kde", {{"DBUS_SESSION_BUS_ADDRESS", kglobalaccel ? kglobalaccel->address() : ""}}},
      {"gnome", {}},
      {"generic", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    if (!kglobalaccel && c.platform == std::string("kde"))
      continue;
    EnvChanges env = c.env;
    env.emplace_back("VESK_PLATFORM", c.platform);
    env.emplace_back("VESK_CONFIG_ONBOARDING_CONTROL_TEST", "1");
    const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "the probe finds no media-keys schema\n");
    EXPECT_EQ(run.exit_status, 1);
  }
  if (missing)
    GTEST_SKIP() << "the kde profile was left out: " << *missing;
}

} // namespace
} // namespace vesk::test
