// A preferences row with a switch: the stand-in for AdwSwitchRow, which
// libadwaita has from version 1.4 on. It is an AdwActionRow whose
// activatable widget is a GtkSwitch, so activating the row toggles it. The
// row alone takes the focus, and assistive technologies read it as the
// switch.
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

#define VESK_TYPE_SWITCH_ROW (switch_row_get_type())
G_DECLARE_FINAL_TYPE(SwitchRow, switch_row, VESK, SWITCH_ROW, AdwActionRow)

G_END_DECLS

// The property "active" mirrors the switch and notifies only on change.
GtkWidget* switch_row_new();
bool switch_row_get_active(SwitchRow* row);
void switch_row_set_active(SwitchRow* row, bool active);
GtkSwitch* switch_row_get_switch(SwitchRow* row); // borrowed
