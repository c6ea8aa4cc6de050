// Presenting dialogs over a window, finding the one a window shows, and
// destroying one at once.
#include "ui/visible_dialog.hpp"

namespace vesk {

namespace {

// A dialog the user closes (Escape, its close button, a response) while it
// has the keyboard hands it back to the window it was over, whose focus
// widget is still the control that opened it: a window manager left to
// itself may give it to no window at all, or to another one (openbox does),
// and then the next key reaches nothing. A dialog the program takes down
// (with its window, or at once) leaves the keyboard where it is.
constexpr const char* closed_by_user_key = "vesk-closed-by-user";

gboolean on_dialog_close_request(GtkWindow* dialog, gpointer) {
  g_object_set_data(G_OBJECT(dialog), closed_by_user_key, GINT_TO_POINTER(1));
  return FALSE; // closes as it would
}

void on_dialog_unmap(GtkWindow* dialog, GtkWindow* parent) {
  if (!g_object_get_data(G_OBJECT(dialog), closed_by_user_key))
    return;
  // Not when the dialog goes with its window.
  if (gtk_window_is_active(dialog) && gtk_widget_get_mapped(GTK_WIDGET(parent)) &&
      !gtk_widget_in_destruction(GTK_WIDGET(parent)))
    gtk_window_present(parent);
}

} // namespace

void present_dialog(GtkWindow* dialog, GtkWidget* parent) {
  GtkRoot* root = parent ? gtk_widget_get_root(parent) : nullptr;
  if (root && GTK_IS_WINDOW(root) && GTK_WINDOW(root) != dialog) {
    gtk_window_set_transient_for(dialog, GTK_WINDOW(root));
    gtk_window_set_modal(dialog, TRUE);
    gtk_window_set_destroy_with_parent(dialog, TRUE);
    // Disconnected when either goes.
    g_signal_connect(dialog, "close-request", G_CALLBACK(on_dialog_close_request), nullptr);
    g_signal_connect_object(dialog, "unmap", G_CALLBACK(on_dialog_unmap), root, G_CONNECT_DEFAULT);
  }
  gtk_window_present(dialog);
}

Ref<GtkWindow> window_visible_dialog(GtkWindow* window) {
  // GTK appends every new window to this list, so a later match is a
  // dialog opened later (on top of the earlier ones).
  GListModel* toplevels = gtk_window_get_toplevels();
  Ref<GtkWindow> found;
  const guint count = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < count; ++i) {
    auto candidate = adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    if (candidate.get() != window && gtk_widget_get_visible(GTK_WIDGET(candidate.get())) &&
        gtk_window_get_modal(candidate) && gtk_window_get_transient_for(candidate) == window &&
        !GTK_IS_APPLICATION_WINDOW(candidate.get()))
      found = std::move(candidate);
  }
  return found;
}

void force_close_dialog(GtkWindow* dialog) {
  gtk_window_destroy(dialog);
}

} // namespace vesk
