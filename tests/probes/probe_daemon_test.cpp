// The probes' stand-in daemon, served and named on one connection of the
// test's private bus and read from a second one, in both of its forms.
#include "platform-core/dictation_daemon.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/probe_daemon.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace vesk {
namespace {

namespace daemon = dictation_daemon;

// A connection of its own to the session bus, dispatched on the thread's
// default context.
Ref<GDBusConnection> new_connection() {
  ErrorSlot error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  EXPECT_TRUE(address) << (error ? error.take().message : "");
  // The client flag makes this side authenticate as a client, and the message bus flag makes it
  // say Hello to the bus. Without the latter the connection would have no unique name, which the
  // tests compare with the name's owner.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // A connection made from the address is separate each time, where g_bus_get_sync would hand out
  // one shared connection. The tests need two peers on the bus, one serving and one reading or
  // competing for the name.
  Ref<GDBusConnection> connection = adopt(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, error.out()));
  EXPECT_TRUE(connection) << (error ? error.take().message : "");
  return connection;
}

// One call from the reader, answered while this thread's context turns (the
// daemon's getter runs on it too).
vesk::expected<Ref<GVariant>, std::string> call(GDBusConnection* reader, const char* interface,
                                                const char* method, GVariant* parameters,
                                                const char* path = daemon::object_path,
                                                const char* destination = daemon::bus_name) {
  // Filled in by the callback below through a plain pointer to this stack frame, so the frame has
  // to last until the callback has run.
  struct Answer {
    bool done = false;
    Ref<GVariant> value;
    std::string error;
  } answer;
  // The call is asynchronous because the daemon answers from this same thread: a blocking call
  // would keep its getter from running. After 2000 ms without an answer GDBus finishes the call
  // with an error.
  g_dbus_connection_call(
      reader, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        ErrorSlot error;
        a->value =
            adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (error)
          a->error = error.take().message;
        // Set last and on failure as well, since this is what ends the wait.
        a->done = true;
      },
      &answer);
  test::iterate_until([&] { return answer.done; });
  if (!answer.value)
    return vesk::unexpected(answer.error);
  return answer.value;
}

// An error reply, such as the one for a property the interface lacks, comes back as the unexpected
// value. The tests use that to tell a missing property from an empty one.
vesk::expected<std::string, std::string> property(GDBusConnection* reader, const char* name) {
  auto reply = call(reader, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", daemon::interface_name, name));
  if (!reply)
    return vesk::unexpected(reply.error());
  // Get answers with a tuple holding one variant, so the value is two steps in: the tuple's child,
  // then what that variant wraps.
  Ref<GVariant> inner = adopt(g_variant_get_child_value(*reply, 0));
  Ref<GVariant> value = adopt(g_variant_get_variant(inner));
  // The text belongs to the GVariant, so it is copied into a string before the references above
  // are dropped.
  return std::string(g_variant_get_string(value, nullptr));
}

TEST(ProbeDaemon, ServesActivationAndInTheOlderFormAnEmptyShortcut) {
  test::PrivateContext context;
  Ref<GDBusConnection> served = new_connection();
  Ref<GDBusConnection> reader = new_connection();
  ASSERT_TRUE(served && reader);
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "the older form" : "the current form");
    auto id = serve_probe_daemon(served, older);
    ASSERT_TRUE(id) << id.error();
    auto owned = own_probe_daemon_name(served);
    ASSERT_TRUE(owned) << owned.error();

    auto owner =
        call(reader, "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", daemon::bus_name),
             "/org/freedesktop/DBus", "org.freedesktop.DBus");
    ASSERT_TRUE(owner) << owner.error();
    const char* owner_name = nullptr;
    g_variant_get(*owner, "(&s)", &owner_name);
    EXPECT_STREQ(owner_name, g_dbus_connection_get_unique_name(served));

    EXPECT_EQ(property(reader, "Activation"), "control");
    auto shortcut = property(reader, "Shortcut");
    // The older form has the property and answers with an empty string; the current one has to
    // refuse the read.
    if (older)
      EXPECT_EQ(shortcut, "");
    else
      EXPECT_FALSE(shortcut) << "the current form has no Shortcut";

    auto xml = call(reader, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    ASSERT_TRUE(xml) << xml.error();
    const char* text = nullptr;
    g_variant_get(*xml, "(&s)", &text);
    // The daemon's own interface, without the standard ones GDBus adds.
    const std::string all(text);
    // The description is cut down to the one interface element, because the standard interfaces
    // bring methods and signals of their own, which would trip the two checks at the end.
    const std::size_t begin = all.find("<interface name=\"com.halvaren.Vesk.Dictation\">");
    ASSERT_NE(begin, std::string::npos) << all;
    const std::string own = all.substr(begin, all.find("</interface>", begin) - begin);
    EXPECT_NE(own.find("name=\"Activation\""), std::string::npos) << own;
    EXPECT_EQ(own.find("name=\"Shortcut\"") != std::string::npos, older) << own;
    EXPECT_EQ(own.find("<method"), std::string::npos) << "no methods: " << own;
    EXPECT_EQ(own.find("<signal"), std::string::npos) << "no signals: " << own;

    // The next pass registers the other form at the same place on the same connection, which is
    // refused while this one is still there.
    EXPECT_TRUE(g_dbus_connection_unregister_object(served, *id));
  }
}

TEST(ProbeDaemon, AFailedRegistrationSaysSo) {
  test::PrivateContext context;
  Ref<GDBusConnection> served = new_connection();
  ASSERT_TRUE(served);
  auto first = serve_probe_daemon(served, false);
  ASSERT_TRUE(first);
  // The first registration still holds the path and interface on this connection, so GDBus turns
  // the second one down.
  auto second = serve_probe_daemon(served, false);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("the probe could not serve its stand-in daemon: "))
      << second.error();
  g_dbus_connection_unregister_object(served, *first);
  // With the connection closed the request for the name cannot reach the bus, which brings out the
  // other failure text.
  g_dbus_connection_close_sync(served, nullptr, nullptr);
  auto closed = own_probe_daemon_name(served);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with("the probe could not own the daemon's name: "))
      << closed.error();
}

// The name held by another connection (a running daemon's): the request is
// answered, but the probe does not own the name, and says who does.
TEST(ProbeDaemon, ANameAnotherProgramOwnsIsAFailureNamingItsProcess) {
  test::PrivateContext context;
  Ref<GDBusConnection> daemon_connection = new_connection();
  Ref<GDBusConnection> served = new_connection();
  ASSERT_TRUE(daemon_connection && served);
  ASSERT_TRUE(own_probe_daemon_name(daemon_connection));
  auto owned = own_probe_daemon_name(served);
  ASSERT_FALSE(owned);
  // Both connections are this process's.
  EXPECT_EQ(owned.error(),
            "the probe could not own the daemon's name: another program owns it (process " +
                std::to_string(getpid()) + ")");
}

} // namespace
} // namespace vesk
