// The Model tab's provider pages, as the model views call them (the pages
// themselves are model_tab.hpp's).
#pragma once

#include "model_views/backend_ui.hpp"

#include <string>

namespace vesk {

// Re-renders the package's page from the controller's entry, creating it on
// first use, and shows it when the Model tab shows that provider, keeping the
// focused row. Nothing without an entry. Main thread.
void render_provider_page(BackendUi& ui, const std::string& package);

} // namespace vesk
