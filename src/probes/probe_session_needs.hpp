// What the probes that bind through the desktop's shortcut service need of
// the session, checked before their first change: each check gives the
// sentence the probe refuses with, naming what the session lacks or has,
// or none when the session has what the probe needs. The port's reads are
// blocking calls on the main thread.
#pragma once

#include "platform-core/session.hpp"
#include "platform/desktop_ports.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The profile's shortcut service as the sentences name it: "GNOME's media
// keys", "XFCE's xfconfd", "KDE's KGlobalAccel"; none for the generic
// profile, which has none.
std::optional<std::string> shortcut_service_name(PlatformProfile profile);

// Where a holder that `profile`'s shortcut port made is stored, for people
// to read: GNOME's schema and key, KDE's component and action, XFCE's
// property (quoted).
std::string describe_shortcut_holder(PlatformProfile profile, const Conflict& holder);

// ": {place} holds it for {action}" for the first holder of `chord` that
// `ignored` (when given) does not pass over; none when nothing holds it.
// The port's error text when it cannot tell.
vesk::expected<std::optional<std::string>, std::string>
describe_chord_holder(PlatformProfile profile, DesktopShortcuts& port, std::string_view chord,
                      const std::function<bool(const Conflict&)>& ignored = {});

// A key the probe binds must be free: "{key} is not free: {place} holds it
// for {action}" (`key` as the sentence names it, "Super+J"), or "the probe
// could not read what holds {key}: {error}".
std::optional<std::string>
refuse_held_key(PlatformProfile profile, DesktopShortcuts& port, std::string_view chord,
                std::string_view key, const std::function<bool(const Conflict&)>& ignored = {});

// A shortcut service to bind through: none when `port` is there; "the probe
// finds no media-keys schema" on GNOME, where the port needs the schemas,
// and "the probe needs a desktop shortcut service, and this session has
// none" on the generic profile.
std::optional<std::string> refuse_without_shortcut_service(PlatformProfile profile,
                                                           const DesktopShortcuts* port);

// XFCE binds only once xfsettingsd has set up the user's shortcuts: the
// port's own refusal then ("the desktop's shortcuts cannot be reached:
// xfsettingsd has not set up the keyboard shortcuts yet"). Other profiles
// have nothing to set up.
std::optional<std::string> refuse_unset_up_shortcuts(DesktopShortcuts& port);

// The probes' last checks take Super+L from the lock screen, which asks
// first only when a binding the desktop lets go of holds it: "the probe
// takes Super+L from the lock screen, and " followed by "nothing holds it",
// "the dictation shortcut holds it" or "{place} reserves it for {action}";
// "the probe could not read what holds Super+L: {error}" when the port
// cannot tell.
std::optional<std::string> refuse_without_lock_screen_key(PlatformProfile profile,
                                                          DesktopShortcuts& port);

} // namespace vesk
