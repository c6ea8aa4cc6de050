// ProbeDaemon: the stand-in for the dictation daemon that two probes serve
// on the session bus under the daemon's own name: its interface with the
// read-only text property "Activation" ("control") and, in the older
// daemon's form, "Shortcut" (the empty text). No methods, no signals.
#pragma once

#include "platform-core/expected.hpp"

#include <gio/gio.h>

#include <string>

namespace vesk {

// Registers the object at the daemon's path on `connection`, with a property
// getter only; gives the registration id, or "the probe's daemon interface
// did not parse", or "the probe could not serve its stand-in daemon: {}".
// The registration lasts until it is unregistered or the connection closes.
// The getter runs on the main context that owns the connection.
vesk::expected<guint, std::string> serve_probe_daemon(GDBusConnection* connection, bool older_form);

// Asks the bus for the daemon's name (do not queue, 1000 ms), not looking
// at the reply's value; a failed call gives "the probe could not own the
// daemon's name: {}". Blocks for at most the time-out.
vesk::expected<void, std::string> own_probe_daemon_name(GDBusConnection* connection);

} // namespace vesk
