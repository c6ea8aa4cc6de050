// The portal's appearance namespace: one blocking read at creation, then
// "SettingChanged" signals keep the cache current.
#include "freedesktop/portal_appearance.hpp"

#include "freedesktop/dbus_call.hpp"
#include "freedesktop/session_bus.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace vesk {

namespace {

// Keeps a cache of the portal's settings and lays it over a fallback source. The factory reads the
// settings with one blocking call, decodes them into a state and hands that to the source, whose
// constructor subscribes to later changes. The signal handlers share ownership of the state and
// write to it without touching the source object. A read merges the cache with what the fallback
// answers at that moment, without asking the portal again.
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";

// GLib's getter requires the exact type, so null and other types are turned into nullopt first.
std::optional<guint32> as_uint32(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    return std::nullopt;
  return g_variant_get_uint32(value);
}

bool is_unit(double component) {
  // A NaN fails both comparisons.
  return component >= 0.0 && component <= 1.0;
}

using SettingHandler = std::function<void(std::string_view key, GVariant* value)>;

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  // Asking for a child past the end is a fatal GLib error, so the count is tested before children
  // 1 and 2 are fetched. Child 0, the namespace, is not read because the subscription already
  // filters on it.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(parameters) < 3)
    return;
  Ref<GVariant> key = adopt(g_variant_get_child_value(parameters, 1));
  Ref<GVariant> boxed = adopt(g_variant_get_child_value(parameters, 2));
  if (!g_variant_is_of_type(key, G_VARIANT_TYPE_STRING) ||
      !g_variant_is_of_type(boxed, G_VARIANT_TYPE_VARIANT))
    return;
  // The child of type "v" is still a box. It is opened here because the decoder tests the type of
  // the inner value.
  Ref<GVariant> value = adopt(g_variant_get_variant(boxed));
  (*static_cast<SettingHandler*>(data))(g_variant_get_string(key, nullptr), value);
}

// Subscribes `handler` to the appearance namespace's "SettingChanged". The
// sender is matched only on message-bus connections (a peer connection has
// no names). The handler runs on the thread-default main context of this
// call.
Subscription subscribe_setting_changed(GDBusConnection* connection, SettingHandler handler) {
  // The handler moves to the heap and belongs to the subscription; GLib runs the deleter after the
  // subscription is withdrawn.
  const guint id = g_dbus_connection_signal_subscribe(
      connection, is_message_bus(connection) ? portal_name : nullptr, settings_interface,
      "SettingChanged", portal_path, appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE,
      on_setting_changed, new SettingHandler(std::move(handler)),
      [](gpointer data) { delete static_cast<SettingHandler*>(data); });
  // The handle holds its own reference to the connection, so the id can still be withdrawn after
  // the caller has let go of it.
  return Subscription([connection = retain(connection), id] {
    g_dbus_connection_signal_unsubscribe(connection, id);
  });
}

} // namespace

void decode_portal_setting(PortalAppearanceState& state, std::string_view key, GVariant* value) {
  if (key == "color-scheme") {
    const std::optional<guint32> scheme = as_uint32(value);
    // Only 1 and 2 are wishes, for true and false. Any other number, such as 0, and a missing
    // value clear the field, so the fallback decides again.
    state.prefer_dark = scheme == 1u   ? std::optional<bool>(true)
                        : scheme == 2u ? std::optional<bool>(false)
                                       : std::nullopt;
  } else if (key == "contrast") {
    // A 0 gives unset and not false, so the portal can turn high contrast on but cannot turn off
    // what the fallback asks for. Reduced motion follows the same rule.
    state.high_contrast = as_uint32(value) == 1u ? std::optional<bool>(true) : std::nullopt;
  } else if (key == "reduced-motion") {
    state.reduced_motion = as_uint32(value) == 1u ? std::optional<bool>(true) : std::nullopt;
  } else if (key == "accent-color") {
    // Cleared before the tests, so an unusable value also removes the earlier colour: (0.2, 0.4,
    // 1.0) is stored, while (0.2, 0.4, 1.5) leaves no accent.
    state.accent.reset();
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("(ddd)"))) {
      AccentColor colour;
      g_variant_get(value, "(ddd)", &colour.red, &colour.green, &colour.blue);
      if (is_unit(colour.red) && is_unit(colour.green) && is_unit(colour.blue))
        state.accent = colour;
    }
  }
}

// Each field is decided by itself. With a fallback that prefers dark, a portal value of false
// gives false, while an unset one gives true.
Appearance merge_portal_appearance(const Appearance& fallback, const PortalAppearanceState& state) {
  return Appearance{
      .accent = state.accent ? state.accent : fallback.accent,
      .reduced_motion = state.reduced_motion.value_or(fallback.reduced_motion),
      .high_contrast = state.high_contrast.value_or(fallback.high_contrast),
      .prefer_dark = state.prefer_dark.value_or(fallback.prefer_dark),
  };
}

PortalAppearanceSource::PortalAppearanceSource(Ref<GDBusConnection> connection,
                                               PortalAppearanceState initial,
                                               std::shared_ptr<AppearanceSource> fallback)
    : connection_(std::move(connection)),
      state_(std::make_shared<PortalAppearanceState>(std::move(initial))),
      fallback_(std::move(fallback)) {
  // The handler captures the shared state and not the source, so it does not depend on the
  // source's address or lifetime.
  updates_ = subscribe_setting_changed(connection_,
                                       [state = state_](std::string_view key, GVariant* value) {
                                         decode_portal_setting(*state, key, value);
                                       });
}

PortalAppearanceSource::~PortalAppearanceSource() = default;

Appearance PortalAppearanceSource::appearance() {
  const Appearance fallback = fallback_->appearance();
  return merge_portal_appearance(fallback, *state_);
}

Subscription PortalAppearanceSource::connect_changed(std::function<void()> changed) {
  // Shared because two subscriptions, the portal's and the fallback's, run the same callback.
  auto callback = std::make_shared<std::function<void()>>(std::move(changed));
  // This handler decodes into the shared cache before it calls back, so the
  // callback reads the new value whichever subscription the bus served first.
  Subscription portal = subscribe_setting_changed(
      connection_, [state = state_, callback](std::string_view key, GVariant* value) {
        decode_portal_setting(*state, key, value);
        (*callback)();
      });
  Subscription fallback = fallback_->connect_changed([callback] { (*callback)(); });
  return Subscription([portal = std::make_shared<Subscription>(std::move(portal)),
                       fallback = std::make_shared<Subscription>(std::move(fallback))] {
    portal->unsubscribe();
    fallback->unsubscribe();
  });
}

std::shared_ptr<AppearanceSource>
new_portal_appearance_source(GDBusConnection* connection,
                             std::shared_ptr<AppearanceSource> fallback) {
  // The "^as" format reads the array up to its null entry, so that entry must stay last.
  const char* namespaces[] = {appearance_namespace, nullptr};
  auto reply =
      call_method_sync(connection, portal_name, portal_path, settings_interface, "ReadAll",
                       g_variant_new("(^as)", namespaces), "(a{sa{sv}})", main_thread_call_timeout);
  if (!reply)
    return fallback;
  Ref<GVariant> all = adopt(g_variant_get_child_value(*reply, 0));
  Ref<GVariant> settings =
      adopt(g_variant_lookup_value(all, appearance_namespace, G_VARIANT_TYPE("a{sv}")));
  if (!settings)
    return fallback;
  PortalAppearanceState state;
  GVariantIter iter;
  g_variant_iter_init(&iter, settings);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed from `settings` and must not be freed, while each value is a new reference
  // that `owned` releases at the end of the pass. The "v" in the format already unboxes the value,
  // so the decoder sees the same form as from a signal.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    Ref<GVariant> owned = adopt(value);
    decode_portal_setting(state, key, owned);
  }
  return std::make_shared<PortalAppearanceSource>(retain(connection), std::move(state),
                                                  std::move(fallback));
}

std::shared_ptr<AppearanceSource>
new_portal_appearance_source(std::shared_ptr<AppearanceSource> fallback) {
  vesk::expected<Ref<GDBusConnection>, GlibError> bus = open_session_bus();
  if (!bus)
    return fallback;
  return new_portal_appearance_source(*bus, std::move(fallback));
}

} // namespace vesk
