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

// Asks the bus for the daemon's name (do not queue, 1000 ms). Succeeds only
// when `connection` is the name's primary owner then (made so now, or
// already); otherwise gives
// why: the failed call's message, or what the bus answered ("another
// program owns it (process {pid})" when a running daemon holds it). Blocks
// for at most the time-outs (a second call for the owner's process).
vesk::expected<void, std::string> request_probe_daemon_name(GDBusConnection* connection);

// request_probe_daemon_name as a probe's failure sentence: "the probe could
// not own the daemon's name: {}" with the reason.
vesk::expected<void, std::string> own_probe_daemon_name(GDBusConnection* connection);

} // namespace vesk
