// The drupd client's error: what can go wrong in one drupd request, each
// case with its fixed display text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

// Which phase a time-out belongs to: one request, or the polls of a change.
enum class DrupdPhase { Request, ChangePolling };

struct DrupdError {
  enum class Kind {
    Cancelled,
    TimedOut,
    Transport,
    Protocol,
    SizeLimit,
    Rejected,
    AuthorizationDenied,
  };

  Kind kind = Kind::Transport;
  // TimedOut: the phase that ran out and the time since the operation began.
  DrupdPhase phase = DrupdPhase::Request;
  std::chrono::nanoseconds elapsed{0};
  // Transport: the failure text; Protocol, Rejected, AuthorizationDenied: the message.
  std::string text;
  // Rejected and AuthorizationDenied: the HTTP status and drupd's error kind
  // ("kind" of its error answer), which the message never shows.
  std::uint16_t status = 0;
  std::optional<std::string> drupd_kind;

  static DrupdError cancelled();
  static DrupdError timed_out(DrupdPhase phase, std::chrono::nanoseconds elapsed);
  static DrupdError transport(std::string text);
  static DrupdError protocol(std::string message);
  static DrupdError size_limit();
  static DrupdError rejected(std::uint16_t status, std::optional<std::string> drupd_kind,
                             std::string message);
  static DrupdError authorization_denied(std::uint16_t status,
                                         std::optional<std::string> drupd_kind,
                                         std::string message);

  // The display text, such as "drupd request timed out after 30 s".
  std::string message() const;

  bool operator==(const DrupdError&) const = default;
};

} // namespace vesk
