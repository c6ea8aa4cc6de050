// The action row's subtitle label, found in the row's own widget tree.
#include "ui/subtitle_selectable.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk {

namespace {

// The row's children are its template's; a suffix or prefix added by the
// program sits in boxes after the title box, so the first match is the row's.
GtkWidget* find_subtitle_label(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_LABEL(child) && gtk_widget_has_css_class(child, "subtitle"))
      return child;
    if (GtkWidget* found = find_subtitle_label(child))
      return found;
  }
  return nullptr;
}

GtkLabel* subtitle_label(AdwActionRow* row) {
  GtkWidget* label = find_subtitle_label(GTK_WIDGET(row));
  if (!label) {
    std::fputs("an action row without its subtitle label\n", stderr);
    std::abort();
  }
  return GTK_LABEL(label);
}

} // namespace

void action_row_set_subtitle_selectable(AdwActionRow* row, bool selectable) {
  gtk_label_set_selectable(subtitle_label(row), selectable);
}

bool action_row_get_subtitle_selectable(AdwActionRow* row) {
  return gtk_label_get_selectable(subtitle_label(row));
}

} // namespace vesk
