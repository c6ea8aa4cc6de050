// What the desktop wishes for the interface's look, and the port that
// supplies it.
#pragma once

#include "platform-core/subscription.hpp"

#include <functional>
#include <optional>

namespace vesk {

// An accent colour; each component lies in 0..1.
struct AccentColor {
  double red = 0;
  double green = 0;
  double blue = 0;

  bool operator==(const AccentColor&) const = default;
};

// The desktop's wishes as the interface uses them.
struct Appearance {
  std::optional<AccentColor> accent;
  bool reduced_motion = false;
  bool high_contrast = false;
  bool prefer_dark = false;

  bool operator==(const Appearance&) const = default;
};

// A source of the desktop's appearance. Shared within the thread that made
// it (main thread only: implementations read toolkit objects and D-Bus
// signals arrive on that thread's main context).
class AppearanceSource {
public:
  virtual ~AppearanceSource() = default;

  // The current wishes. May block for one D-Bus call of at most 2000 ms.
  virtual Appearance appearance() = 0;
  // Runs `changed` after every change the source notices, until the
  // returned handle ends. The callback may read `appearance()`.
  virtual Subscription connect_changed(std::function<void()> changed) = 0;
};

} // namespace vesk
