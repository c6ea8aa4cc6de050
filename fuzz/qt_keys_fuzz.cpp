// Any bytes as an accelerator and as a Qt key code: the translation never
// crashes or aborts, codes stay in Qt's range, and every accelerator it
// gives back is a normalised key chord.
#include "platform-core/key_chord.hpp"
#include "platform/kde/qt_keys.hpp"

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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::int32_t> code = vesk::accelerator_to_qt_keys(text)) {
    if (*code < 0 || *code > 0x1FFFFFFF)
      std::abort();
    check_accelerator(vesk::qt_keys_to_accelerator(*code));
  }
  if (size >= sizeof(std::int32_t)) {
    std::int32_t code = 0;
    std::memcpy(&code, data, sizeof code);
    check_accelerator(vesk::qt_keys_to_accelerator(code));
  }
  return 0;
}
