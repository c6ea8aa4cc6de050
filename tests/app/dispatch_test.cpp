// The probe dispatch: which values set a probe variable, which probe runs,
// and that a probe run builds no application and owns no bus name.
#include "app/application.hpp"
#include "platform-core/product.hpp"
#include "probes/probe_modes.hpp"
#include "child_process.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vesk::test {
namespace {

TEST(ProbeDispatch, OnlyOneAndTrueInAnyCaseSetAVariable) {
  struct Case {
    const char* value;
    bool set;
  };
  const Case cases[] = {
      {"1", true},
      {"true", true},
      {"TRUE", true},
      {"TrUe", true},
      {"", false},
      {"yes", false},
      {"2", false},
      {"0", false},
      {"true ", false},
      {" 1", false},
      {"1 ", false},
      {"11", false},
      {"truth", false},
      {"tru", false},
      {"false", false},
      {"t\xc3\xbc"
       "e",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    EXPECT_EQ(probe_variable_is_set(c.value), c.set);
  }
  EXPECT_FALSE(probe_variable_is_set(nullptr)) << "an unset variable";
}

TEST(ProbeDispatch, TheFirstSetVariableInTableOrderWins) {
  const std::vector<std::string> order = {
      "VESK_CONFIG_TEMPLATE_TEST",   "VESK_CONFIG_ACCESSIBILITY_TEST",
      "VESK_CONFIG_TYPING_TEST",     "VESK_CONFIG_VOCABULARY_TEST",
      "VESK_CONFIG_ONBOARDING_TEST", "VESK_CONFIG_ONBOARDING_CONTROL_TEST",
      "VESK_CONFIG_SHORTCUT_TEST",   "VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST",
      "VESK_CONFIG_BACKENDS_TEST",
  };
  register_probes(probe_entries());
  ASSERT_EQ(probe_entries().size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(probe_entries()[i].variable, order[i]) << "position " << i;

  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* chosen; // null: none
  };
  const Case cases[] = {
      {"nothing set", {}, nullptr},
      {"typing in capitals", {{"VESK_CONFIG_TYPING_TEST", "TRUE"}}, "VESK_CONFIG_TYPING_TEST"},
      {"typing \"yes\" is passed over for a later one",
       {{"VESK_CONFIG_TYPING_TEST", "yes"}, {"VESK_CONFIG_BACKENDS_TEST", "1"}},
       "VESK_CONFIG_BACKENDS_TEST"},
      {"template before backends",
       {{"VESK_CONFIG_TEMPLATE_TEST", "1"}, {"VESK_CONFIG_BACKENDS_TEST", "1"}},
       "VESK_CONFIG_TEMPLATE_TEST"},
      {"an unknown variable counts for nothing", {{"VESK_CONFIG_OTHER_TEST", "1"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeEntry* entry = requested_probe([&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_STREQ(entry ? entry->variable : nullptr, c.chosen);
  }
}

// gtk_init without a reachable display ends the process with a warning and
// G_DEBUG=fatal-warnings stops it on any warning, so a clean answer shows
// that no probe entry connects to a bus, and that a built probe tells that
// the toolkit could not start without warning first.
TEST(ProbeDispatch, EachVariableRunsItsProbeWithoutToolkitOrBus) {
  const std::string no_display = "could not initialize GTK: cannot open the display :4242";
  const std::pair<const char*, std::string> probes[] = {
      {"VESK_CONFIG_TEMPLATE_TEST", "template probe " + no_display},
      {"VESK_CONFIG_ACCESSIBILITY_TEST", "accessibility probe " + no_display},
      {"VESK_CONFIG_TYPING_TEST", "typing probe " + no_display},
      {"VESK_CONFIG_VOCABULARY_TEST", "vocabulary probe " + no_display},
      {"VESK_CONFIG_ONBOARDING_TEST", "onboarding probe " + no_display},
      {"VESK_CONFIG_ONBOARDING_CONTROL_TEST", "onboarding control probe " + no_display},
      {"VESK_CONFIG_SHORTCUT_TEST", "shortcut probe " + no_display},
      {"VESK_CONFIG_SHORTCUT_UNSUPPORTED_TEST", "unsupported shortcut probe " + no_display},
      {"VESK_CONFIG_BACKENDS_TEST", "backends probe " + no_display},
  };
  for (const auto& [variable, sentence] : probes) {
    SCOPED_TRACE(variable);
    const ChildOptions unreachable{
        .env = {{variable, "1"},
                {"DISPLAY", ":4242"},
                {"GDK_BACKEND", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                {"G_DEBUG", "fatal-warnings"}}};
    const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, unreachable);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vesk-config " + sentence + "\n");
    EXPECT_EQ(run.exit_status, 1);
  }
}

// The template probe runs first and ends at the toolkit, which cannot reach
// the display: the run is over before any window or application could be.
TEST(ProbeDispatch, AProbeRunBuildsNoApplicationAndOwnsNoName) {
  ScopedEnv template_probe("VESK_CONFIG_TEMPLATE_TEST", "1");
  ScopedEnv backends_probe("VESK_CONFIG_BACKENDS_TEST", "true");
  ScopedEnv display("DISPLAY", ":4242");
  ScopedEnv backend("GDK_BACKEND", std::nullopt);
  register_probes(probe_entries());
  EXPECT_EQ(run_application(), 1);
  EXPECT_EQ(g_application_get_default(), nullptr);

  ErrorSlot error;
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error.take().message;
  Ref<GVariant> reply = adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", application_id), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, error.out()));
  ASSERT_TRUE(reply) << error.take().message;
  gboolean owned = TRUE;
  g_variant_get(reply, "(b)", &owned);
  EXPECT_FALSE(owned);
}

} // namespace
} // namespace vesk::test
