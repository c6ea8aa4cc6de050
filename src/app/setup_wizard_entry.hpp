// Where start-up opens the set-up wizard.
#pragma once

#include "setup/setup_assessment.hpp"

#include <gtk/gtk.h>

namespace vesk {

// Opens the set-up wizard for `application`, starting from `assessment`,
// over adapters of its own, and shows a window before it returns (the
// start-up task lets go of its hold right after). Until the wizard exists
// the main window opens in its place. Main thread.
void open_setup_wizard(GtkApplication* application, SetupAssessment assessment);

} // namespace vesk
