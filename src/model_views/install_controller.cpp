// The installs' states, the open install dialog and the follow loops' pacing.
#include "model_views/install_controller.hpp"

#include <utility>

namespace vesk {

InstallController::InstallController(bool nvidia_gpu, std::chrono::milliseconds poll_interval)
    : nvidia_gpu_(nvidia_gpu), poll_interval_(poll_interval) {}

void InstallController::forget_finished() {
  std::erase_if(
      states_, [](const auto& entry) { return entry.second.kind == InstallState::Kind::Finished; });
}

std::shared_ptr<InstallContext> InstallController::new_context() const {
  auto context = std::make_shared<InstallContext>();
  context->timer = std::make_unique<MainLoopTimer>();
  context->token = token_;
  context->poll_interval = poll_interval_;
  return context;
}

void InstallController::set_dialog_rows(std::vector<InstallDialogRow> rows) {
  if (dialog_)
    dialog_->rows = std::move(rows);
}

bool InstallController::set_dialog_offer(InstallOfferState offer) {
  if (!dialog_ || offer == dialog_->offer)
    return false;
  dialog_->offer = std::move(offer);
  return true;
}

void InstallController::forget_dialog(GtkWidget* dialog) {
  if (!dialog_)
    return;
  // A destroyed dialog may already have cleared the weak reference: a record
  // whose dialog is gone names no other one either.
  const Ref<GtkWidget> recorded = dialog_->dialog.get();
  if (!recorded || recorded.get() == dialog)
    dialog_.reset();
}

} // namespace vesk
