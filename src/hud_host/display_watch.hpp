// Notices when the session's display (the Wayland compositor or the X
// server) goes away: a connection kept open and never used for requests,
// whose descriptor wakes the main loop only when something arrives on it.
#pragma once

#include "platform-core/session.hpp"

#include <memory>

struct xcb_connection_t;

namespace vesk {

class DisplayWatch {
public:
  // Connects for the session kind: Wayland through its socket (when
  // WAYLAND_DISPLAY survived the socket check and resolves to a path), X11
  // and unknown sessions through DISPLAY. Nothing when any step fails; the
  // caller then runs without a watch. Main thread.
  static std::unique_ptr<DisplayWatch> open(SessionKind kind, const SessionEnvironment& env);

  ~DisplayWatch();
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

  // The descriptor to watch for input, error and hang-up.
  int fd() const;

  // After a wake-up: whether the display has gone. Wayland: one read of at
  // most 64 bytes, discarded; end of stream or any error but would-block is
  // gone. X11: drains pending events; a broken connection is gone.
  bool check_display_gone();

private:
  DisplayWatch() = default;

  int socket_ = -1;                 // the Wayland connection, non-blocking
  xcb_connection_t* x11_ = nullptr; // or the X11 connection
};

} // namespace vesk
