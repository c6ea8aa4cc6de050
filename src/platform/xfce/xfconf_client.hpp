// A small blocking client of XFCE's configuration service, bound to one
// channel.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/key_chord.hpp"
#include "platform-core/subscription.hpp"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// One property of a channel and its value (unwrapped from its variant).
struct XfconfProperty {
  std::string name;
  Ref<GVariant> value;
};

// Every call blocks the calling thread for at most 2000 ms. A property or
// channel the service does not know reads as absent; other failures are
// ActivationErrors whose text holds the call error's message. The client is
// used on the thread that made it.
class XfconfClient {
public:
  XfconfClient(std::string channel, Ref<GDBusConnection> connection)
      : channel_(std::move(channel)), connection_(std::move(connection)) {}

  const std::string& channel() const { return channel_; }
  GDBusConnection* connection() const { return connection_; }

  // The properties at and below `base`, sorted by name in byte order;
  // entries that do not decode are skipped. Unreachable "GetAllProperties: {}".
  vesk::expected<std::vector<XfconfProperty>, ActivationError>
  get_all_xfconf_properties(const std::string& base) const;
  // The value, or a null reference when absent. Unreachable "GetProperty: {}".
  vesk::expected<Ref<GVariant>, ActivationError>
  get_xfconf_property(const std::string& property) const;
  // Stores `value` (a floating reference is consumed). Refused
  // "SetProperty {property}: {}".
  vesk::expected<void, ActivationError> set_xfconf_property(const std::string& property,
                                                            GVariant* value) const;
  // Resets the property (and those below it when `recursive`); an absent one
  // counts as reset. Refused "ResetProperty {property}: {}".
  vesk::expected<void, ActivationError> reset_xfconf_property(const std::string& property,
                                                              bool recursive) const;
  // Calls `filter` with the property name of every PropertyChanged and
  // PropertyRemoved of this channel, from any sender, on the thread-default
  // main context of this call; the filter decides whether to call its own
  // callback. Ending the handle ends both subscriptions.
  Subscription watch_xfconf_properties(std::function<void(std::string_view property)> filter) const;

private:
  std::string channel_;
  Ref<GDBusConnection> connection_;
};

} // namespace vesk
