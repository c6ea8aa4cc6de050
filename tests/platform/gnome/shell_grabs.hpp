// What GNOME Shell is asked to grab on a bus and what it answers, seen by a
// monitor of the bus: the accelerators of GrabAccelerator and
// GrabAccelerators (org.gnome.Shell) and the action each call got, 0 being
// the shell's refusal.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

class ShellGrabMonitor {
public:
  // Becomes a monitor of the bus at `address`; throws when the bus refuses.
  explicit ShellGrabMonitor(const std::string& address);
  ~ShellGrabMonitor();
  ShellGrabMonitor(const ShellGrabMonitor&) = delete;
  ShellGrabMonitor& operator=(const ShellGrabMonitor&) = delete;

  // Every accelerator asked for so far.
  std::set<std::string> grabbed() const;
  // The shell's last answer to a grab of `accelerator`: the action it gave,
  // 0 for a refusal; none before an answer came.
  std::optional<std::uint32_t> answer(const std::string& accelerator) const;

private:
  // Runs on GDBus's worker thread.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer data);
  void record_call(GDBusMessage* message);
  void record_reply(GDBusMessage* message);

  Ref<GDBusConnection> connection_;
  guint filter_ = 0;
  mutable std::mutex mutex_;
  std::set<std::string> grabbed_;
  // The calls not answered yet, by caller and serial, with their
  // accelerators in order.
  std::map<std::pair<std::string, std::uint32_t>, std::vector<std::string>> pending_;
  std::map<std::string, std::uint32_t> answers_;
};

} // namespace vesk::test
