// Display texts of failed system changes.
#include "failures/apply_error.hpp"

namespace vesk {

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

} // namespace vesk
