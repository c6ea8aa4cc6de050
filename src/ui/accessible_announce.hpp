// Announcing a text to assistive technologies: the stand-in for
// gtk_accessible_announce, which GTK has from version 4.14 on.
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

} // namespace vesk
