// At most one toast of each kind in an overlay at a time: a later toast of
// that kind takes the shown one's place instead of joining the overlay's
// queue.
//
// libadwaita 1.2's AdwToastOverlay corrupts its queue and crashes in the
// toast's animation when toasts are dismissed while others keep arriving
// (seen with storms of failure toasts, and reproduced by scripts/toast-storm
// with high-priority toasts and with calls made during a dismissal). So the
// program never queues its own toasts behind each other, never dismisses
// one itself and never uses priorities: a toast that is still up is
// rewritten in place (its title, its button and what the button does), and
// only once the overlay has dismissed it does the next one of its kind
// become a new toast.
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
// (none: no button). When that kind's toast is still up, it is rewritten
// with these and keeps the time it has left; otherwise a new toast is added
// with the default time-out. Gives the toast (a new reference). Never call it
// from within a toast's own signal handlers. Main thread.
Ref<AdwToast> show_slot_toast(AdwToastOverlay* overlay, ToastKind kind, std::string_view title,
                              std::optional<std::string> button = std::nullopt,
                              std::function<void()> on_button = {});

} // namespace vesk
