// InstallControl: what a model row shows of a family's install: the offer
// button, the running install's spinner and progress, or the installed
// mark, one at a time. The install dialog's rows offer with it; the General
// tab's chooser rows only show progress with it.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string_view>

G_BEGIN_DECLS

#define VESK_TYPE_INSTALL_CONTROL (install_control_get_type())
G_DECLARE_FINAL_TYPE(InstallControl, install_control, VESK, INSTALL_CONTROL, GtkBox)

G_END_DECLS

// A new control (floating) with its button shown, unlabelled, and nothing
// else; registers the resource bundle first. Main thread.
InstallControl* install_control_new();

// The button is shown exactly when a label is given, with that label; the
// spinner spins and the progress label shows the text exactly when one is
// given; the installed mark is shown exactly when `installed`.
void set_install_control_state(InstallControl* control,
                               std::optional<std::string_view> button_label,
                               std::optional<std::string_view> progress_text, bool installed);

// Shows the button alone with `label`; its accessible label becomes
// `accessible_label` (its labelled-by relation reset, so the label wins).
void show_install_offer(InstallControl* control, std::string_view label,
                        std::string_view accessible_label);

// The template children (borrowed). The owner connects the button's
// "clicked" to what the offer starts.
GtkButton* install_control_get_button(InstallControl* control);
GtkSpinner* install_control_get_spinner(InstallControl* control);
GtkLabel* install_control_get_progress(InstallControl* control);
GtkWidget* install_control_get_installed(InstallControl* control);
