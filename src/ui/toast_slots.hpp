// At most one toast of each kind in an overlay at a time: a later toast of
// that kind takes the shown one's place instead of joining the overlay's
// queue.
//
// libadwaita 1.2's AdwToastOverlay lets a toast go while the toast's
// animation still uses it (a crash when the animation ends) once toasts pile
// up in its queue and are dismissed while more arrive; it corrupts its queue
// when toasts are added or dismissed while it handles another dismissal (its
// window's teardown included) and asserts when a high-priority toast comes
// while others are dismissed. scripts/toast-storm shows each. So the program
// never queues its own toasts behind each other, never dismisses one itself,
// never uses priorities and never calls the overlay from inside its
// handling: a toast that is still up is rewritten in place (its title, its
// button and what the button does); only once the overlay has dismissed it
// does the next one of its kind become a new toast, handed to the overlay
// from the main loop. That keeps the queue and the re-entrant faults away;
// the animation's use of a freed toast still shows in the storm with these
// slots (toasts closed by their own close button while new ones arrive), so
// it is rarer here, not ruled out.
#pragma once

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
// (none: no button). When that kind's toast is still up (or about to be),
// it is rewritten with these and keeps the time it has left; otherwise a
// new toast with the default time-out reaches the overlay in the next main
// loop iteration (not at all once the overlay is destroyed). Gives the toast
// (a new reference). Safe from anywhere on the main thread, a toast's or
// the overlay's own handlers included.
Ref<AdwToast> show_slot_toast(AdwToastOverlay* overlay, ToastKind kind, std::string_view title,
                              std::optional<std::string> button = std::nullopt,
                              std::function<void()> on_button = {});

// Hands `overlay` at once the toasts show_slot_toast has not handed it yet,
// for a reader of the overlay's toasts (the tests) that must see them in the
// same turn. Main thread, never from inside the overlay's or a toast's own
// handlers.
void flush_pending_toasts(AdwToastOverlay* overlay);

} // namespace vesk
