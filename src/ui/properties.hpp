// What every GObject property of our classes shares: its flags, and a setter
// that notifies only on a real change.
#pragma once

#include <glib-object.h>

#include <utility>

namespace vesk {

// Readable and writable, notified by the setter itself (only when the value
// changes), with static names: the flags of every property we install.
inline constexpr GParamFlags property_flags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS);
// The same for a property only the class itself changes.
inline constexpr GParamFlags read_only_property_flags =
    static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS);

// Stores `value` in `field` and notifies `pspec` on `object` when the two
// differed; gives whether it did. `field` is the property's own storage
// (`value` compares with it and assigns to it, as std::string and
// std::string_view do). On the thread the object belongs to.
template <typename Field, typename Value>
bool set_and_notify(gpointer object, GParamSpec* pspec, Field& field, Value&& value) {
  if (field == value)
    return false;
  field = std::forward<Value>(value);
  g_object_notify_by_pspec(G_OBJECT(object), pspec);
  return true;
}

} // namespace vesk
