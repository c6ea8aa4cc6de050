// A hold on the default GApplication for the length of a piece of work, so
// that the process does not end while work that must finish is still running.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

namespace vesk {

// Holds the application from construction until destruction (or a move
// leaves it empty) and keeps a reference to it meanwhile, so the release is
// always paired with the hold. Main thread only, like the application.
class ApplicationHold {
public:
  // Holds nothing.
  ApplicationHold() = default;
  // Holds `application`; none holds nothing.
  explicit ApplicationHold(GApplication* application);
  // Holds g_application_get_default(), when there is one.
  static ApplicationHold of_default();

  ApplicationHold(ApplicationHold&& other) noexcept = default;
  ApplicationHold& operator=(ApplicationHold&& other) noexcept;
  ApplicationHold(const ApplicationHold&) = delete;
  ApplicationHold& operator=(const ApplicationHold&) = delete;
  ~ApplicationHold();

  bool holds() const { return static_cast<bool>(application_); }

private:
  void release();

  Ref<GApplication> application_;
};

} // namespace vesk
