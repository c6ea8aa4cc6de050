// The main window's set-up action: the set-up assessment over the window's
// own adapters, refused while a model change runs. Main thread.
#pragma once

#include "async/task.hpp"
#include "model_views/backend_ui.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The body of win.setup: a toast "Wait for the current change to finish."
// while an operation holds the gate; nothing without a backend or outside a
// libadwaita application; otherwise `action` is disabled, the set-up is
// assessed and the wizard opens over `window` (modal, transient) with the
// window's adapters, the store that open_wizard_settings gives (none
// without one) and the user's languages when they are known. Once the wizard's window is gone (or
// the task is, before it opened one) the action is enabled again; the wizard's going also refreshes
// the Model tab.
void open_setup_from_main_window(BackendUi& ui, GSimpleAction* action, GtkWindow* window);

} // namespace vesk
