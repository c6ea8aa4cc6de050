// Reading an xkbcommon keymap into the keys the shortcut ports compare.
#include "platform/keymap_keys.hpp"

#include <memory>

namespace vesk {

namespace {

// xkbcommon's name of the key above Tab in every keycodes file.
constexpr const char* above_tab_xkb_key = "TLDE";
// The eight real modifiers come first in every keymap's modifier list.
constexpr std::uint32_t real_modifiers_mask = 0xFF;

// Each modifier name of a key chord with the XKB modifier it names.
constexpr std::pair<const char*, const char*> chord_modifiers[] = {
    {"alt", "Alt"},   {"control", "Control"}, {"hyper", "Hyper"},
    {"meta", "Meta"}, {"shift", "Shift"},     {"super", "Super"},
};

// These deleters let the unique_ptrs below drop their xkbcommon reference on every return path,
// early ones included.
struct XkbContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapFree {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct XkbStateFree {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// One level can carry several keysyms; the first stands for the level, and a level without any
// gives NoSymbol. `syms` points into the keymap and is not freed here.
xkb_keysym_t first_keysym(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout,
                          xkb_level_index_t level) {
  const xkb_keysym_t* syms = nullptr;
  const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
  return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

} // namespace

// Sets one modifier at a time on a scratch state and reads back what becomes effective. A null
// keymap or a failed state gives an empty map.
std::map<std::string, std::uint32_t> keymap_modifiers(xkb_keymap* keymap) {
  std::map<std::string, std::uint32_t> modifiers;
  if (!keymap)
    return modifiers;
  const std::unique_ptr<xkb_state, XkbStateFree> state(xkb_state_new(keymap));
  if (!state)
    return modifiers;
  for (const auto& [chord_name, xkb_name] : chord_modifiers) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, xkb_name);
    // A name the keymap lacks is skipped and stays out of the map. The bound of 32 keeps the shift
    // below within the 32-bit mask.
    if (index == XKB_MOD_INVALID || index >= 32)
      continue;
    // A virtual modifier set alone shows, once effective, the real ones it
    // is mapped to.
    xkb_state_update_mask(state.get(), 1u << index, 0, 0, 0, 0, 0);
    // Where Super is mapped to Mod4, which has index 6 after Shift, Lock, Control, Mod1, Mod2 and
    // Mod3, this gives 1 << 6 = 0x40.
    const std::uint32_t real =
        xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) & real_modifiers_mask;
    // A modifier mapped to no real one is left out rather than stored as 0, so a reader can tell
    // it by its absence.
    if (real != 0)
      modifiers[chord_name] = real;
  }
  return modifiers;
}

// Walks keycodes, then layouts, and asks one scratch state which level a set of modifiers selects.
// Each update replaces the whole mask, so nothing held for one question leaks into the next.
KeymapKeys keymap_keys(xkb_keymap* keymap) {
  KeymapKeys keys;
  if (!keymap)
    return keys;
  const std::unique_ptr<xkb_state, XkbStateFree> state(xkb_state_new(keymap));
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  // The Shift index must be valid past this point, since it is used as a shift count without
  // another check.
  if (!state || shift == XKB_MOD_INVALID)
    return keys;
  // The real modifiers of each bit of a `typed` index: Shift, Control, and
  // Mod1 and Mod4, which Alt and Super are on the stock modifier maps.
  const xkb_mod_index_t typed_modifiers[] = {
      shift,
      xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL),
      xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT),
      xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_LOGO),
  };
  // Turns a `typed` index into an XKB mask. Combination 5 is bits 0 and 2, Shift and Alt: with
  // Shift at index 0 and Mod1 at index 3 the mask is 1 + 8 = 0x09. A modifier the keymap lacks
  // adds nothing, so the combination reads as if it were not held.
  const auto typed_mask = [&](std::size_t combination) {
    std::uint32_t mask = 0;
    for (std::size_t bit = 0; bit < std::size(typed_modifiers); ++bit) {
      if ((combination & (std::size_t{1} << bit)) && typed_modifiers[bit] != XKB_MOD_INVALID &&
          typed_modifiers[bit] < 32)
        mask |= 1u << typed_modifiers[bit];
    }
    return mask;
  };
  const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  // The test against XKB_KEYCODE_INVALID, the largest keycode value, ends the loop before ++key
  // could wrap to 0. Unused keycodes in the range have no layouts and add no entry.
  for (xkb_keycode_t key = first; key <= last && key != XKB_KEYCODE_INVALID; ++key) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      KeymapKey entry;
      entry.keycode = key;
      entry.layout = layout;
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level)
        entry.levels.push_back(first_keysym(keymap, key, layout, level));
      // The last argument locks the layout, so the level is worked out for the layout being read
      // and not for the first one.
      xkb_state_update_mask(state.get(), 1u << shift, 0, 0, 0, 0, layout);
      const xkb_level_index_t shifted = xkb_state_key_get_level(state.get(), key, layout);
      // A key typing "a" and "A" stores "A". If Shift selects level 0 or the same keysym again,
      // `shifted` keeps its NoSymbol default. The empty test protects front().
      if (shifted != XKB_LEVEL_INVALID && shifted != 0 && !entry.levels.empty() &&
          first_keysym(keymap, key, layout, shifted) != entry.levels.front())
        entry.shifted = first_keysym(keymap, key, layout, shifted);
      // Pushed in index order, so that typed[typed_shift | typed_alt] is element 5.
      for (std::size_t combination = 0; combination < typed_combinations; ++combination) {
        xkb_state_update_mask(state.get(), typed_mask(combination), 0, 0, 0, 0, layout);
        const xkb_level_index_t level = xkb_state_key_get_level(state.get(), key, layout);
        entry.typed.push_back(level == XKB_LEVEL_INVALID
                                  ? XKB_KEY_NoSymbol
                                  : first_keysym(keymap, key, layout, level));
      }
      keys.keys.push_back(std::move(entry));
    }
  }
  const xkb_keycode_t above_tab = xkb_keymap_key_by_name(keymap, above_tab_xkb_key);
  if (above_tab != XKB_KEYCODE_INVALID)
    keys.above_tab = above_tab;
  keys.modifiers = keymap_modifiers(keymap);
  return keys;
}

const KeymapKeys& default_keymap_keys() {
  // The language runs this initialiser once and makes other threads wait for it. The result is
  // plain data, so the keymap and context can be released when the lambda returns.
  static const KeymapKeys keys = [] {
    const std::unique_ptr<xkb_context, XkbContextFree> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
      return KeymapKeys();
    const std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // A keymap that failed to compile is null here, which keymap_keys turns into the empty result.
    return keymap_keys(keymap.get());
  }();
  return keys;
}

} // namespace vesk
