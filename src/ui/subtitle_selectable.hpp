// A selectable subtitle on an action row: the stand-in for AdwActionRow's
// "subtitle-selectable", which libadwaita has from version 1.3 on.
#pragma once

#include <adwaita.h>

namespace vesk {

// Makes the row's own subtitle label selectable or not, so that the user can
// select and copy the text while it stays the row's subtitle. A row whose
// template has no subtitle label (the style class "subtitle") is a broken
// invariant and stops the program. Main thread.
void action_row_set_subtitle_selectable(AdwActionRow* row, bool selectable);

// Whether the row's subtitle label is selectable.
bool action_row_get_subtitle_selectable(AdwActionRow* row);

} // namespace vesk
