// Announcing a text to assistive technologies: the stand-in for
// gtk_accessible_announce, which GTK has from version 4.14 on; and showing
// a new widget so that they hear of it.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string_view>

namespace vesk {

// Sets the accessible description of `widget` (none: resets it), and keeps
// it as the widget's own, which an announcement on the widget gives back
// when it ends (GTK 4.8 cannot read a description back; a widget whose
// description was never set here gets its tooltip back, which is GTK's
// description of it, or none). Every description set from code goes
// through here, and so must one a template sets on a widget that can have
// the focus when a toast is shown. Main thread.
void set_accessible_description(GtkWidget* widget, std::optional<std::string_view> text);

// Says `message` to a screen reader, once, with the widget that has the
// focus in `window`: GTK 4.8 has no announcement, and a reader presents
// unasked a change of the focused element's description. The message is
// that widget's description until the focus moves off it (to a widget
// inside it too, which a reader presents instead); then its own
// description comes back (an idle later, when the reader has moved on with
// the focus, so that it does not say the old text again). The same message
// said again on the same widget is said again. Nothing happens when the
// window has no focus. Main thread.
void announce_with_focus(GtkWindow* window, std::string_view message);

// Realizes the accessible context of `widget` now, once, as
// show_to_assistive_technologies does (a widget with the focus has it
// already; one not mapped yet is left for a later call). GTK 4.8 keeps what changed on a context
// not yet realized and sends it all when the context is realized, which the first focus does: a
// reader then says a description set before the focus both with the focus
// and again as its change. A description set after this goes out as it is
// set, before any reader meets the widget. Main thread.
void realize_for_assistive_technologies(GtkWidget* widget);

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
