// Any bytes as an accelerator and as a Qt key code, on xkbcommon's default
// keymap and on none: the translation never crashes or aborts, codes stay
// in Qt's range (the keypad flag included), and every accelerator it gives
// back is a normalised key chord.
#include "platform-core/key_chord.hpp"
#include "platform/kde/qt_keys.hpp"
#include "platform/keymap_keys.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void check_accelerator(const std::optional<std::string>& accelerator) {
  if (!accelerator)
    return;
  const auto normalized = vesk::normalize_key_chord(*accelerator);
  if (!normalized || *normalized != *accelerator)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vesk::KeymapKeys no_keymap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const vesk::KeymapKeys* keymap : {&vesk::default_keymap_keys(), &no_keymap}) {
    if (const std::optional<std::int32_t> code = vesk::accelerator_to_qt_keys(text, *keymap)) {
      // The key in the low bits, then Shift, Control, Alt, Meta and the
      // keypad flag (0x20000000); nothing above.
      if (*code < 0 || *code > 0x3FFFFFFF)
        std::abort();
      check_accelerator(vesk::qt_keys_to_accelerator(*code, *keymap));
    }
    if (size >= sizeof(std::int32_t)) {
      std::int32_t code = 0;
      std::memcpy(&code, data, sizeof code);
      check_accelerator(vesk::qt_keys_to_accelerator(code, *keymap));
    }
  }
  return 0;
}
