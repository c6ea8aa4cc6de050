// The Model tab's provider pages.
//
// The pages themselves (overview, services, settings by category) are not
// built yet: until they are, the Model tab keeps the page it shows, and the
// status pages for no model and for several models are put there by the
// chooser's observer.
#include "model_views/provider_pages.hpp"

namespace vesk {

void render_provider_page(BackendUi&, const std::string&) {}

} // namespace vesk
