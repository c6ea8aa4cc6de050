// Blocking D-Bus method calls with the caller's time-out.
#include "freedesktop/dbus_call.hpp"

#include "freedesktop/session_bus.hpp"

namespace vesk {

// Turns GLib's blocking call into an expected value: the reply as an owned reference, or the GLib
// error.
vesk::expected<Ref<GVariant>, GlibError>
call_method_sync(GDBusConnection* connection, const std::string& destination,
                 const std::string& object_path, const std::string& interface_name,
                 const std::string& method, GVariant* parameters, const std::string& reply_type,
                 std::chrono::milliseconds timeout) {
  const bool on_bus = is_message_bus(connection);
  // An empty signature becomes a null type, with which GLib accepts a reply of any type; otherwise
  // a reply of another type is an error.
  GVariantType* type = reply_type.empty() ? nullptr : g_variant_type_new(reply_type.c_str());
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, on_bus ? destination.c_str() : nullptr, object_path.c_str(),
      interface_name.c_str(), method.c_str(), parameters, type, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(timeout.count()), nullptr, error.out());
  // Freed before the reply is tested, so that both outcomes release it.
  if (type)
    g_variant_type_free(type);
  if (!reply)
    return vesk::unexpected(error.take());
  return adopt(reply);
}

} // namespace vesk
