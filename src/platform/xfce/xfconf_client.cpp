// Xfconf's GetAllProperties, GetProperty, SetProperty and ResetProperty, and
// its change signals, for one channel.
#include "platform/xfce/xfconf_client.hpp"

#include "freedesktop/dbus_call.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vesk {

namespace {

// Each method packs the channel name and its arguments into a tuple, sends it through one blocking
// helper to a fixed bus name, path and interface, and turns the reply or failure into the caller's
// result. Reads and resets take the service's two not-known errors as an answer, while a write
// reports every failure. Watching works apart from these calls: two signal subscriptions share one
// filter, and the returned handle ends both.
constexpr const char* xfconf_name = "org.xfce.Xfconf";
constexpr const char* xfconf_path = "/org/xfce/Xfconf";
constexpr const char* xfconf_interface = "org.xfce.Xfconf";
constexpr std::string_view property_not_found = "org.xfce.Xfconf.Error.PropertyNotFound";
constexpr std::string_view channel_not_found = "org.xfce.Xfconf.Error.ChannelNotFound";

// Whether the call failed because the service knows no such property or
// channel: answers, not errors.
bool names_nothing(const GlibError& error) {
  // GLib recovers the remote error name from a GError, for unregistered errors by parsing the
  // message's "GDBus.Error:" prefix. The message must therefore reach this point with that prefix
  // intact, or an absent property would count as a failure.
  GError* copy = g_error_new_literal(error.domain, error.code, error.message.c_str());
  GCharPtr remote(g_dbus_error_get_remote_error(copy));
  g_error_free(copy);
  // No remote name means the error arose locally, as a timeout does, so it stays a failure.
  if (!remote)
    return false;
  const std::string_view name = remote.get();
  return name == property_not_found || name == channel_not_found;
}

vesk::expected<Ref<GVariant>, GlibError> call(const XfconfClient& client, const char* method,
                                              GVariant* parameters, const char* reply_type) {
  return call_method_sync(client.connection(), xfconf_name, xfconf_path, xfconf_interface, method,
                          parameters, reply_type, main_thread_call_timeout);
}

using PropertyFilter = std::function<void(std::string_view property)>;

void on_property_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  // A subscription does not check a signal's signature, so the shape is tested before the second
  // child is taken. Requiring at least two children, not exactly two, leaves room for a signal
  // that carries more after the property name.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(parameters) < 2)
    return;
  Ref<GVariant> property = adopt(g_variant_get_child_value(parameters, 1));
  if (!g_variant_is_of_type(property, G_VARIANT_TYPE_STRING))
    return;
  (*static_cast<std::shared_ptr<PropertyFilter>*>(data))
      ->
      operator()(g_variant_get_string(property, nullptr));
}

guint subscribe(GDBusConnection* connection, const char* signal, const std::string& channel,
                const std::shared_ptr<PropertyFilter>& filter) {
  // The null sender matches any sender, and the channel is matched against the signal's first
  // argument. Each subscription owns its own heap copy of the shared pointer, which the destroy
  // notify deletes, so ending one leaves the filter alive for the other.
  return g_dbus_connection_signal_subscribe(
      connection, nullptr, xfconf_interface, signal, xfconf_path, channel.c_str(),
      G_DBUS_SIGNAL_FLAGS_NONE, on_property_signal, new std::shared_ptr<PropertyFilter>(filter),
      [](gpointer data) { delete static_cast<std::shared_ptr<PropertyFilter>*>(data); });
}

} // namespace

vesk::expected<std::vector<XfconfProperty>, ActivationError>
XfconfClient::get_all_xfconf_properties(const std::string& base) const {
  auto reply = call(*this, "GetAllProperties",
                    g_variant_new("(ss)", channel_.c_str(), base.c_str()), "(a{sv})");
  if (!reply) {
    if (names_nothing(reply.error()))
      return std::vector<XfconfProperty>{};
    return vesk::unexpected(ActivationError::unreachable(
        fmt::format("{}: {}", "GetAllProperties", reply.error().message)));
  }
  std::vector<XfconfProperty> properties;
  Ref<GVariant> all = adopt(g_variant_get_child_value(*reply, 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, all);
  const char* name = nullptr;
  GVariant* value = nullptr;
  // The name is borrowed from the dictionary, so "all" must outlive the loop; push_back copies it.
  // The value arrives already unwrapped as a new reference, which adopt takes over.
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value))
    properties.push_back({name, adopt(value)});
  // Comparison is by byte, not by locale: "/x/B" comes before "/x/a" because 66 is less than 97.
  std::sort(properties.begin(), properties.end(),
            [](const XfconfProperty& a, const XfconfProperty& b) { return a.name < b.name; });
  return properties;
}

vesk::expected<Ref<GVariant>, ActivationError>
XfconfClient::get_xfconf_property(const std::string& property) const {
  auto reply =
      call(*this, "GetProperty", g_variant_new("(ss)", channel_.c_str(), property.c_str()), "(v)");
  if (!reply) {
    // Absence is a successful result holding a null reference, so callers must test both the
    // result and the reference inside it.
    if (names_nothing(reply.error()))
      return Ref<GVariant>();
    return vesk::unexpected(
        ActivationError::unreachable(fmt::format("{}: {}", "GetProperty", reply.error().message)));
  }
  // Two layers come off: a reply of (<'Adwaita'>) gives the variant <'Adwaita'> here, then the
  // plain string on the next line.
  Ref<GVariant> boxed = adopt(g_variant_get_child_value(*reply, 0));
  return adopt(g_variant_get_variant(boxed));
}

vesk::expected<void, ActivationError> XfconfClient::set_xfconf_property(const std::string& property,
                                                                        GVariant* value) const {
  auto reply = call(*this, "SetProperty",
                    g_variant_new("(ssv)", channel_.c_str(), property.c_str(), value), "()");
  if (!reply)
    return vesk::unexpected(ActivationError::refused(
        fmt::format("SetProperty {}: {}", property, reply.error().message)));
  return {};
}

vesk::expected<void, ActivationError>
XfconfClient::reset_xfconf_property(const std::string& property, bool recursive) const {
  auto reply = call(*this, "ResetProperty",
                    g_variant_new("(ssb)", channel_.c_str(), property.c_str(), recursive), "()");
  // Being unknown is already the state a reset aims for, so resetting the same property twice
  // succeeds.
  if (!reply && !names_nothing(reply.error()))
    return vesk::unexpected(ActivationError::refused(
        fmt::format("ResetProperty {}: {}", property, reply.error().message)));
  return {};
}

Subscription
XfconfClient::watch_xfconf_properties(std::function<void(std::string_view property)> filter) const {
  auto shared = std::make_shared<PropertyFilter>(std::move(filter));
  const guint changed = subscribe(connection_, "PropertyChanged", channel_, shared);
  const guint removed = subscribe(connection_, "PropertyRemoved", channel_, shared);
  // The closure holds its own connection reference and both ids, not the client, so the handle may
  // outlive the client.
  return Subscription([connection = connection_, changed, removed] {
    g_dbus_connection_signal_unsubscribe(connection, changed);
    g_dbus_connection_signal_unsubscribe(connection, removed);
  });
}

} // namespace vesk
