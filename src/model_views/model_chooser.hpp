// The General tab's model chooser and the observer that keeps every model
// view in step with the backend controller. Main thread only.
#pragma once

#include "backends/backend_controller.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/model_offers.hpp"

#include <optional>
#include <string>

namespace vesk {

// (Re)builds the General tab's "Model" group from the state: one row per
// installed provider, the recommended family's first; radios when there is
// a choice to make; pills, language buttons, install progress and the
// spinner of a pending switch. Rows are rebuilt only when the slots or the
// radio mode change. Does nothing to the page when there is none.
void render_model_chooser(BackendUi& ui);

// The controller's observer: brings the chooser, the Model tab and the
// Diagnostics page in line with the change.
void render_backend_views(BackendUi& ui, const BackendChange& change);

// The recommendation for the user's languages among the installed
// providers; none while the languages have not been read.
std::optional<ModelRecommendation> model_recommendation(const BackendUi& ui);

// What the install dialog offers now.
InstallOfferState install_offer_state(const BackendUi& ui);

// The install state of the package's family.
std::optional<InstallState> package_install_state(const BackendUi& ui, std::string_view package);

// The hint under the install button: the running install, else the better
// model for the user's language, else none.
void update_install_hint(BackendUi& ui, const GeneralModelGroup& page,
                         std::optional<ModelFamily> better);

// The user's language code, when the languages are known.
std::optional<std::string> user_language_code(const BackendUi& ui);

} // namespace vesk
