// A message dialog with responses and an extra child: the stand-in for
// AdwAlertDialog (and AdwDialog's presenting and closing), which libadwaita
// has from version 1.5 on. It is an AdwMessageDialog, so a response closes
// it: anything the user acts on without closing (such as a copy button) goes
// into the extra child.
#pragma once

#include "async/task.hpp"

#include <adwaita.h>

#include <string>
#include <string_view>

G_BEGIN_DECLS

#define VESK_TYPE_ALERT_DIALOG (alert_dialog_get_type())
G_DECLARE_DERIVABLE_TYPE(AlertDialog, alert_dialog, VESK, ALERT_DIALOG, AdwMessageDialog)

struct _AlertDialogClass {
  AdwMessageDialogClass parent_class;
};

G_END_DECLS

// A new dialog with a plain-text heading and body and no responses. Like
// every GtkWindow it belongs to GTK's list of toplevels until it is closed or
// destroyed; the pointer is borrowed from there.
AlertDialog* alert_dialog_new(std::string_view heading, std::string_view body);

// Adds a response button; `label` may use a mnemonic underscore.
void alert_dialog_add_response(AlertDialog* dialog, const char* id, const char* label);

// Shows the dialog over the window of `parent` (transient for it, modal,
// destroyed with it); without a parent window it is shown on its own.
void alert_dialog_present(AlertDialog* dialog, GtkWidget* parent);

// Shows the dialog over `parent` and waits for the user's response: the
// response id, or the close response when the dialog is closed or destroyed
// without one. Destroying the awaiting task force-closes the dialog.
vesk::Task<std::string> alert_dialog_choose(AlertDialog* dialog, GtkWidget* parent);
