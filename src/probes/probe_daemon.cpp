// The probes' stand-in for the dictation daemon.
#include "probes/probe_daemon.hpp"

#include "platform-core/dictation_daemon.hpp"
#include "platform-core/glib_ptr.hpp"

#include <cstring>

namespace vesk {
namespace {

constexpr const char* introspection = "<node><interface name='com.halvaren.Vesk.Dictation'>"
                                      "<property name='Activation' type='s' access='read'/>"
                                      "{}</interface></node>";
constexpr const char* older_property = "<property name='Shortcut' type='s' access='read'/>";

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                       const char* property, GError**, gpointer) {
  return g_variant_new_string(std::strcmp(property, "Activation") == 0 ? "control" : "");
}

const GDBusInterfaceVTable v_table = {nullptr, get_property, nullptr, {}};

} // namespace

vesk::expected<guint, std::string> serve_probe_daemon(GDBusConnection* connection,
                                                      bool older_form) {
  std::string xml = introspection;
  xml.replace(xml.find("{}"), 2, older_form ? older_property : "");
  ErrorSlot parse_error;
  Ref<GDBusNodeInfo> node = adopt(g_dbus_node_info_new_for_xml(xml.c_str(), parse_error.out()));
  GDBusInterfaceInfo* interface =
      node ? g_dbus_node_info_lookup_interface(node, dictation_daemon::interface_name) : nullptr;
  if (!interface)
    return vesk::unexpected(std::string("the probe's daemon interface did not parse"));
  ErrorSlot error;
  const guint id =
      g_dbus_connection_register_object(connection, dictation_daemon::object_path, interface,
                                        &v_table, nullptr, nullptr, error.out());
  if (!id)
    return vesk::unexpected("the probe could not serve its stand-in daemon: " +
                            error.take().message);
  return id;
}

vesk::expected<void, std::string> own_probe_daemon_name(GDBusConnection* connection) {
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", dictation_daemon::bus_name, 4u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error.out());
  if (!reply)
    return vesk::unexpected("the probe could not own the daemon's name: " + error.take().message);
  g_variant_unref(reply);
  return {};
}

} // namespace vesk
