// Opening an address with the desktop's handler for it: the stand-in for
// GtkUriLauncher, which GTK has from version 4.10 on. (GTK's launchers
// start the handler in this process's own environment, which start-up may
// have changed; one that replaces this file must carry the user's.)
#pragma once

#include "async/task.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <string>

namespace vesk {

// Asks the desktop to open `uri` (a web address opens in the browser) on
// the display of `parent` (null: the default display); holds `parent` until
// the desktop answered. The handler starts in the environment the user gave
// this process (started_program_environment). Gives the launch's error, if any; destroying the
// awaiting task cancels the launch. Main thread.
Task<vesk::expected<void, GlibError>> launch_uri(GtkWindow* parent, std::string uri);

} // namespace vesk
