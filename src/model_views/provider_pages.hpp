// The Model tab's provider pages, as the model views call them.
#pragma once

#include "model_views/backend_ui.hpp"

#include <string>

namespace vesk {

// Re-renders the Model tab's page of `package` from the controller's entry,
// when the Model tab shows that provider. Main thread.
void render_provider_page(BackendUi& ui, const std::string& package);

} // namespace vesk
