// The sound preview: the daemon's PreviewSounds call and its failures.
#include "ui/sound_preview.hpp"

#include "async/async.hpp"
#include "platform-core/dictation_daemon.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <optional>

namespace vesk {
namespace {

// The daemon may be busy with a preview for a while, but the user waits
// for nothing here: the call only decides which toast to show.
constexpr int preview_timeout_ms = 2000;

// GLib's own lookup goes first, then a fallback on three G_DBUS_ERROR codes. An error of another
// domain that carries no remote name, such as a timeout from GIO, gives nullopt.
std::optional<std::string> remote_error_name(const GlibError& error) {
  // The name travels in the message ("GDBus.Error:{name}: ..."), which GLib
  // reads back from an error of the same domain, code and message.
  GError* copy = g_error_new_literal(error.domain, error.code, error.message.c_str());
  // GLib returns a newly allocated string here, so the name stays valid after the copy is freed.
  GCharPtr name(g_dbus_error_get_remote_error(copy));
  g_error_free(copy);
  if (name)
    return name.str();
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
      return "org.freedesktop.DBus.Error.ServiceUnknown";
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      return "org.freedesktop.DBus.Error.NameHasNoOwner";
    case G_DBUS_ERROR_UNKNOWN_METHOD:
      return "org.freedesktop.DBus.Error.UnknownMethod";
    default:
      break;
    }
  }
  return std::nullopt;
}

} // namespace

// A missing name compares unequal to every string below, so an error without one falls through to
// Other and keeps its message for the log.
PreviewFailure classify_preview_error(const GlibError& error) {
  const std::optional<std::string> name = remote_error_name(error);
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return {PreviewFailure::Kind::NotRunning, {}};
  if (name == "org.freedesktop.DBus.Error.UnknownMethod")
    return {PreviewFailure::Kind::NeedsUpdate, {}};
  if (name == dictation_daemon::error_busy)
    return {PreviewFailure::Kind::Busy, {}};
  if (name == dictation_daemon::error_already_playing)
    return {PreviewFailure::Kind::AlreadyPlaying, {}};
  return {PreviewFailure::Kind::Other, error.message};
}

std::optional<std::string> preview_failure_text(const PreviewFailure& failure) {
  switch (failure.kind) {
  case PreviewFailure::Kind::NotRunning:
    return _("Vesk is not running");
  case PreviewFailure::Kind::NeedsUpdate:
    return _("Update Vesk to preview sounds");
  case PreviewFailure::Kind::Busy:
    return _("Finish dictating to preview sounds");
  case PreviewFailure::Kind::AlreadyPlaying:
    return std::nullopt;
  case PreviewFailure::Kind::Other:
    return _("Could not preview sounds");
  }
  // Reached only for a value outside the enum; the switch has no default, so the compiler can warn
  // when a new kind is not handled.
  return std::nullopt;
}

// Both parameters are taken by value because the coroutine frame must own them across the awaits.
// The weak reference lets the overlay go away while the call is pending.
Task<void> preview_sound_style(std::string nick, WeakRef<VeskToastOverlay> overlay) {
  GioStart start = [](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, ready, data);
  };
  Ref<GAsyncResult> bus_result = co_await gio_async(std::move(start));
  ErrorSlot bus_error;
  Ref<GDBusConnection> bus = adopt(g_bus_get_finish(bus_result, bus_error.out()));
  // A placeholder error: both branches below overwrite it before it is read.
  vesk::expected<Ref<GVariant>, GlibError> reply = vesk::unexpected(GlibError{});
  if (!bus) {
    reply = vesk::unexpected(bus_error.take());
  } else {
    DBusCall call;
    call.connection = bus;
    call.destination = dictation_daemon::bus_name;
    call.object_path = dictation_daemon::object_path;
    call.interface_name = dictation_daemon::interface_name;
    call.method = dictation_daemon::preview_sounds;
    call.parameters = adopt_variant(g_variant_new("(s)", nick.c_str()));
    // With this flag the bus does not launch a daemon that is not running; the call fails instead,
    // and a missing name owner is classified as NotRunning.
    call.flags = G_DBUS_CALL_FLAGS_NO_AUTO_START;
    call.timeout_ms = preview_timeout_ms;
    reply = co_await dbus_call(std::move(call));
  }
  if (reply)
    co_return;
  // A failed bus connection takes the same path as a failed call: with no D-Bus error name it
  // becomes Other, which logs the message and shows the general toast.
  const PreviewFailure failure = classify_preview_error(reply.error());
  if (failure.kind == PreviewFailure::Kind::Other)
    g_warning("%s", ("sound preview failed: " + failure.message).c_str());
  const std::optional<std::string> text = preview_failure_text(failure);
  // The strong reference keeps the overlay alive while the toast is added; AlreadyPlaying has no
  // text and ends silently here.
  if (Ref<VeskToastOverlay> alive = overlay.get(); alive && text)
    add_text_toast(alive, *text);
}

// The raw pointer is only needed during this call, since the task receives a weak reference made
// from it.
void spawn_sound_preview(TaskScope& scope, std::string nick, VeskToastOverlay* overlay) {
  scope.spawn(preview_sound_style(std::move(nick), WeakRef<VeskToastOverlay>(overlay)));
}

} // namespace vesk
