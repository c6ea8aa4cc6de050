// The user's languages: the session's locale names and, when they name
// none, the language of the user's account in AccountsService.
#pragma once

#include "plans/language_tags.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Where the user's languages come from. The probes put scripted sources here.
class LanguageSource {
public:
  virtual ~LanguageSource() = default;
  // The session's locale names, most preferred first.
  virtual std::vector<std::string> locale_language_names() const = 0;
  // The language stored for the user's account, or nothing.
  virtual std::optional<std::string> account_language() const = 0;
};

// Gives a connection to the system bus, or nothing when there is none.
using SystemBusConnector = std::function<Ref<GDBusConnection>()>;

// How long the account lookup waits on the system bus: for the connection,
// then for each of the two AccountsService calls. A bus that accepts the
// connection and never answers costs one `connect`.
struct AccountLookupTimeouts {
  std::chrono::milliseconds connect{1000};
  std::chrono::milliseconds call{1000};
};

// A private connection to the message bus at `address`, authenticated and
// registered within `timeout`, or nothing (and no log line) when that fails
// or takes longer. GLib's own connection has no time limit for the
// authentication, so a peer that accepts and never answers would hold the
// caller for ever; this one waits on a main context of the calling thread's
// own, which it leaves as it found. Blocks; any thread but the main one.
Ref<GDBusConnection> connect_to_bus(const std::string& address, std::chrono::milliseconds timeout);

// connect_to_bus at the system bus's address (DBUS_SYSTEM_BUS_ADDRESS, or
// the system's own). A connection of its own rather than GLib's shared one:
// that one ends the process when the bus closes it, and a stalled one would
// stay stalled for every later caller. Any thread but the main one.
SystemBusConnector
system_bus_connector(std::chrono::milliseconds timeout = AccountLookupTimeouts{}.connect);

// The real source: GLib's language names and AccountsService's
// "Language" of the user, with two blocking calls of at most `call_timeout`
// each (1000 ms). Make and use it on a worker thread, never on the main
// thread.
class SystemLanguageSource final : public LanguageSource {
public:
  explicit SystemLanguageSource(
      SystemBusConnector connect_system_bus,
      std::chrono::milliseconds call_timeout = AccountLookupTimeouts{}.call);

  // g_get_language_names(), in order (it ends with "C").
  std::vector<std::string> locale_language_names() const override;
  // FindUserByName for g_get_user_name(), then the user object's
  // "Language" property; every failure (no bus, no service, unknown user,
  // time-out, a reply of another type, an empty text) gives nothing.
  std::optional<std::string> account_language() const override;

private:
  SystemBusConnector connect_system_bus_;
  std::chrono::milliseconds call_timeout_;
};

// The codes of the locale names in order without repeats; only when they
// give none, the account language's code; and "en" when that gives none
// either. Never empty. Blocks while the source does: run it with
// run_in_thread, never on the main thread.
std::vector<std::string> collect_user_languages(const LanguageSource& source);

} // namespace vesk
