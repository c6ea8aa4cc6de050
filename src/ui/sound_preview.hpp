// The sound preview: asks the dictation daemon to play a sound set and
// tells the user why it could not.
#pragma once

#include "ui/toast_overlay.hpp"
#include "async/task.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <string>

namespace vesk {

// Why a preview failed, from the D-Bus error name of the failed call.
struct PreviewFailure {
  enum class Kind {
    NotRunning,     // the daemon is not on the bus
    NeedsUpdate,    // a daemon without PreviewSounds
    Busy,           // the daemon is dictating
    AlreadyPlaying, // a preview plays already: nothing is shown
    Other,          // anything else, with the error's message
  };
  Kind kind = Kind::Other;
  std::string message; // Other: the error's message

  bool operator==(const PreviewFailure&) const = default;
};

// Classifies a failed call by the remote error name it carries, or for a
// local D-Bus error by its code (service unknown, name has no owner,
// unknown method). Pure.
PreviewFailure classify_preview_error(const GlibError& error);

// The toast of a failure ("Vesk is not running"...), translated; none for
// AlreadyPlaying.
std::optional<std::string> preview_failure_text(const PreviewFailure& failure);

// Calls the daemon's PreviewSounds with `nick` on the session bus, without
// starting the daemon and for at most 2000 ms, and shows the failure's
// toast on `overlay` while it exists; an unclassified failure is also
// logged as the warning "sound preview failed: {message}". Main thread.
Task<void> preview_sound_style(std::string nick, WeakRef<VeskToastOverlay> overlay);

// Starts preview_sound_style in `scope` and returns at once; each call is
// one independent preview.
void spawn_sound_preview(TaskScope& scope, std::string nick, VeskToastOverlay* overlay);

} // namespace vesk
