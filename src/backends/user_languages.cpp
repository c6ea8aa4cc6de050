// The system's language source over GLib's locale names and AccountsService.
#include "backends/user_languages.hpp"

#include "freedesktop/dbus_call.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vesk {
namespace {

// Works out the user's language codes from GLib's locale names, with AccountsService as the
// fallback. collect_user_languages turns to the account only when no locale name gives a code, so
// the blocking bus work is often avoided. The account lookup opens a private connection, asks for
// the user's object path, then reads a property of that object; a failure at one step ends the
// lookup with nothing. connect_to_bus bounds its wait with a timer that cancels the attempt.
constexpr const char* accounts_name = "org.freedesktop.Accounts";
constexpr const char* accounts_path = "/org/freedesktop/Accounts";
constexpr const char* accounts_interface = "org.freedesktop.Accounts";
constexpr const char* user_interface = "org.freedesktop.Accounts.User";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// What the connection's callback leaves for the waiting loop.
struct PendingConnection {
  Ref<GDBusConnection> connection;
  bool done = false;
};

// Runs inside the loop of connect_to_bus, on the same thread, so the pending struct on that stack
// is still alive and needs no lock.
void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingConnection*>(data);
  // The error is of no use to anyone: no bus simply means no account language.
  pending->connection = adopt(g_dbus_connection_new_for_address_finish(result, nullptr));
  // Set on failure too, with an empty connection; otherwise the waiting loop would not end.
  pending->done = true;
}

// Does not end the wait itself: cancelling makes the connection attempt fail, and that failure
// reaches on_connected, which sets done.
gboolean cancel_connection(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

} // namespace

Ref<GDBusConnection> connect_to_bus(const std::string& address, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_new();
  // Must come before the asynchronous call, because GLib delivers the callback to the context that
  // is the thread's default when the call starts. The loop below iterates this context alone.
  g_main_context_push_thread_default(context);
  Ref<GCancellable> cancellable = adopt(g_cancellable_new());
  PendingConnection pending;
  // The connection authenticates and says Hello on a GLib worker thread,
  // reading with the cancellable, so cancelling it ends a silent peer's wait.
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, on_connected, &pending);
  // A negative timeout becomes 0 and cancels at once; cast straight to guint, -1 ms would become a
  // wait of about 49 days.
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())));
  g_source_set_callback(timer, cancel_connection, cancellable.get(), nullptr);
  g_source_attach(timer, context);
  // Waits for the callback, not for the timer: returning earlier would leave the callback with a
  // pointer to a dead stack variable.
  while (!pending.done)
    g_main_context_iteration(context, TRUE);
  // The timer may not have fired yet, and it holds a bare pointer to the cancellable. Destroying
  // it stops the callback; the unref drops the reference held since its creation.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return std::move(pending.connection);
}

// The address is looked up at each call of the returned function, not when the connector is made.
SystemBusConnector system_bus_connector(std::chrono::milliseconds timeout) {
  return [timeout]() -> Ref<GDBusConnection> {
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    if (!address)
      return {};
    return connect_to_bus(address.str(), timeout);
  };
}

SystemLanguageSource::SystemLanguageSource(SystemBusConnector connect_system_bus,
                                           std::chrono::milliseconds call_timeout)
    : connect_system_bus_(std::move(connect_system_bus)), call_timeout_(call_timeout) {}

std::vector<std::string> SystemLanguageSource::locale_language_names() const {
  std::vector<std::string> names;
  for (const char* const* name = g_get_language_names(); *name; ++name)
    names.emplace_back(*name);
  return names;
}

std::optional<std::string> SystemLanguageSource::account_language() const {
  // Calling an empty std::function would throw, so a missing connector counts as no bus.
  const Ref<GDBusConnection> bus = connect_system_bus_ ? connect_system_bus_() : nullptr;
  if (!bus)
    return std::nullopt;
  const char* user = g_get_user_name();
  // A D-Bus string has to be UTF-8, while a user name from the system may hold other bytes.
  if (!user || !g_utf8_validate(user, -1, nullptr))
    return std::nullopt;

  auto found = call_method_sync(bus, accounts_name, accounts_path, accounts_interface,
                                "FindUserByName", g_variant_new("(s)", user), "(o)", call_timeout_);
  if (!found)
    return std::nullopt;
  const char* path = nullptr;
  // The path is borrowed from the reply, not copied, so `found` has to outlive the next call.
  g_variant_get(found->get(), "(&o)", &path);

  auto language =
      call_method_sync(bus, accounts_name, path, properties_interface, "Get",
                       g_variant_new("(ss)", user_interface, "Language"), "(v)", call_timeout_);
  if (!language)
    return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(language->get(), "(v)", &inner);
  const Ref<GVariant> value = adopt(inner);
  // The property arrives wrapped in a variant that could hold another type, and
  // g_variant_get_string needs a string.
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return std::nullopt;
  std::string text = g_variant_get_string(value, nullptr);
  if (text.empty())
    return std::nullopt;
  return text;
}

std::vector<std::string> collect_user_languages(const LanguageSource& source) {
  std::vector<std::string> codes;
  for (const std::string& name : source.locale_language_names()) {
    std::optional<std::string> code = language_code_from_tag(name);
    // Names that share a code keep the first one's place: if two names both give "de", the second
    // adds nothing.
    if (code && std::find(codes.begin(), codes.end(), *code) == codes.end())
      codes.push_back(std::move(*code));
  }
  if (codes.empty()) {
    if (std::optional<std::string> tag = source.account_language())
      if (std::optional<std::string> code = language_code_from_tag(*tag))
        codes.push_back(std::move(*code));
  }
  if (codes.empty())
    codes.emplace_back("en");
  return codes;
}

} // namespace vesk
