// Any bytes through the key chord parser: it never crashes, normalising
// agrees with parsing, and an accepted text is the same chord as itself and
// as its normalised form.
#include "platform-core/key_chord.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<vesk::KeyChord> chord = vesk::parse_key_chord(text);
  const auto normalized = vesk::normalize_key_chord(text);
  if (chord.has_value() != normalized.has_value())
    std::abort();
  if (!chord) {
    if (normalized.error().text != text ||
        !normalized.error().message().ends_with(" is not a key chord"))
      std::abort();
    return 0;
  }
  if (vesk::expect_key_chord(*normalized) != *chord || !vesk::same_key_chord(text, *normalized))
    std::abort();
  for (std::size_t i = 1; i < chord->modifiers.size(); ++i) {
    if (!(chord->modifiers[i - 1] < chord->modifiers[i]))
      std::abort();
  }
  return 0;
}
