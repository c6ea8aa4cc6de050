// Byte counts as people read them.
#include "diagnostics/download_size.hpp"

#include "platform-core/glib_ptr.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <array>

namespace vesk {

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t mebibyte = 1024 * 1024;
  if (bytes < mebibyte)
    return fmt::format("{} B", bytes);
  constexpr std::array units = {"MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / static_cast<double>(mebibyte);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  // fmt writes a "." whatever the locale, as a report pasted anywhere needs.
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string format_download_size(std::uint64_t bytes) {
  constexpr std::uint64_t low = 100'000'000;
  // Wrapping subtraction: sizes below `low` become huge and fall outside.
  if (bytes - low <= 899'499'999)
    return fmt::format("{}\u00a0MB", (bytes + 500'000) / 1'000'000);
  GCharPtr text(g_format_size(bytes));
  return text.str();
}

} // namespace vesk
