// The store's HTTP failures in drup's standard error, and the line that tells of a retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// What drup prints when the store answered an install with an HTTP error.
struct StoreHttpError {
  std::string method;
  std::string url;
  std::uint16_t status = 0;

  bool operator==(const StoreHttpError&) const = default;
};

// Finds `got unexpected HTTP status code {status} via {method} to "{url}"`
// in `text`; none when a marker is missing or the status is no decimal
// number up to 65535 (an optional leading "+" is allowed). Pure; any thread.
std::optional<StoreHttpError> parse_store_http_error(std::string_view text);

// 408, 429 and 500 to 599: statuses after which the same request may succeed.
bool is_temporary_store_status(std::uint16_t status);

// "vesk-config: store: HTTP {status} from {method} {url} installing
// {package}; retrying" (or "; giving up"), without a line feed. Pure.
std::string store_retry_line(const StoreHttpError& error, std::string_view package, bool retrying);

} // namespace vesk
