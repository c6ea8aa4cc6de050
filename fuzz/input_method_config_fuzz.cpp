// Any UTF-8 text as a .xinputrc, a kwinrc and a path: the readers never
// crash, and what they give back is a trimmed single-line value or a
// single path component.
#include "platform-core/text.hpp"
#include "platform/input_method_config.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_value(const std::optional<std::string>& value, bool may_be_empty) {
  if (!value)
    return;
  if ((!may_be_empty && value->empty()) || value->find('\n') != std::string::npos ||
      vesk::trim_white_space(*value) != *value)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The callers read these files as UTF-8 and pass over anything else.
  if (vesk::check_utf8(text))
    return 0;
  check_value(vesk::parse_xinputrc_choice(text), false);
  check_value(vesk::read_kwin_input_method(text), true);
  if (const std::optional<std::string> last = vesk::last_path_component(text)) {
    if (last->empty() || *last == "." || *last == ".." || last->find('/') != std::string::npos)
      std::abort();
  }
  return 0;
}
