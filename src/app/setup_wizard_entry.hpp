// Where start-up opens the set-up wizard.
#pragma once

#include "setup/setup_assessment.hpp"

#include <gtk/gtk.h>

namespace vesk {

// Opens the set-up wizard for `application`, starting from `assessment`,
// over adapters of its own (the subprocess runner, drupd on its socket, the
// backend and the system configurator, this thread's desktop components,
// the shared settings store) and the user's real languages, with no parent,
// and shows it before it returns (the start-up task lets go of its hold
// right after). Main thread.
void open_setup_wizard(GtkApplication* application, SetupAssessment assessment);

} // namespace vesk
