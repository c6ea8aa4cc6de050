// The installs of model families as the model views show them: the install
// controls of the chooser and of the install dialog, and the flows that
// start and follow installs. Main thread only.
#pragma once

#include "model_views/backend_ui.hpp"

namespace vesk {

// Brings every install control in line with `install_states`: the hint under
// the install button, the chooser rows, and the open install dialog's rows
// (installed mark, progress, or an offer that is insensitive while any
// install runs).
void update_install_controls(BackendUi& ui);

// Looks for installs that drupd runs for a model family and follows them.
void watch_running_installs(BackendUi& ui);

// Opens the install dialog over the main window (the install button's click).
void present_install_models_dialog(BackendUi& ui);

// Rebuilds the open install dialog's rows from `install_dialog`'s offer, when
// the dialog still exists.
void rebuild_install_dialog_rows(BackendUi& ui);

} // namespace vesk
