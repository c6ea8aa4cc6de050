// The sessions the shortcut-binding probes need, checked before they change
// anything.
#include "probes/probe_session_needs.hpp"

#include "platform-core/key_chord.hpp"
#include "platform-core/text.hpp"
#include "platform/gnome/gnome_shortcuts.hpp"
#include "platform/kde/kde_shortcuts.hpp"
#include "platform/xfce/xfce_shortcuts.hpp"
#include "probes/probe_harness.hpp"

#include <fmt/format.h>

namespace vesk {

namespace {

// Decides whether the session lets a shortcut probe start, by asking the desktop's shortcut port
// who holds a chord. The refuse functions share one convention: a sentence means stop, nullopt
// means go on, and a failed read also gives a sentence. Chord lookups go through holders_of, and
// describe_chord_holder turns its result into the tail of a sentence that refuse_held_key
// completes.
constexpr const char* lock_screen_chord = "<Super>l";

// Flattens two kinds of failure, a chord that does not normalize and a port that cannot answer,
// into one error text. An empty list is a success and means that nothing holds the chord.
vesk::expected<std::vector<Conflict>, std::string> holders_of(DesktopShortcuts& port,
                                                              std::string_view chord) {
  auto normalized = normalize_key_chord(chord);
  if (!normalized)
    return vesk::unexpected(format_activation_error(normalized.error()));
  auto found = port.conflicts(*normalized);
  if (!found)
    return vesk::unexpected(format_activation_error(found.error()));
  return std::move(*found);
}

} // namespace

std::optional<std::string> shortcut_service_name(PlatformProfile profile) {
  switch (profile) {
  case PlatformProfile::Gnome:
    return "GNOME's media keys";
  case PlatformProfile::Xfce:
    return "XFCE's xfconfd";
  case PlatformProfile::Kde:
    return "KDE's KGlobalAccel";
  case PlatformProfile::Generic:
    break;
  }
  return std::nullopt;
}

std::string describe_shortcut_holder(PlatformProfile profile, const Conflict& holder) {
  switch (profile) {
  case PlatformProfile::Gnome:
    return describe_gnome_holder(holder.holder);
  case PlatformProfile::Kde:
    return describe_kde_holder(holder.holder);
  case PlatformProfile::Xfce:
  case PlatformProfile::Generic:
    break;
  }
  // Without a describer of its own, a profile's holder text is shown as stored, in quotes.
  return quote_literal(holder.holder);
}

vesk::expected<std::optional<std::string>, std::string>
describe_chord_holder(PlatformProfile profile, DesktopShortcuts& port, std::string_view chord,
                      const std::function<bool(const Conflict&)>& ignored) {
  auto found = holders_of(port, chord);
  if (!found)
    return vesk::unexpected(found.error());
  // Goes through the holders in the port's order and stops at the first one not passed over. An
  // empty `ignored` tests false, so the default argument passes over nobody.
  for (const Conflict& holder : *found)
    if (!ignored || !ignored(holder))
      return std::optional<std::string>(fmt::format(": {} holds it for {}",
                                                    describe_shortcut_holder(profile, holder),
                                                    quote_literal(holder.action)));
  // A success holding no text, which callers must keep apart from the error above: the chord is
  // free, or all its holders were passed over.
  return std::optional<std::string>();
}

std::optional<std::string> refuse_held_key(PlatformProfile profile, DesktopShortcuts& port,
                                           std::string_view chord, std::string_view key,
                                           const std::function<bool(const Conflict&)>& ignored) {
  auto holder = describe_chord_holder(profile, port, chord, ignored);
  if (!holder)
    return fmt::format("the probe could not read what holds {}: {}", key, holder.error());
  if (!*holder)
    return std::nullopt;
  // The outer layer of `holder` is the read's success and the inner one the text, hence two
  // dereferences. That text brings its own ": ", so "Super+J" gives "Super+J is not free: ...
  // holds it for ...".
  return fmt::format("{} is not free{}", key, **holder);
}

std::optional<std::string> refuse_without_shortcut_service(PlatformProfile profile,
                                                           const DesktopShortcuts* port) {
  if (port)
    return std::nullopt;
  if (profile == PlatformProfile::Gnome)
    return "the probe finds no media-keys schema";
  // Reached with a null port on any profile but GNOME, so KDE and XFCE get this sentence too.
  return "the probe needs a desktop shortcut service, and this session has none";
}

std::optional<std::string> refuse_unset_up_shortcuts(DesktopShortcuts& port) {
  // The port's actual type decides here, not the profile; the pointer form of the cast gives null
  // for other ports instead of throwing.
  const auto* xfce = dynamic_cast<const XfceShortcuts*>(&port);
  if (!xfce)
    return std::nullopt;
  if (auto set_up = xfce->check_set_up(); !set_up)
    return format_activation_error(set_up.error());
  return std::nullopt;
}

std::optional<std::string> refuse_without_lock_screen_key(PlatformProfile profile,
                                                          DesktopShortcuts& port) {
  auto found = holders_of(port, lock_screen_chord);
  if (!found)
    return "the probe could not read what holds Super+L: " + found.error();
  const std::string sentence = "the probe takes Super+L from the lock screen, and ";
  // This branch must return before front() is called below, which is undefined on an empty list.
  if (found->empty()) {
    // The own binding is no holder of the key: it is what the probe binds.
    const std::optional<std::string> bound = read_bound_shortcut_text(port);
    // Compares the chords as keys rather than as text. With no shortcut bound, the answer falls
    // through to "nothing holds it".
    if (bound && same_key_chord(*bound, lock_screen_chord))
      return sentence + "the dictation shortcut holds it";
    return sentence + "nothing holds it";
  }
  const Conflict& holder = found->front();
  if (holder.reserved)
    return sentence + fmt::format("{} reserves it for {}",
                                  describe_shortcut_holder(profile, holder),
                                  quote_literal(holder.action));
  // The first holder exists and is not reserved, which is the one state the lock-screen check can
  // start from.
  return std::nullopt;
}

} // namespace vesk
