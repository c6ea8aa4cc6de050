// A row that only shows a value, a title and a subtitle: nothing to press,
// so it takes no focus and the keyboard passes it by. A row that merely
// refused the focus would cut the list short: GTK 4.8's list box moves the
// focus on only through the row it reaches next, and leaves the list when
// that row takes none. This row hands the focus on to its neighbour in the
// direction of travel instead.
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

#define VESK_TYPE_INFO_ROW (info_row_get_type())
G_DECLARE_FINAL_TYPE(InfoRow, info_row, VESK, INFO_ROW, AdwActionRow)

G_END_DECLS

// A new row, neither activatable nor focusable; title and subtitle as on
// any AdwActionRow (markup unless the caller turns it off).
GtkWidget* info_row_new();
