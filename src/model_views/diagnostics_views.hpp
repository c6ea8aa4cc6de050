// The About and Diagnostics page and the issue report, as the model views
// call them.
#pragma once

#include "model_views/backend_ui.hpp"

#include <gtk/gtk.h>

namespace vesk {

// Re-renders the About and Diagnostics page from the controller, the
// installed packages, the inventory error line and the stored facts; a page
// not built yet is left alone. Main thread.
void render_diagnostics_page(BackendUi& ui);

// The body of win.report-issue: opens the issue report over `window`.
void report_issue(BackendUi& ui, GtkWindow* window);

} // namespace vesk
