// The announcement stand-in, a described-by relation to the shown text, and
// showing a new widget to assistive technologies.
#include "ui/accessible_announce.hpp"

#include <string>

namespace vesk {

namespace {

GtkWidget* find_label_showing(GtkWidget* widget, const std::string& text) {
  if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget)))
    return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    if (GtkWidget* found = find_label_showing(child, text))
      return found;
  return nullptr;
}

} // namespace

void accessible_announce(GtkWidget* focused, std::string_view message) {
  GtkRoot* root = gtk_widget_get_root(focused);
  GtkWidget* label = root && !message.empty()
                         ? find_label_showing(GTK_WIDGET(root), std::string(message))
                         : nullptr;
  if (!label) {
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(focused), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
    return;
  }
  // GTK 4.8 takes the references of a list relation as a null-terminated
  // argument list.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(focused), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                 label, nullptr, -1);
}

void show_to_assistive_technologies(GtkWidget* widget) {
  // Its context, not yet realized, keeps the hidden state's change until
  // the focusability change realizes it; then both go out.
  gtk_widget_set_visible(widget, TRUE);
  const bool focusable = gtk_widget_get_focusable(widget);
  gtk_widget_set_focusable(widget, !focusable);
  gtk_widget_set_focusable(widget, focusable);
}

} // namespace vesk
