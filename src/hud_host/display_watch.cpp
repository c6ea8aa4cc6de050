// The display connection behind the host's end-of-session watch.
#include "hud_host/display_watch.hpp"

#include "hud_host/hud_command.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesk {
namespace {

// A non-blocking stream connection to a Unix socket, or -1. The socket is
// non-blocking before it connects so that a compositor whose backlog is full
// cannot hold up the host's start.
int connect_unix_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

std::unique_ptr<DisplayWatch> DisplayWatch::open(SessionKind kind, const SessionEnvironment& env) {
  std::unique_ptr<DisplayWatch> watch(new DisplayWatch);
  if (kind == SessionKind::Wayland) {
    if (!env.wayland_display)
      return nullptr;
    std::optional<std::string> runtime_dir;
    if (const char* raw = std::getenv("XDG_RUNTIME_DIR"))
      runtime_dir = raw;
    const std::optional<std::string> path =
        resolve_wayland_socket(*env.wayland_display, runtime_dir);
    if (!path)
      return nullptr;
    watch->socket_ = connect_unix_socket(*path);
    if (watch->socket_ < 0)
      return nullptr;
    return watch;
  }
  if (!env.display)
    return nullptr;
  xcb_connection_t* connection = xcb_connect(env.display->c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    // xcb hands out an error object even for a failed connect; it must be
    // freed with xcb_disconnect like a live one.
    xcb_disconnect(connection);
    return nullptr;
  }
  watch->x11_ = connection;
  return watch;
}

DisplayWatch::~DisplayWatch() {
  if (socket_ >= 0)
    ::close(socket_);
  if (x11_)
    xcb_disconnect(x11_);
}

int DisplayWatch::fd() const {
  return x11_ ? xcb_get_file_descriptor(x11_) : socket_;
}

bool DisplayWatch::check_display_gone() {
  if (x11_) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x11_))
      std::free(event);
    return xcb_connection_has_error(x11_) != 0;
  }
  char scratch[64];
  const ssize_t n = ::read(socket_, scratch, sizeof(scratch));
  if (n > 0)
    return false;
  if (n == 0)
    return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

} // namespace vesk
