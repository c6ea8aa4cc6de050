// The program's toasts: one message at a time, and one failure toast per
// heading. A later message takes the shown one's place instead of joining
// the overlay's queue; a failure whose heading a live toast shows (the same
// operation failed again) takes that toast with its newer report, so that a
// burst shows as one toast, not as a queue the user has to close one by
// one; a failure of another operation gets its own toast, so that no newer
// failure takes an older one's report away.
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

// A plain message, or a failure whose button opens its report. A message
// never takes a failure's place, nor a failure a message's.
enum class ToastKind {
  Notice,
  // A failure whose report only its toast keeps: it stays until the user
  // closes it or opens the report.
  Failure,
  // A failure whose report the window's page keeps, with its own Details
  // (the wizard's status line): its toast goes after the default time, as
  // a message does, and says nothing to assistive technologies, which hear
  // the page's line instead.
  KeptFailure,
};

// Shows `title` (plain text; escaped for the toast's markup) in `overlay`'s
// toast of `kind` (a failure's: of its heading), with a button labelled
// `button` that runs `on_button` (none: no button). When that toast is
// still up or queued, it is rewritten with these, keeps the time it has
// left, and is given anew: said again to assistive technologies, and a
// failure's shown in front again (vesk_toast_overlay_renew). Otherwise a
// new toast goes to the overlay at once: a message with the default
// time-out; a failure at high priority, in front of the toasts up, with no
// time-out (a kept failure: the default one), so that it stays until the
// user closes it or presses its button (the overlay shows timed toasts in
// front of it). Gives the toast (a new reference). Safe from anywhere on
// the main thread, a toast's or the overlay's own handlers included.
Ref<AdwToast> show_slot_toast(VeskToastOverlay* overlay, ToastKind kind, std::string_view title,
                              std::optional<std::string> button = std::nullopt,
                              std::function<void()> on_button = {});

} // namespace vesk
