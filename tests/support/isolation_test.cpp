// What the buses of a test can start: the harness's session bus nothing, a
// private session or system bus only the services it names, whatever the
// machine installed.
#include "bus_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::UnorderedElementsAreArray;

// Asks the bus itself which names it could start. A failed call throws instead of returning an
// empty list, so it fails the test with the bus's message.
std::vector<std::string> activatable_names(GDBusConnection* connection) {
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      error.out());
  if (!reply)
    throw std::runtime_error("the bus did not list its services: " + error.take().message);
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  // "&s" lends a pointer into the reply without copying, so each name is copied into the vector
  // before the reply is released.
  const char* name = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name))
    names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

// The bus lists its own name, org.freedesktop.DBus, among the activatable ones, so a list of
// exactly that one name means that nothing else can be started.
TEST(Isolation, TheSessionBusActivatesNoServiceOfTheMachine) {
  ErrorSlot error;
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error.take().message;
  EXPECT_EQ(activatable_names(bus), std::vector<std::string>{"org.freedesktop.DBus"});
}

TEST(Isolation, APrivateBusActivatesOnlyTheServicesItNames) {
  // The empty list checks that nothing gets in by default, the other that a named service does get
  // in and brings no others.
  const std::vector<std::vector<std::string>> cases = {{}, {"org.xfce.Xfconf"}};
  for (const std::vector<std::string>& named : cases) {
    SCOPED_TRACE(testing::PrintToString(named));
    PrivateBus bus(named);
    std::vector<std::string> expected = named;
    // The bus's own name is added to each case, and the match ignores order because the bus
    // promises none.
    expected.push_back("org.freedesktop.DBus");
    EXPECT_THAT(activatable_names(bus.connection()), UnorderedElementsAreArray(expected));
  }
}

TEST(Isolation, APrivateSystemBusActivatesOnlyTheServicesItNames) {
  if (!PrivateSystemBus::available())
    GTEST_SKIP()
        << "a system bus of the test's own needs a mount namespace (unshare), which this machine "
           "refuses this user";
  const std::vector<std::vector<std::string>> cases = {{}, {"org.freedesktop.Accounts"}};
  for (const std::vector<std::string>& named : cases) {
    SCOPED_TRACE(testing::PrintToString(named));
    // A service that is not installed cannot be listed, so that case is passed over while the
    // empty one still runs. The emptiness test comes first because front() on an empty vector is
    // undefined.
    if (!named.empty() && !system_service_installed(named.front()))
      continue;
    PrivateSystemBus bus(named);
    std::vector<std::string> expected = named;
    expected.push_back("org.freedesktop.DBus");
    EXPECT_THAT(activatable_names(bus.connection()), UnorderedElementsAreArray(expected));
  }
}

} // namespace
} // namespace vesk::test
