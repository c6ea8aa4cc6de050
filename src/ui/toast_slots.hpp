// At most one toast of each kind in an overlay at a time: a later toast of
// that kind takes the shown one's place instead of joining the overlay's
// queue, so a burst of failures shows as one toast whose text and Details
// follow the latest, not as a queue the user has to close one by one.
//
// The overlay is the program's own (ui/toast_overlay.hpp): it takes toasts
// from anywhere on the main thread, handlers of a toast's own signals
// included, and removes their widgets from the main loop. The slots never
// dismiss a toast themselves; once the overlay has dismissed one (its close
// button, its button, its time-out), the next of its kind is a new toast.
#pragma once

#include "ui/toast_overlay.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A plain message, or a failure whose button opens its report. Each kind
// has its own slot, so a message never hides a failure's report.
enum class ToastKind { Notice, Failure };

// Shows `title` (plain text; escaped for the toast's markup) in `overlay`'s
// toast of `kind`, with a button labelled `button` that runs `on_button`
// (none: no button). When that kind's toast is still up or queued, it is
// rewritten with these and keeps the time it has left; otherwise a new
// toast goes to the overlay at once: a notice with the default time-out, a
// failure with none, so that it stays until the user closes it or presses
// its button (the overlay shows timed toasts in front of it). Gives the
// toast (a new reference). Safe from anywhere on the main thread, a toast's
// or the overlay's own handlers included.
Ref<AdwToast> show_slot_toast(VeskToastOverlay* overlay, ToastKind kind, std::string_view title,
                              std::optional<std::string> button = std::nullopt,
                              std::function<void()> on_button = {});

} // namespace vesk
