// Reading the window manager's key names as the keysyms they stand for.
#include "platform/gnome/gnome_key_names.hpp"

#include "platform-core/key_chord.hpp"
#include "platform-core/text.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

namespace {

// xkbcommon's name of the key above Tab in every keycodes file.
constexpr const char* above_tab_xkb_key = "TLDE";

struct XkbContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapFree {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

void add_keysym(std::vector<std::uint32_t>& keysyms, xkb_keysym_t keysym) {
  if (keysym == XKB_KEY_NoSymbol)
    return;
  const std::uint32_t lower = xkb_keysym_to_lower(keysym);
  if (std::find(keysyms.begin(), keysyms.end(), lower) == keysyms.end())
    keysyms.push_back(lower);
}

} // namespace

std::vector<std::uint32_t> gnome_key_keysyms(std::string_view key,
                                             const AboveTabKeysyms& above_tab) {
  if (equals_ignore_ascii_case(key, above_tab_key_name))
    return above_tab;
  // xkbcommon reads a text with no NUL inside; a key with one names nothing.
  const std::string name(key);
  if (name.empty() || name.find('\0') != std::string::npos)
    return {};
  xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol)
    keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  std::vector<std::uint32_t> keysyms;
  add_keysym(keysyms, keysym);
  return keysyms;
}

bool same_gnome_chord(std::string_view a, std::string_view b, const AboveTabKeysyms& above_tab) {
  const std::optional<KeyChord> first = parse_key_chord(a);
  const std::optional<KeyChord> second = parse_key_chord(b);
  if (!first || !second || first->modifiers != second->modifiers)
    return false;
  if (equals_ignore_ascii_case(first->key, second->key))
    return true;
  const std::vector<std::uint32_t> ours = gnome_key_keysyms(first->key, above_tab);
  const std::vector<std::uint32_t> theirs = gnome_key_keysyms(second->key, above_tab);
  return std::any_of(ours.begin(), ours.end(), [&](std::uint32_t keysym) {
    return std::find(theirs.begin(), theirs.end(), keysym) != theirs.end();
  });
}

AboveTabKeysyms above_tab_keysyms(xkb_keymap* keymap) {
  AboveTabKeysyms keysyms;
  if (!keymap)
    return keysyms;
  const xkb_keycode_t key = xkb_keymap_key_by_name(keymap, above_tab_xkb_key);
  if (key == XKB_KEYCODE_INVALID)
    return keysyms;
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
      for (int i = 0; i < count; ++i)
        add_keysym(keysyms, syms[i]);
    }
  }
  return keysyms;
}

AboveTabKeysyms default_keymap_above_tab() {
  static const AboveTabKeysyms keysyms = [] {
    const std::unique_ptr<xkb_context, XkbContextFree> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
      return AboveTabKeysyms();
    const std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return above_tab_keysyms(keymap.get());
  }();
  return keysyms;
}

} // namespace vesk
