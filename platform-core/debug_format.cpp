// Debug renderings that need more than a header.
#include "platform-core/debug_format.hpp"

#include <fmt/format.h>

namespace vesk {

std::string debug_duration(std::chrono::nanoseconds d) {
  // Whole units with the remainder as a trimmed decimal fraction, as in "1.5s".
  const std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  struct Unit {
    std::uint64_t size;
    const char* suffix;
  };
  static constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}};
  for (const Unit& unit : units) {
    if (ns < unit.size)
      continue;
    std::string out = std::to_string(ns / unit.size);
    std::uint64_t rest = ns % unit.size;
    if (rest) {
      std::string digits = fmt::format("{:0{}}", rest, fmt::formatted_size("{}", unit.size) - 1);
      while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
      out += "." + digits;
    }
    return out + unit.suffix;
  }
  return std::to_string(ns) + "ns";
}

} // namespace vesk
