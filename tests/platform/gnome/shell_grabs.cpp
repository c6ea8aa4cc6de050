// The shell's grabs and its answers, read off a monitor of its bus.
#include "shell_grabs.hpp"

#include "test_support.hpp"

#include <stdexcept>

namespace vesk::test {

// Watches a bus from a connection of its own and pairs the accelerator grabs asked of the shell
// with the replies they get. The filter goes in before the connection asks to become a monitor, so
// that it is in place when the first copied message arrives. on_message then hands calls to
// record_call and replies to record_reply on GDBus's thread. A call waits in pending_ until a
// reply with its caller and serial moves the actions into answers_. The mutex guards these
// containers, since grabbed and answer read them from the test's thread.
ShellGrabMonitor::ShellGrabMonitor(const std::string& address) {
  ErrorSlot error;
  connection_ = adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_)
    throw std::runtime_error("cannot connect the monitor: " + error.take().message);
  // With exit-on-close set, GDBus would end the test program when the bus drops this connection.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  filter_ = g_dbus_connection_add_filter(connection_, &ShellGrabMonitor::on_message, this, nullptr);
  // A reply names no interface: every reply is seen and matched to a call.
  const char* rules[] = {"type='method_call',interface='org.gnome.Shell',member='GrabAccelerator'",
                         "type='method_call',interface='org.gnome.Shell',member='GrabAccelerators'",
                         "type='method_return'", nullptr};
  // The format ^as reads the rules up to their closing nullptr, so that entry must stay last.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (!reply)
    throw std::runtime_error("the bus refused a monitor: " + error.take().message);
  g_variant_unref(reply);
}

ShellGrabMonitor::~ShellGrabMonitor() {
  g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
}

std::set<std::string> ShellGrabMonitor::grabbed() const {
  std::lock_guard lock(mutex_);
  return grabbed_;
}

std::optional<std::uint32_t> ShellGrabMonitor::answer(const std::string& accelerator) const {
  std::lock_guard lock(mutex_);
  const auto found = answers_.find(accelerator);
  return found == answers_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
}

GDBusMessage* ShellGrabMonitor::on_message(GDBusConnection*, GDBusMessage* message,
                                           gboolean incoming, gpointer data) {
  auto* self = static_cast<ShellGrabMonitor*>(data);
  // The constructor's own BecomeMonitor call passes here on its way out; returning null would drop
  // it.
  if (!incoming)
    return message;
  switch (g_dbus_message_get_message_type(message)) {
  case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
    self->record_call(message);
    // Taken here: GDBus would answer a call meant for someone else with an
    // error, and the bus ends a monitor that sends anything.
    g_object_unref(message);
    return nullptr;
  case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
    // Replies are passed on, because the one to BecomeMonitor must still reach the waiting
    // constructor. It matches no pending call.
    self->record_reply(message);
    break;
  default:
    break;
  }
  return message;
}

void ShellGrabMonitor::record_call(GDBusMessage* message) {
  GVariant* body = g_dbus_message_get_body(message);
  const char* member = g_dbus_message_get_member(message);
  const char* sender = g_dbus_message_get_sender(message);
  if (!body || !member || !sender)
    return;
  std::vector<std::string> accelerators;
  if (std::string_view(member) == "GrabAccelerator" &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(suu)"))) {
    const char* accelerator = nullptr;
    // The & borrows the text from the message body, so it is copied into the vector before
    // on_message releases the message.
    g_variant_get_child(body, 0, "&s", &accelerator);
    accelerators.emplace_back(accelerator);
  } else if (std::string_view(member) == "GrabAccelerators" &&
             g_variant_is_of_type(body, G_VARIANT_TYPE("(a(suu))"))) {
    GVariantIter* iter = nullptr;
    const char* accelerator = nullptr;
    g_variant_get(body, "(a(suu))", &iter);
    while (g_variant_iter_next(iter, "(&suu)", &accelerator, nullptr, nullptr))
      accelerators.emplace_back(accelerator);
    g_variant_iter_free(iter);
  }
  std::lock_guard lock(mutex_);
  grabbed_.insert(accelerators.begin(), accelerators.end());
  // Serials are unique per sender only, hence the pair as key. A body of another type is stored
  // with an empty list, which yields no answers later. The move comes last because the line above
  // still reads the list.
  pending_[{sender, g_dbus_message_get_serial(message)}] = std::move(accelerators);
}

void ShellGrabMonitor::record_reply(GDBusMessage* message) {
  const char* destination = g_dbus_message_get_destination(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!destination || !body)
    return;
  std::lock_guard lock(mutex_);
  // A call from :1.7 with serial 12 is answered by a message to :1.7 with reply serial 12. Replies
  // to other methods find no entry and are dropped.
  const auto call = pending_.find({destination, g_dbus_message_get_reply_serial(message)});
  if (call == pending_.end())
    return;
  const std::vector<std::string> accelerators = std::move(call->second);
  pending_.erase(call);
  if (g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) && accelerators.size() == 1) {
    guint32 action = 0;
    g_variant_get(body, "(u)", &action);
    answers_[accelerators.front()] = action;
  } else if (g_variant_is_of_type(body, G_VARIANT_TYPE("(au)"))) {
    GVariantIter* iter = nullptr;
    guint32 action = 0;
    g_variant_get(body, "(au)", &iter);
    // Answers pair with accelerators by position: {"<Super>a", "<Super>b"} answered by [7, 0]
    // records 7 for the first and 0 for the second. The shorter of the two lists ends the loop.
    for (std::size_t i = 0; g_variant_iter_next(iter, "u", &action) && i < accelerators.size(); ++i)
      answers_[accelerators[i]] = action;
    g_variant_iter_free(iter);
  }
}

} // namespace vesk::test
