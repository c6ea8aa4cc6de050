// The user's languages: the session's locale names and, when they name
// none, the language of the user's account in AccountsService.
#pragma once

#include "plans/language_tags.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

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

// GLib's shared system bus connection, got synchronously; nothing (and no
// log line) when it cannot be had. GLib keeps that connection for the
// process once it was made. Any thread.
SystemBusConnector system_bus_connector();

// The real source: GLib's language names and AccountsService's
// "Language" of the user, with two blocking calls of at most 1000 ms each.
// Make and use it on a worker thread, never on the main thread.
class SystemLanguageSource final : public LanguageSource {
public:
  explicit SystemLanguageSource(SystemBusConnector connect_system_bus);

  // g_get_language_names(), in order (it ends with "C").
  std::vector<std::string> locale_language_names() const override;
  // FindUserByName for g_get_user_name(), then the user object's
  // "Language" property; every failure (no bus, no service, unknown user,
  // time-out, a reply of another type, an empty text) gives nothing.
  std::optional<std::string> account_language() const override;

private:
  SystemBusConnector connect_system_bus_;
};

// The codes of the locale names in order without repeats; only when they
// give none, the account language's code; and "en" when that gives none
// either. Never empty. Blocks while the source does: run it with
// run_in_thread, never on the main thread.
std::vector<std::string> collect_user_languages(const LanguageSource& source);

} // namespace vesk
