// Reading the window manager's key names as the keys they grab.
#include "platform/gnome/gnome_key_names.hpp"

#include "platform-core/key_chord.hpp"
#include "platform-core/text.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace vesk {

namespace {

// A chord's modifiers as the window manager grabs them: the real modifiers
// of the names the keymap maps, and the other names as they are.
struct GrabModifiers {
  std::uint32_t real = 0;
  std::vector<std::string> unmapped;

  bool operator==(const GrabModifiers&) const = default;
};

GrabModifiers grab_modifiers(const KeyChord& chord, const KeymapKeys& keymap) {
  GrabModifiers grab;
  for (const std::string& name : chord.modifiers) {
    const auto mapped = keymap.modifiers.find(name);
    if (mapped != keymap.modifiers.end())
      grab.real |= mapped->second;
    else
      grab.unmapped.push_back(name);
  }
  return grab;
}

bool shares_one(const std::vector<std::uint32_t>& ours, const std::vector<std::uint32_t>& theirs) {
  return std::any_of(ours.begin(), ours.end(), [&](std::uint32_t value) {
    return std::find(theirs.begin(), theirs.end(), value) != theirs.end();
  });
}

} // namespace

std::optional<std::uint32_t> gnome_key_keysym(std::string_view key) {
  if (equals_ignore_ascii_case(key, above_tab_key_name))
    return std::nullopt;
  // xkbcommon reads a text with no NUL inside; a key with one names nothing.
  const std::string name(key);
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::nullopt;
  xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol)
    keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (keysym == XKB_KEY_NoSymbol)
    return std::nullopt;
  return keysym;
}

std::vector<std::uint32_t> gnome_key_codes(std::string_view key, const KeymapKeys& keymap) {
  std::vector<std::uint32_t> codes;
  if (equals_ignore_ascii_case(key, above_tab_key_name)) {
    if (keymap.above_tab != 0)
      codes.push_back(keymap.above_tab);
    return codes;
  }
  const std::optional<std::uint32_t> keysym = gnome_key_keysym(key);
  if (!keysym)
    return codes;
  // The first layout that types the keysym, and the lowest level it has there.
  std::optional<std::uint32_t> layout;
  std::size_t lowest = std::numeric_limits<std::size_t>::max();
  for (const KeymapKey& entry : keymap.keys) {
    const auto level = std::find(entry.levels.begin(), entry.levels.end(), *keysym);
    if (level == entry.levels.end() || (layout && entry.layout > *layout))
      continue;
    const auto index = static_cast<std::size_t>(level - entry.levels.begin());
    if (!layout || entry.layout < *layout || index < lowest) {
      layout = entry.layout;
      lowest = index;
      codes.clear();
    }
    if (index == lowest && std::find(codes.begin(), codes.end(), entry.keycode) == codes.end())
      codes.push_back(entry.keycode);
  }
  return codes;
}

bool same_gnome_chord(std::string_view a, std::string_view b, const KeymapKeys& keymap) {
  const std::optional<KeyChord> first = parse_key_chord(a);
  const std::optional<KeyChord> second = parse_key_chord(b);
  if (!first || !second || grab_modifiers(*first, keymap) != grab_modifiers(*second, keymap))
    return false;
  if (equals_ignore_ascii_case(first->key, second->key))
    return true;
  if (shares_one(gnome_key_codes(first->key, keymap), gnome_key_codes(second->key, keymap)))
    return true;
  const std::optional<std::uint32_t> ours = gnome_key_keysym(first->key);
  const std::optional<std::uint32_t> theirs = gnome_key_keysym(second->key);
  return ours && theirs && xkb_keysym_to_lower(*ours) == xkb_keysym_to_lower(*theirs);
}

} // namespace vesk
