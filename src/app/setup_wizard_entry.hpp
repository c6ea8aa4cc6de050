// Where start-up opens the set-up wizard.
#pragma once

#include "setup/setup_assessment.hpp"

#include <gtk/gtk.h>

namespace vesk {

// Opens the set-up wizard for `application`, starting from `assessment`,
// over adapters of its own (window_adapters: by default the subprocess
// runner, drupd on its socket, the backend and the system configurator,
// this thread's desktop components; and the shared settings store), the
// application's long operation and the user's real languages, with no
// parent, and shows it before it returns (the start-up task lets go of its
// hold right after). Main thread.
void open_setup_wizard(GtkApplication* application, SetupAssessment assessment);

} // namespace vesk
