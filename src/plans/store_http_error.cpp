// Reading the store's HTTP failures out of drup's standard error.
#include "plans/store_http_error.hpp"

#include "platform-core/text.hpp"

#include <fmt/format.h>

namespace vesk {
// Picks an HTTP failure out of free text by searching for fixed markers from left to right, each
// search starting where the previous marker ended, so that the pieces must appear in order. The
// text between the markers becomes status, method and address, and a missing marker or unreadable
// status gives nothing. The status then decides through is_temporary_store_status whether a repeat
// makes sense, and store_retry_line words the outcome.
std::optional<StoreHttpError> parse_store_http_error(std::string_view text) {
  constexpr std::string_view status_marker = "got unexpected HTTP status code ";
  constexpr std::string_view via_separator = " via ";
  constexpr std::string_view to_separator = " to \"";

  const std::size_t status_start = text.find(status_marker);
  if (status_start == text.npos)
    return std::nullopt;
  const std::size_t status_begin = status_start + status_marker.size();
  const std::size_t via = text.find(via_separator, status_begin);
  if (via == text.npos)
    return std::nullopt;
  const std::size_t method_begin = via + via_separator.size();
  const std::size_t to = text.find(to_separator, method_begin);
  if (to == text.npos)
    return std::nullopt;
  const std::size_t url_begin = to + to_separator.size();
  const std::size_t url_end = text.find('"', url_begin);
  if (url_end == text.npos)
    return std::nullopt;

  // The marker ends in a space and " via " starts with one, so only the characters between them
  // are parsed, "503" for instance.
  const auto status = parse_decimal<std::uint16_t>(text.substr(status_begin, via - status_begin));
  if (!status)
    return std::nullopt;
  return StoreHttpError{std::string(text.substr(method_begin, to - method_begin)),
                        std::string(text.substr(url_begin, url_end - url_begin)), *status};
}

// Both ends of the range count, so 500 and 599 are temporary while 404 and 600 are not; the parser
// lets numbers above 599 through.
bool is_temporary_store_status(std::uint16_t status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

std::string store_retry_line(const StoreHttpError& error, std::string_view package, bool retrying) {
  return fmt::format("vesk-config: store: HTTP {} from {} {} installing {}; {}", error.status,
                     error.method, error.url, package, retrying ? "retrying" : "giving up");
}

} // namespace vesk
