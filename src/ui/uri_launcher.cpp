// The URI launcher over GIO's default handler for the address, with the
// display's launch context.
#include "ui/uri_launcher.hpp"

#include "async/async.hpp"
#include "commands/started_environment.hpp"

namespace vesk {

Task<vesk::expected<void, GlibError>> launch_uri(GtkWindow* parent, std::string uri) {
  // Held until the desktop answered, as the header says.
  Ref<GtkWindow> window = retain(parent);
  GdkDisplay* display =
      parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  // The display's own context (start-up notification, the activation token
  // of the session), carrying the user's environment: gtk_show_uri_full
  // would start the handler in this process's environment as start-up
  // changed it.
  Ref<GAppLaunchContext> context;
  if (display) {
    GdkAppLaunchContext* own = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(own, GDK_CURRENT_TIME);
    context = adopt(G_APP_LAUNCH_CONTEXT(own));
  } else {
    context = adopt(g_app_launch_context_new());
  }
  GAppLaunchContext* launch = context;
  const StartedEnvironment user = started_program_environment();
  for (const std::string& name : user.removed)
    g_app_launch_context_unsetenv(launch, name.c_str());
  for (const auto& [name, value] : user.set)
    g_app_launch_context_setenv(launch, name.c_str(), value.c_str());
  // A named local, not built inside the co_await (see async/task.hpp).
  GioStart start = [launch, &uri](GCancellable* cancellable, GAsyncReadyCallback ready,
                                  gpointer data) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), launch, cancellable, ready, data);
  };
  Ref<GAsyncResult> result = co_await gio_async(std::move(start));
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
    co_return vesk::unexpected(error.take());
  co_return vesk::expected<void, GlibError>();
}

} // namespace vesk
