// The session bus, and how to tell a message-bus connection from a peer one.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

namespace vesk {

// The process's shared session-bus connection, connecting (and blocking)
// on first use. The error says why there is none: no bus address, or the
// bus refused or could not be reached. Any thread.
vesk::expected<Ref<GDBusConnection>, GlibError> open_session_bus();

// Whether `connection` goes through a message bus. Only there do bus names
// exist, so calls and subscriptions name their peer only on such a
// connection; a peer-to-peer connection (one end of a socket pair, as tests
// use) has no names. Any thread.
bool is_message_bus(GDBusConnection* connection);

} // namespace vesk
