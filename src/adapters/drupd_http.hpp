// The HTTP/1.1 framing of a drupd exchange: the request bytes, and the
// strictly bounded reading of one response from any byte stream. Plain C++:
// the socket, the clock and the cancellation token come in through
// `ResponseStream`.
#pragma once

#include "drupd/drupd_error.hpp"
#include "platform-core/expected.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

// Limits of one response: the header block (searched for its end until this
// many bytes are gathered) and the body in every framing.
inline constexpr std::size_t drupd_header_limit = 32768;
inline constexpr std::size_t drupd_body_limit = 1024 * 1024;
// The size of one read.
inline constexpr std::size_t drupd_read_size = 8192;

// Where a response comes from. One exchange, one thread.
class ResponseStream {
public:
  virtual ~ResponseStream() = default;
  // Fails with TimedOut once the exchange's deadline has passed.
  virtual vesk::expected<void, DrupdError> check_deadline() = 0;
  // Reads at most `buffer.size()` bytes; 0 at the end of the stream.
  virtual vesk::expected<std::size_t, DrupdError> read(std::span<char> buffer) = 0;
  virtual bool is_cancelled() = 0;
};

// The request bytes: request line, the fixed headers ("Host: drupd",
// "Accept: application/json", "X-Allow-Interaction: true",
// "Connection: close"), and with a body its type, length and the body.
std::string build_drupd_request(std::string_view method, std::string_view path,
                                std::optional<std::string_view> body);

// Reads one response and gives its body: for a 2xx status, or for any other
// status whose body is a drupd error envelope (the caller classifies it).
// Any other status is Rejected ("drupd HTTP {status}, body: {excerpt}").
// Cancellation is checked at the start, after each read of the header block
// and before each read of the body.
vesk::expected<std::string, DrupdError> read_drupd_response(ResponseStream& stream);

// The first 512 bytes of a UTF-8 body, never cut inside a character, with
// "…" when something was cut off.
std::string body_excerpt(std::string_view body);

} // namespace vesk
