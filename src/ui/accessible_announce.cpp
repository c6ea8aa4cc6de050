// The announcement stand-in, a described-by relation to the shown text, and
// showing a new widget to assistive technologies.
#include "ui/accessible_announce.hpp"

#include "platform-core/glib_ptr.hpp"

#include <optional>
#include <string>

namespace vesk {

namespace {

// Object data on a widget: its own description, and the announcement it
// carries now (with the watch on its window's focus that ends it).
constexpr const char* own_description_key = "vesk-own-description";
constexpr const char* announcement_key = "vesk-announcement";

// The end of an announcement is heard from the window, not from a focus
// controller on the widget: a controller added while the widget already
// has the focus never hears it enter, and then does not hear it leave
// either (GTK 4.8).
struct Announcement {
  std::string message;
  WeakRef<GtkWindow> window;
  gulong focus_watch = 0; // on `window`, 0 when none
  guint idle = 0;         // the pending end, 0 when none
};

// The description the widget has of its own: the one set through
// `set_accessible_description` (none, when that reset it), else the tooltip,
// which GTK gives as the description of a widget that has one.
void put_own_description(GtkWidget* widget) {
  const auto* own = static_cast<const std::optional<std::string>*>(
      g_object_get_data(G_OBJECT(widget), own_description_key));
  const char* text = own ? (*own ? (*own)->c_str() : nullptr) : gtk_widget_get_tooltip_text(widget);
  if (text)
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   text, -1);
  else
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

void destroy_announcement(gpointer data) {
  auto* announcement = static_cast<Announcement*>(data);
  if (announcement->idle != 0)
    g_source_remove(announcement->idle);
  if (Ref<GtkWindow> window = announcement->window.get();
      window && announcement->focus_watch != 0 &&
      g_signal_handler_is_connected(window.get(), announcement->focus_watch))
    g_signal_handler_disconnect(window.get(), announcement->focus_watch);
  delete announcement;
}

// Ends the widget's announcement: its own description back, the watch gone.
void end_announcement(GtkWidget* widget) {
  if (!g_object_get_data(G_OBJECT(widget), announcement_key))
    return;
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

void on_focus_moved(GtkWindow* window, GParamSpec*, gpointer data) {
  auto* widget = static_cast<GtkWidget*>(data);
  // A widget inside it counts as elsewhere: a reader presents that one, and
  // reads the widget anew when the focus comes back to it.
  if (gtk_root_get_focus(GTK_ROOT(window)) == widget)
    return;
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
  g_object_set_data_full(
      G_OBJECT(widget), own_description_key,
      new std::optional<std::string>(text ? std::optional<std::string>(*text) : std::nullopt),
      [](gpointer data) { delete static_cast<std::optional<std::string>*>(data); });
  // An announcement keeps its message until it ends.
  if (!g_object_get_data(G_OBJECT(widget), announcement_key))
    put_own_description(widget);
}

namespace {

// The announcement `focus` carries, made when it has none; its message is
// `message` from then on.
Announcement* start_announcement(GtkWindow* window, GtkWidget* focus, std::string_view message) {
  auto* current = static_cast<Announcement*>(g_object_get_data(G_OBJECT(focus), announcement_key));
  if (!current) {
    current = new Announcement();
    current->window.reset(window);
    // Connected for the widget's life at most: it goes with the widget.
    current->focus_watch = g_signal_connect_object(
        window, "notify::focus-widget", G_CALLBACK(on_focus_moved), focus, G_CONNECT_DEFAULT);
    g_object_set_data_full(G_OBJECT(focus), announcement_key, current, destroy_announcement);
  }
  current->message = std::string(message);
  return current;
}

} // namespace

void announce_with_focus(GtkWindow* window, std::string_view message) {
  GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
  if (!focus || message.empty())
    return;
  auto* current = static_cast<Announcement*>(g_object_get_data(G_OBJECT(focus), announcement_key));
  // A reader says a description only when it changes: the same message
  // again goes out after the widget's own description.
  if (current && current->message == message)
    end_announcement(focus);
  current = start_announcement(window, focus, message);
  gtk_accessible_update_property(GTK_ACCESSIBLE(focus), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 current->message.c_str(), -1);
}

void realize_for_assistive_technologies(GtkWidget* widget) {
  constexpr const char* realized_key = "vesk-accessible-realized";
  // Only a shown widget's context can be realized; one not shown yet is
  // realized by a later call.
  if (g_object_get_data(G_OBJECT(widget), realized_key) || !gtk_widget_get_mapped(widget))
    return;
  GtkRoot* root = gtk_widget_get_root(widget);
  // A widget with the focus of an active window has its context realized
  // already, and must not lose the focus to the change.
  if (root && gtk_root_get_focus(root) == widget && GTK_IS_WINDOW(root) &&
      gtk_window_is_active(GTK_WINDOW(root)))
    return;
  g_object_set_data(G_OBJECT(widget), realized_key, GINT_TO_POINTER(1));
  const bool focusable = gtk_widget_get_focusable(widget);
  gtk_widget_set_focusable(widget, !focusable);
  gtk_widget_set_focusable(widget, focusable);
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
