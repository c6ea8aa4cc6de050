// Holding and releasing the application.
#include "async/application_hold.hpp"

#include <utility>

namespace vesk {

ApplicationHold::ApplicationHold(GApplication* application) : application_(retain(application)) {
  if (application_)
    g_application_hold(application_);
}

ApplicationHold ApplicationHold::of_default() {
  return ApplicationHold(g_application_get_default());
}

ApplicationHold& ApplicationHold::operator=(ApplicationHold&& other) noexcept {
  if (this != &other) {
    // The current hold goes back first, since overwriting the reference alone would leave the
    // application's hold count one too high.
    release();
    application_ = std::exchange(other.application_, nullptr);
  }
  return *this;
}

ApplicationHold::~ApplicationHold() {
  release();
}

// Empties the member before releasing, so a repeated call finds null, while the local reference
// keeps the application alive through the call.
void ApplicationHold::release() {
  if (Ref<GApplication> application = std::exchange(application_, nullptr))
    g_application_release(application);
}

} // namespace vesk
