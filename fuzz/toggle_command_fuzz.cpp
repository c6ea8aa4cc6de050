// Any bytes through the toggle-command rule: it never crashes, and for UTF-8
// text white space around the command changes nothing.
#include "platform-core/text.hpp"
#include "platform/toggle_command.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool toggle = vesk::is_toggle_command(text);
  if (vesk::check_utf8(text))
    return 0;
  if (vesk::is_toggle_command(" \t" + std::string(text) + "\u3000\n") != toggle)
    std::abort();
  if (toggle && vesk::trim_white_space(text).empty())
    std::abort();
  return 0;
}
