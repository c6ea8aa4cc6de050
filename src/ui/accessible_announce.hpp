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
// that assistive technologies hear of it: GTK sends children-changed on its
// accessible parent, the event by which a reader that keeps its own copy of
// the tree learns of it. GTK 4.8 sends a widget's events only once its
// accessible context is realized, which for a new widget happens when a
// reader asks the parent for its children or the widget's focus or
// focusability changes, not when the widget is realized or mapped; it has
// no call that realizes a context. So the widget's focusability is changed
// and restored at once, which realizes the context and sends the shown
// state with it. Give `widget` its name and role first: a reader reads them
// as it hears of it. Main thread.
void show_to_assistive_technologies(GtkWidget* widget);

} // namespace vesk
