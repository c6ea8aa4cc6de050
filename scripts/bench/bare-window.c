/* The yardstick of scripts/bench-startup: a libadwaita application that
 * shows one empty window of the settings window's size and title. */
#include <adwaita.h>

static void on_activate(GtkApplication* application, gpointer data) {
  (void)data;
  GtkWidget* window = adw_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Vesk Settings");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  gtk_window_present(GTK_WINDOW(window));
}

int main(void) {
  AdwApplication* application =
      adw_application_new("com.halvaren.Vesk.Bench.Bare", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), NULL);
  const int status = g_application_run(G_APPLICATION(application), 0, NULL);
  g_object_unref(application);
  return status;
}
