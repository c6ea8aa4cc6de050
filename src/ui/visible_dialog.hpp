// Which dialog a window shows, and presenting and force-closing dialogs: the
// stand-in for AdwDialog's "visible-dialog" of a window and
// adw_dialog_force_close, which libadwaita has from version 1.5 on. Our
// dialogs are windows (AdwMessageDialog, AdwAboutWindow, AdwWindow).
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <gtk/gtk.h>

namespace vesk {

// Shows `dialog` over the window of `parent`: transient for it, modal and
// destroyed with it. Without a parent window the dialog is shown on its own.
void present_dialog(GtkWindow* dialog, GtkWidget* parent);

// The dialog that `window` shows: the most recently created toplevel that is
// visible, modal, transient for `window` and not an application window (a
// wizard opened over the main window is a window of its own, not a dialog).
// Null when there is none.
Ref<GtkWindow> window_visible_dialog(GtkWindow* window);

// Destroys `dialog` at once: no close request, no response.
void force_close_dialog(GtkWindow* dialog);

} // namespace vesk
