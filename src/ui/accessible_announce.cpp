// The announcement stand-in, a described-by relation to the shown text, and
// showing a new widget to assistive technologies.
#include "ui/accessible_announce.hpp"

#include "platform-core/glib_ptr.hpp"

#include <string>

namespace vesk {

namespace {

// Object data on a widget: its own description, and the announcement it
// carries now (with the focus controller that ends it).
constexpr const char* own_description_key = "vesk-own-description";
constexpr const char* announcement_key = "vesk-announcement";

struct Announcement {
  std::string message;
  GtkEventController* focus = nullptr; // owned by the widget
  guint idle = 0;                      // the pending end, 0 when none
};

void put_own_description(GtkWidget* widget) {
  const auto* own =
      static_cast<const std::string*>(g_object_get_data(G_OBJECT(widget), own_description_key));
  if (own)
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   own->c_str(), -1);
  else
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

void destroy_announcement(gpointer data) {
  auto* announcement = static_cast<Announcement*>(data);
  if (announcement->idle != 0)
    g_source_remove(announcement->idle);
  delete announcement;
}

// Ends the widget's announcement: its own description back, the controller
// gone.
void end_announcement(GtkWidget* widget) {
  auto* announcement =
      static_cast<Announcement*>(g_object_get_data(G_OBJECT(widget), announcement_key));
  if (!announcement)
    return;
  if (announcement->focus)
    gtk_widget_remove_controller(widget, announcement->focus);
  announcement->focus = nullptr;
  g_object_set_data(G_OBJECT(widget), announcement_key, nullptr);
  put_own_description(widget);
}

gboolean on_announcement_idle(gpointer data) {
  auto* widget = static_cast<GtkWidget*>(data);
  if (auto* announcement =
          static_cast<Announcement*>(g_object_get_data(G_OBJECT(widget), announcement_key)))
    announcement->idle = 0;
  end_announcement(widget);
  return G_SOURCE_REMOVE;
}

void on_focus_left(GtkEventControllerFocus* controller, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  auto* announcement =
      static_cast<Announcement*>(g_object_get_data(G_OBJECT(widget), announcement_key));
  if (!announcement || announcement->idle != 0)
    return;
  // The idle holds no reference: the announcement, which the widget owns,
  // removes it when it goes first.
  announcement->idle = g_idle_add(on_announcement_idle, widget);
}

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

void set_accessible_description(GtkWidget* widget, std::optional<std::string_view> text) {
  if (text)
    g_object_set_data_full(G_OBJECT(widget), own_description_key, new std::string(*text),
                           [](gpointer data) { delete static_cast<std::string*>(data); });
  else
    g_object_set_data(G_OBJECT(widget), own_description_key, nullptr);
  // An announcement keeps its message until it ends.
  if (!g_object_get_data(G_OBJECT(widget), announcement_key))
    put_own_description(widget);
}

void announce_with_focus(GtkWindow* window, std::string_view message) {
  GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
  if (!focus || message.empty())
    return;
  auto* current = static_cast<Announcement*>(g_object_get_data(G_OBJECT(focus), announcement_key));
  // A reader says a description only when it changes: the same message
  // again goes out after the widget's own description.
  if (current && current->message == message)
    end_announcement(focus);
  current = static_cast<Announcement*>(g_object_get_data(G_OBJECT(focus), announcement_key));
  if (!current) {
    current = new Announcement();
    g_object_set_data_full(G_OBJECT(focus), announcement_key, current, destroy_announcement);
    current->focus = gtk_event_controller_focus_new();
    g_signal_connect(current->focus, "leave", G_CALLBACK(on_focus_left), nullptr);
    gtk_widget_add_controller(focus, current->focus);
  }
  current->message = std::string(message);
  gtk_accessible_update_property(GTK_ACCESSIBLE(focus), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 current->message.c_str(), -1);
}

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
