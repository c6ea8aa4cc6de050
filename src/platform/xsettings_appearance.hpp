// The appearance the desktop's theme name and the toolkit's settings imply:
// the fallback behind the portal, and the only source where there is none.
#pragma once

#include "freedesktop/appearance.hpp"
#include "platform/xfce/xfconf_client.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vesk {

inline constexpr std::string_view xsettings_channel = "xsettings";

// Reads everything afresh on each call; never fails (a missing bus, service,
// property, toolkit settings or an uninitialised libadwaita only removes one
// source of information). Main thread: toolkit objects.
class XsettingsAppearance final : public AppearanceSource {
public:
  using ThemeNameCell = std::function<std::optional<std::string>()>;

  // `client` reads the theme name from the "xsettings" channel (XFCE only);
  // `startup_theme_name` gives the name captured at start-up, by default the
  // process-wide cell.
  explicit XsettingsAppearance(std::optional<XfconfClient> client,
                               ThemeNameCell startup_theme_name = {});

  Appearance appearance() override;
  Subscription connect_changed(std::function<void()> changed) override;

  // The theme name used: Xfconf's "/Net/ThemeName", else the start-up name,
  // else the toolkit's current one.
  std::optional<std::string> theme_name() const;

private:
  std::optional<XfconfClient> client_;
  ThemeNameCell startup_theme_name_;
};

} // namespace vesk
