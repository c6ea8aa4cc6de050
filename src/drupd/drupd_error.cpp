// Display texts of the drupd client's errors.
#include "drupd/drupd_error.hpp"

#include "platform-core/text.hpp"

#include <fmt/format.h>

namespace vesk {

// Builds the client's errors and turns them into display text. Each factory fills just the fields
// its kind uses and leaves the others at the struct's defaults, and message() later chooses by
// kind and reads those same fields. A field that message() prints for a kind must therefore be set
// by that kind's factory.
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

// The initializers follow the order in which the struct declares its fields, as C++20 demands;
// reordering the fields there means reordering them here.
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

std::string DrupdError::message() const {
  switch (kind) {
  case Kind::Cancelled:
    return "drupd request cancelled";
  case Kind::TimedOut:
    return fmt::format("{} timed out after {}",
                       phase == DrupdPhase::Request ? "drupd request" : "drupd change polling",
                       duration_text(elapsed));
  case Kind::Transport:
    return "drupd transport error: " + text;
  case Kind::Protocol:
    return "drupd protocol error: " + text;
  case Kind::SizeLimit:
    return "drupd response exceeded size limit";
  case Kind::Rejected:
    // Status 404 with the text "not found" gives "drupd rejected request (HTTP 404): not found".
    return fmt::format("drupd rejected request (HTTP {}): {}", status, text);
  case Kind::AuthorizationDenied:
    return fmt::format("drupd authorization denied (HTTP {}): {}", status, text);
  }
  // Reached only if kind holds a number that is none of the enumerators; the switch has no
  // default, so a compiler can warn about an unhandled kind.
  return {};
}

} // namespace vesk
