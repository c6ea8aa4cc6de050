// Opening an address with the desktop's handler for it: the stand-in for
// GtkUriLauncher, which GTK has from version 4.10 on (with 4.10 this file
// can go and its callers await gtk_uri_launcher_launch instead).
#pragma once

#include "async/task.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <string>

namespace vesk {

// Asks the desktop to open `uri` (a web address opens in the browser), with
// `parent` as the window the handler appears over; holds `parent` until
// the desktop answered. Gives the launch's error, if any; destroying the
// awaiting task cancels the launch. Main thread.
Task<vesk::expected<void, GlibError>> launch_uri(GtkWindow* parent, std::string uri);

} // namespace vesk
