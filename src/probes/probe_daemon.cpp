// The probes' stand-in for the dictation daemon.
#include "probes/probe_daemon.hpp"

#include "platform-core/dictation_daemon.hpp"
#include "platform-core/glib_ptr.hpp"

#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace vesk {
namespace {

// Stands in for a daemon on D-Bus in two independent steps: serve_probe_daemon exports an object
// whose interface is parsed from XML, and request_probe_daemon_name claims the name that clients
// address. Neither calls the other, so a caller needs both on one connection to be reachable by
// name. Exporting first means that the object is already there when the name appears. Property
// reads end in get_property, which keeps no state.
constexpr const char* introspection = "<node><interface name='com.halvaren.Vesk.Dictation'>"
                                      "<property name='Activation' type='s' access='read'/>"
                                      "{}</interface></node>";
constexpr const char* older_property = "<property name='Shortcut' type='s' access='read'/>";

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                       const char* property, GError**, gpointer) {
  return g_variant_new_string(std::strcmp(property, "Activation") == 0 ? "control" : "");
}

// The method and setter slots can stay null because the XML declares no methods and only readable
// properties.
const GDBusInterfaceVTable v_table = {nullptr, get_property, nullptr, {}};

constexpr const char* bus_service = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";
constexpr int bus_call_timeout_ms = 1000;
// With this flag a taken name is refused at once, instead of leaving the connection waiting to
// inherit it.
constexpr guint32 do_not_queue = 4;
// RequestName's answers.
constexpr guint32 primary_owner = 1;
constexpr guint32 in_queue = 2;
constexpr guint32 name_exists = 3;
constexpr guint32 already_owner = 4;

// The process id of the daemon name's owner, when the bus knows it.
std::optional<guint32> name_owner_process(GDBusConnection* connection) {
  // No error slot is passed: the process id only enriches a message, so a failed call, for
  // instance because the owner has just left, simply gives nullopt.
  Ref<GVariant> reply = adopt(g_dbus_connection_call_sync(
      connection, bus_service, bus_path, bus_service, "GetConnectionUnixProcessID",
      g_variant_new("(s)", dictation_daemon::bus_name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, nullptr));
  if (!reply)
    return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  return pid;
}

} // namespace

vesk::expected<guint, std::string> serve_probe_daemon(GDBusConnection* connection,
                                                      bool older_form) {
  std::string xml = introspection;
  // The 2 is the length of the {} marker: the older form swaps in the Shortcut element, the newer
  // one just removes the marker. The marker must stay in the text, since replace throws when find
  // gives npos.
  xml.replace(xml.find("{}"), 2, older_form ? older_property : "");
  ErrorSlot parse_error;
  Ref<GDBusNodeInfo> node = adopt(g_dbus_node_info_new_for_xml(xml.c_str(), parse_error.out()));
  // The result is borrowed from node, so node must live until the registration, which takes its
  // own reference.
  GDBusInterfaceInfo* interface =
      node ? g_dbus_node_info_lookup_interface(node, dictation_daemon::interface_name) : nullptr;
  if (!interface)
    return vesk::unexpected(std::string("the probe's daemon interface did not parse"));
  ErrorSlot error;
  const guint id =
      g_dbus_connection_register_object(connection, dictation_daemon::object_path, interface,
                                        &v_table, nullptr, nullptr, error.out());
  // GDBus gives 0 only on failure, so a returned id is never 0.
  if (!id)
    return vesk::unexpected("the probe could not serve its stand-in daemon: " +
                            error.take().message);
  return id;
}

vesk::expected<void, std::string> request_probe_daemon_name(GDBusConnection* connection) {
  ErrorSlot error;
  Ref<GVariant> reply = adopt(g_dbus_connection_call_sync(
      connection, bus_service, bus_path, bus_service, "RequestName",
      g_variant_new("(su)", dictation_daemon::bus_name, do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, error.out()));
  if (!reply)
    return vesk::unexpected(error.take().message);
  // A reply means only that the call went through; the number in it says whether the name was
  // granted.
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  switch (answer) {
  case primary_owner:
  case already_owner: // the primary owner all the same
    return {};
  case name_exists:
    // A dictation daemon of the user's, most likely: the probe's stand-in
    // would never be reached, and every check that needs it would fail
    // late and blame something else.
    if (std::optional<guint32> pid = name_owner_process(connection))
      return vesk::unexpected(fmt::format("another program owns it (process {})", *pid));
    return vesk::unexpected(std::string("another program owns it"));
  case in_queue:
    return vesk::unexpected(std::string("the bus put the probe in the queue for it"));
  default:
    return vesk::unexpected(fmt::format("the bus answered {}", answer));
  }
}

vesk::expected<void, std::string> own_probe_daemon_name(GDBusConnection* connection) {
  auto requested = request_probe_daemon_name(connection);
  if (!requested)
    return vesk::unexpected("the probe could not own the daemon's name: " + requested.error());
  return {};
}

} // namespace vesk
