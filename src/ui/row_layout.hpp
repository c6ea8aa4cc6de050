// A preferences row that fits the width it gets: the stand-in for a narrow
// row layout, which libadwaita 1.2's action row does not have (its
// prefixes, title and suffixes sit in one horizontal box, which squeezes
// the title into pieces of words beside wide suffixes; a later libadwaita
// would still need AdwBreakpoint, from 1.4, to restyle each row).
#pragma once

#include <adwaita.h>

namespace vesk {

// Lays `row` out for whatever width it gets, from now on: its suffixes
// stand beside its title and subtitle while the text beside them keeps
// every word whole, takes at most a line more than it would under them,
// and the row is no taller for it than with the suffixes under the text;
// otherwise they go under the text, at the row's end. The row's badges
// (add_row_badge) stand beside the title by the same rule, else above it,
// first: they go above before the suffixes go under. Prefixes stay
// before the text. The title and subtitle break between words only
// (keep_words_whole). The row reports as its minimum width the narrower of
// the two layouts, so a narrow window can always reach the stacked one.
// Calling it again does nothing. Main thread.
void fit_row_to_width(AdwActionRow* row);

// Adds `badge` (a short label, such as a recommendation's pill) to `row`:
// after its title and before its suffixes, or above the title where the
// row is too narrow for it beside (fit_row_to_width, which this calls). The row holds it like a
// suffix; it goes with the row. Main thread.
void add_row_badge(AdwActionRow* row, GtkWidget* badge);

// Lets `row`'s title wrap between words (keep_words_whole) over as many
// lines as it needs: libadwaita 1.2's entry row cuts it to one line with an
// ellipsis, both where it stands over the text and where it stands for an
// empty one. Main thread.
void wrap_entry_row_title(AdwEntryRow* row);

} // namespace vesk
