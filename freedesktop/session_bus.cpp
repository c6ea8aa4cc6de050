// Opening the session bus and reading a connection's message-bus flag.
#include "freedesktop/session_bus.hpp"

namespace vesk {

vesk::expected<Ref<GDBusConnection>, GlibError> open_session_bus() {
  ErrorSlot error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus)
    return vesk::unexpected(error.take());
  return adopt(bus);
}

bool is_message_bus(GDBusConnection* connection) {
  return (g_dbus_connection_get_flags(connection) &
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION) != 0;
}

} // namespace vesk
