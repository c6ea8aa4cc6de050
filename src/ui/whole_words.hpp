// The one rule of wrapped prose in every window: a line breaks between
// words only. A word is never cut into pieces (no break inside it, no
// hyphen put in), and a hyphenated word or one with a slash
// ("speech-to-text", "use-vad", "and/or") stays whole as well; where a
// word does not fit, the layout around the label makes room (a row puts
// its controls under its title, a window title takes a second line).
#pragma once

#include <adwaita.h>

namespace vesk {

// Makes `label` wrap by that rule for as long as it lives: its wrap mode
// becomes PANGO_WRAP_WORD (so its minimum width is its widest word), and
// every word with an inner hyphen or slash is kept unbroken through
// an allow-breaks attribute, renewed whenever the label's text or
// attributes change; the label's other attributes stay. The text itself is
// left as it is, so a selection, a copy and a screen reader get it
// unchanged. Calling it again does nothing. Main thread.
void keep_words_whole(GtkLabel* label);

// keep_words_whole for every label under `root` (`root` included) that
// wraps, but for those in monospace: commands and reports, which break by
// rules of their own. Labels made later are not reached. Main thread.
void keep_words_whole_under(GtkWidget* root);

// A new title widget (floating) for a header bar: `window`'s title as the
// bar shows it, on one line where the bar has room, else wrapped over as
// many lines as it needs rather than cut (libadwaita 1.2's header bar
// ellipsizes its own title to one line), centred, following the title as
// it changes. Main thread.
GtkWidget* wrapped_window_title_new(GtkWindow* window);

} // namespace vesk
