// Opening the issue report in the web browser: the address with the report
// in it, or the report on the clipboard and an address that asks for it.
#pragma once

#include "ui/toast_overlay.hpp"
#include "async/task.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <string>

namespace vesk {

// Opens the new-issue form for `report_text` over `window` (plan_issue_report):
// a report too long for the address is put on the window's clipboard first,
// with the toast "Diagnostics copied. Paste them into the issue.". A window
// already gone ends it silently; a failed launch shows "Could not open the
// web browser" on `toasts` (browser_launch_finished). Holds the window only
// while the browser is asked. Main thread.
Task<void> open_issue_report(WeakRef<GtkWindow> window, WeakRef<VeskToastOverlay> toasts,
                             std::string report_text);

// The end of the browser launch: the toast "Could not open the web
// browser" on `toasts` when it failed (the error itself is neither shown
// nor logged); nothing when it worked. Main thread.
void browser_launch_finished(VeskToastOverlay* toasts,
                             const vesk::expected<void, GlibError>& launch);

} // namespace vesk
