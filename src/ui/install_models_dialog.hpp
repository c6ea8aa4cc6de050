// InstallModelsDialog: the window that lists the model families not yet
// installed, one row each, over the main window. An AdwWindow, since
// AdwDialog arrives in libadwaita 1.5 and an AdwMessageDialog cannot hold a
// header bar and a list.
#pragma once

#include <adwaita.h>

#include <vector>

G_BEGIN_DECLS

#define VESK_TYPE_INSTALL_MODELS_DIALOG (install_models_dialog_get_type())
G_DECLARE_FINAL_TYPE(InstallModelsDialog, install_models_dialog, VESK, INSTALL_MODELS_DIALOG,
                     AdwWindow)

G_END_DECLS

// A new dialog without rows; registers the resource bundle first. A toplevel
// owned by GTK (the pointer is borrowed): the caller presents it
// (present_dialog), and closing it destroys it, which emits "destroy" for a
// close and a force-close alike. Main thread, as all of this file.
InstallModelsDialog* install_models_dialog_new();

// The group that holds the family rows (borrowed).
AdwPreferencesGroup* get_install_dialog_families(InstallModelsDialog* dialog);

// Removes every row the last call added from the families group, then adds
// `rows` in order and keeps them.
void set_install_dialog_rows(InstallModelsDialog* dialog, const std::vector<AdwActionRow*>& rows);

// The rows the last call added, in order (borrowed).
std::vector<AdwActionRow*> get_install_dialog_rows(InstallModelsDialog* dialog);
