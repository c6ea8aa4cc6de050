// The error of every change the interface makes to the system: a privileged
// plan, a switch plan, an install, a restart, a desktop component's set-up.
#pragma once

#include "failures/failure_report.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// What a failed change reports: the failed step, when one is known, and the
// message shown after the error's own words and as the details' "Message:".
struct OperationFailure {
  std::optional<FailedOperation> operation;
  std::string message;
};

class ApplyError {
public:
  enum class Kind { Cancelled, AuthorizationDenied, Rejected, Failed };

  static ApplyError cancelled() { return ApplyError(Kind::Cancelled, {}); }
  static ApplyError authorization_denied(OperationFailure failure) {
    return ApplyError(Kind::AuthorizationDenied, std::move(failure));
  }
  // Values the model refused.
  static ApplyError rejected(OperationFailure failure) {
    return ApplyError(Kind::Rejected, std::move(failure));
  }
  static ApplyError failed(OperationFailure failure) {
    return ApplyError(Kind::Failed, std::move(failure));
  }

  Kind kind() const { return kind_; }
  // The failure of every case but Cancelled, which carries none.
  const std::optional<OperationFailure>& failure() const { return failure_; }
  const std::optional<FailedOperation>& operation() const;
  // The carried message; for Cancelled the error's own text.
  std::string failure_message() const;

  // "privileged configuration was cancelled", "authorization denied: {}",
  // "the model rejected the requested values: {}" or
  // "privileged configuration failed: {}". Not translated.
  std::string message() const;

  // The one sentence a failure report gives for the kind:
  // "The change was interrupted after it started.", "The system did not
  // allow the change.", "The model rejected the value." or "The change could
  // not be made." Translated on every call.
  static std::string summary(Kind kind);

private:
  ApplyError(Kind kind, std::optional<OperationFailure> failure)
      : kind_(kind), failure_(std::move(failure)) {}

  Kind kind_;
  std::optional<OperationFailure> failure_;
};

// The details text of `error` (format_failure_details): its failed step and
// message; a cancelled one names no step and says it was cancelled.
std::string apply_error_details(const ApplyError& error);

// The report of a change that failed with `error`: `heading`, the one
// sentence of its kind (ApplyError::summary) and its details.
FailureReport apply_failure_report(std::string_view heading, const ApplyError& error);

} // namespace vesk
