// Feeds arbitrary bytes to the drupd response reader, cut into reads whose
// sizes the input's first bytes choose; a failure's message must be valid
// UTF-8 whatever the bytes were.
#include "adapters/drupd_http.hpp"
#include "platform-core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Delivers `data` in pieces of 1 to 8192 bytes from a small generator seeded
// by the input, so that every split of a header or chunk line is reached.
class FuzzStream final : public vesk::ResponseStream {
public:
  FuzzStream(std::string_view data, std::uint32_t seed) : data_(data), state_(seed | 1) {}

  vesk::expected<void, vesk::DrupdError> check_deadline() override { return {}; }

  vesk::expected<std::size_t, vesk::DrupdError> read(std::span<char> buffer) override {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const std::size_t limit = (state_ & 1) ? buffer.size() : 1 + state_ % 64;
    const std::size_t n = std::min({limit, buffer.size(), data_.size()});
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return n;
  }

  bool is_cancelled() override { return false; }

private:
  std::string_view data_;
  std::uint32_t state_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::uint32_t seed = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
  FuzzStream stream(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), seed);
  const auto body = vesk::read_drupd_response(stream);
  if (body && body->size() > vesk::drupd_body_limit)
    __builtin_trap();
  if (!body && vesk::check_utf8(body.error().message()))
    __builtin_trap();
  return 0;
}
