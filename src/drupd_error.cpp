// Display texts of the drupd client's errors.
#include "drupd_error.hpp"

#include <fmt/format.h>

namespace vesk {

// Creates the drupd client's errors, one factory per kind, and renders them as text. The factories
// only store what they are given; wording is left to message(), which selects by kind and calls
// format_elapsed for time-outs. Text arguments are taken by value and moved into the error, which
// then owns them.
DrupdError DrupdError::cancelled() {
  return DrupdError{.kind = Kind::Cancelled};
}

DrupdError DrupdError::timed_out(DrupdPhase phase, std::chrono::nanoseconds elapsed) {
  return DrupdError{.kind = Kind::TimedOut, .phase = phase, .elapsed = elapsed};
}

DrupdError DrupdError::transport(std::string text) {
  return DrupdError{.kind = Kind::Transport, .text = std::move(text)};
}

DrupdError DrupdError::protocol(std::string message) {
  return DrupdError{.kind = Kind::Protocol, .text = std::move(message)};
}

DrupdError DrupdError::size_limit() {
  return DrupdError{.kind = Kind::SizeLimit};
}

DrupdError DrupdError::rejected(std::uint16_t status, std::optional<std::string> drupd_kind,
                                std::string message) {
  return DrupdError{.kind = Kind::Rejected,
                    .text = std::move(message),
                    .status = status,
                    .drupd_kind = std::move(drupd_kind)};
}

DrupdError DrupdError::authorization_denied(std::uint16_t status,
                                            std::optional<std::string> drupd_kind,
                                            std::string message) {
  return DrupdError{.kind = Kind::AuthorizationDenied,
                    .text = std::move(message),
                    .status = status,
                    .drupd_kind = std::move(drupd_kind)};
}

// Picks the unit by size: whole seconds print plainly (30 s), longer times with a fraction get one
// decimal (1,500,000,000 ns is "1.5 s"), and anything under a second is in milliseconds
// (250,000,000 ns is "250 ms").
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative duration counts as zero and prints "0 s".
  const std::int64_t total = elapsed.count() < 0 ? 0 : elapsed.count();
  const std::int64_t seconds = total / 1'000'000'000;
  const std::int64_t nanos = total % 1'000'000'000;
  if (nanos == 0)
    return fmt::format("{} s", seconds);
  // The decimal is rounded, so 1.96 s shows as "2.0 s".
  if (seconds != 0)
    return fmt::format("{:.1f} s", static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9);
  // Integer division drops the rest: 999,999 ns shows as "0 ms".
  return fmt::format("{} ms", nanos / 1'000'000);
}

std::string DrupdError::message() const {
  switch (kind) {
  case Kind::Cancelled:
    return "drupd request cancelled";
  case Kind::TimedOut:
    // A phase other than Request is worded as change polling.
    return fmt::format("{} timed out after {}",
                       phase == DrupdPhase::Request ? "drupd request" : "drupd change polling",
                       format_elapsed(elapsed));
  case Kind::Transport:
    return "drupd transport error: " + text;
  case Kind::Protocol:
    return "drupd protocol error: " + text;
  case Kind::SizeLimit:
    return "drupd response exceeded size limit";
  case Kind::Rejected:
    return fmt::format("drupd rejected request (HTTP {}): {}", status, text);
  case Kind::AuthorizationDenied:
    return fmt::format("drupd authorization denied (HTTP {}): {}", status, text);
  }
  // Follows the switch for a kind value outside the listed cases and gives an empty text.
  return {};
}

} // namespace vesk
