// Announcing a text to assistive technologies: the stand-in for
// gtk_accessible_announce, which GTK has from version 4.14 on; and showing
// a new widget so that they hear of it.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace vesk {

// Makes the label that shows `message` (the first GtkLabel of `focused`'s
// window whose text is exactly `message`) describe `focused`, so that a
// screen reader reads the message with the widget that has the focus. The
// widget's own accessible description stays as it is. Without such a label
// the relation is dropped. Main thread.
void accessible_announce(GtkWidget* focused, std::string_view message);

// Shows `widget`, which was hidden when it was parented in a window, so
// that assistive technologies hear of it: GTK sends the children-changed
// event on its accessible parent, which a reader that keeps its own copy of
// the tree follows. GTK 4.8 sends a widget's events only once its
// accessible context is realized, and realizes a new widget's context only
// when a reader asks its parent for its children or its focus or
// focusability changes, and has no call that realizes one. So the widget's focusability is changed
// and at once restored, with no turn of the main loop between, which realizes the context and sends
// the shown state with it. Set `widget`'s name and role first: a reader reads them as it hears of
// it. Main thread.
void show_to_assistive_technologies(GtkWidget* widget);

} // namespace vesk
