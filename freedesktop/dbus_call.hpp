// The one blocking D-Bus method call of the application.
#pragma once

#include "platform-core/glib_ptr.hpp"

#include <gio/gio.h>

#include "platform-core/expected.hpp"
#include <chrono>
#include <string>

namespace vesk {

// The longest that a call made on the main thread may block it.
inline constexpr std::chrono::milliseconds main_thread_call_timeout{2000};

// Calls `method` and blocks the calling thread for at most `timeout`, with no
// call flags and no cancellation. `destination` is passed only on message-bus
// connections. `parameters` may be floating (it is consumed) or null.
// `reply_type` is a D-Bus type signature such as "(a{sa{sv}})". Any thread.
vesk::expected<Ref<GVariant>, GlibError>
call_method_sync(GDBusConnection* connection, const std::string& destination,
                 const std::string& object_path, const std::string& interface_name,
                 const std::string& method, GVariant* parameters, const std::string& reply_type,
                 std::chrono::milliseconds timeout);

} // namespace vesk
