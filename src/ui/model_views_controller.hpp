// What the main window asks of the controller of its model views (the
// General tab's model chooser, the Model tab and the Diagnostics tab). The
// window owns the controller (main_window_set_controller) and reaches it
// only through these calls; without one its actions are disabled and its
// handlers do nothing.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace vesk {

class ModelViewsController {
public:
  virtual ~ModelViewsController() = default;

  // win.refresh on the Diagnostics tab: refresh the data behind the report.
  virtual void request_backend_refresh() = 0;
  // The main window became active; `now` is g_get_monotonic_time (µs).
  virtual void refresh_backend_on_focus(std::int64_t now) = 0;
  // The body of win.setup; `action` is that action and `window` the main window.
  virtual void run_setup_action(GSimpleAction* action, GtkWindow* window) = 0;
  // The body of win.report-issue; `action` is disabled while the report
  // is gathered, so that it cannot be started twice meanwhile.
  virtual void report_issue(GSimpleAction* action, GtkWindow* window) = 0;
  // The main window is closing: end and cancel every pending operation.
  virtual void cancel_pending_work() = 0;
};

} // namespace vesk
