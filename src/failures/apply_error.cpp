// Display texts and reports of failed system changes.
#include "failures/apply_error.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {

std::string ApplyError::summary(Kind kind) {
  switch (kind) {
  case Kind::Cancelled:
    return _("The change was interrupted after it started.");
  case Kind::AuthorizationDenied:
    return _("The system did not allow the change.");
  case Kind::Rejected:
    return _("The model rejected the value.");
  case Kind::Failed:
    return _("The change could not be made.");
  }
  return {};
}

const std::optional<FailedOperation>& ApplyError::operation() const {
  static const std::optional<FailedOperation> none;
  return failure_ ? failure_->operation : none;
}

std::string ApplyError::failure_message() const {
  return failure_ ? failure_->message : message();
}

std::string ApplyError::message() const {
  const std::string carried = failure_ ? failure_->message : std::string();
  switch (kind_) {
  case Kind::Cancelled:
    return "privileged configuration was cancelled";
  case Kind::AuthorizationDenied:
    return "authorization denied: " + carried;
  case Kind::Rejected:
    return "the model rejected the requested values: " + carried;
  case Kind::Failed:
    return "privileged configuration failed: " + carried;
  }
  return {};
}

std::string apply_error_details(const ApplyError& error) {
  return format_failure_details(error.operation(), error.failure_message());
}

FailureReport apply_failure_report(std::string_view heading, const ApplyError& error) {
  return {std::string(heading), ApplyError::summary(error.kind()), apply_error_details(error)};
}

} // namespace vesk
