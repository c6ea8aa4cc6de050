// The URI launcher over gtk_show_uri_full.
#include "ui/uri_launcher.hpp"

#include "async/async.hpp"

namespace vesk {

Task<vesk::expected<void, GlibError>> launch_uri(GtkWindow* parent, std::string uri) {
  // The finish call needs the window the launch was started with.
  Ref<GtkWindow> window = retain(parent);
  // A named local, not built inside the co_await (see async/task.hpp).
  GioStart start = [&window, &uri](GCancellable* cancellable, GAsyncReadyCallback ready,
                                   gpointer data) {
    gtk_show_uri_full(window.get(), uri.c_str(), GDK_CURRENT_TIME, cancellable, ready, data);
  };
  Ref<GAsyncResult> result = co_await gio_async(std::move(start));
  ErrorSlot error;
  if (!gtk_show_uri_full_finish(window.get(), result, error.out()))
    co_return vesk::unexpected(error.take());
  co_return vesk::expected<void, GlibError>();
}

} // namespace vesk
