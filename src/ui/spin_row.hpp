// A preferences row with a spin button: the stand-in for AdwSpinRow, which
// libadwaita has from version 1.4 on. It is an AdwActionRow whose
// activatable widget is a GtkSpinButton, the row's one Tab stop (the row
// itself takes no focus).
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

#define VESK_TYPE_SPIN_ROW (spin_row_get_type())
G_DECLARE_FINAL_TYPE(SpinRow, spin_row, VESK, SPIN_ROW, AdwActionRow)

G_END_DECLS

// A row over [minimum, maximum] in steps of `step` (the digits follow the
// step, as gtk_spin_button_new_with_range chooses them). The property
// "value" mirrors the spin button's value and notifies only on change;
// values outside the range are clamped.
GtkWidget* spin_row_new_with_range(double minimum, double maximum, double step);
double spin_row_get_value(SpinRow* row);
void spin_row_set_value(SpinRow* row, double value);
void spin_row_set_range(SpinRow* row, double minimum, double maximum);
GtkAdjustment* spin_row_get_adjustment(SpinRow* row);  // borrowed
GtkSpinButton* spin_row_get_spin_button(SpinRow* row); // borrowed
