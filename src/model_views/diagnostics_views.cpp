// The About and Diagnostics page of the model views.
//
// The page is not built yet: the Diagnostics tab keeps its placeholder, and
// the issue report opens nothing.
#include "model_views/diagnostics_views.hpp"

namespace vesk {

void render_diagnostics_page(BackendUi&) {}

void report_issue(BackendUi&, GtkWindow*) {}

} // namespace vesk
