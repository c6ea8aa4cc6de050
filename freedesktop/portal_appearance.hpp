// The desktop portal's appearance settings as an appearance source, standing
// in front of a desktop-specific fallback for what the portal leaves unset.
#pragma once

#include "freedesktop/appearance.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string_view>

namespace vesk {

// The portal's cached values; every wish starts unset.
struct PortalAppearanceState {
  std::optional<AccentColor> accent;
  std::optional<bool> reduced_motion;
  std::optional<bool> high_contrast;
  std::optional<bool> prefer_dark;

  bool operator==(const PortalAppearanceState&) const = default;
};

// Applies one (key, value) of the "org.freedesktop.appearance" namespace to
// the state; `value` is the unwrapped value and may be null (missing). A value
// of the wrong type counts as missing; unknown keys are ignored. Pure.
void decode_portal_setting(PortalAppearanceState& state, std::string_view key, GVariant* value);

// The fallback's wishes overlaid with the portal's set values. Pure.
Appearance merge_portal_appearance(const Appearance& fallback, const PortalAppearanceState& state);

class PortalAppearanceSource final : public AppearanceSource {
public:
  // Takes the state read from the portal and subscribes to its changes on
  // `connection`. Use `new_portal_appearance_source` instead.
  PortalAppearanceSource(Ref<GDBusConnection> connection, PortalAppearanceState initial,
                         std::shared_ptr<AppearanceSource> fallback);
  ~PortalAppearanceSource() override;
  PortalAppearanceSource(const PortalAppearanceSource&) = delete;
  PortalAppearanceSource& operator=(const PortalAppearanceSource&) = delete;

  Appearance appearance() override;
  Subscription connect_changed(std::function<void()> changed) override;

private:
  Ref<GDBusConnection> connection_;
  std::shared_ptr<PortalAppearanceState> state_;
  std::shared_ptr<AppearanceSource> fallback_;
  Subscription updates_;
};

// A portal source over `fallback`, reading the portal once with a blocking
// "ReadAll" (at most 2000 ms) on `connection`; the fallback itself when the
// call fails, times out or its reply lacks the appearance namespace. Nothing
// is logged. Main thread: the change subscription dispatches on the
// thread-default main context.
std::shared_ptr<AppearanceSource>
new_portal_appearance_source(GDBusConnection* connection,
                             std::shared_ptr<AppearanceSource> fallback);

// The same on the session bus; the fallback itself when there is none.
std::shared_ptr<AppearanceSource>
new_portal_appearance_source(std::shared_ptr<AppearanceSource> fallback);

} // namespace vesk
