// The installs' states, the open install dialog and the follow loops' pacing.
#include "model_views/install_controller.hpp"

#include "platform-core/signal_connect.hpp"

#include <utility>

namespace vesk {

// Keeps one install state per family and the record of the open dialog, changed only by the events
// its callers report. A state lasts from the start of an install until it fails or, after success,
// until forget_finished. A dialog record lasts from dialog_opened until that widget's destroy
// signal.
InstallController::InstallController(bool nvidia_gpu, std::chrono::milliseconds poll_interval,
                                     std::function<std::unique_ptr<Timer>()> new_timer)
    : nvidia_gpu_(nvidia_gpu), poll_interval_(poll_interval), new_timer_(std::move(new_timer)) {}

void InstallController::install_progressed(ModelFamily family,
                                           std::optional<std::uint8_t> percent) {
  // Tests for presence, not value: 0 percent is progress, and only a missing percent falls back to
  // starting.
  states_[family] = percent ? InstallState::progress(*percent) : InstallState::starting();
}

void InstallController::install_ended(ModelFamily family, const InstallOutcome& outcome) {
  // Success keeps an entry, so has_state stays true until forget_finished removes it; any other
  // end erases the entry at once.
  if (outcome)
    states_[family] = InstallState::finished();
  else
    states_.erase(family);
}

void InstallController::forget_finished() {
  std::erase_if(
      states_, [](const auto& entry) { return entry.second.kind == InstallState::Kind::Finished; });
}

std::shared_ptr<InstallContext> InstallController::new_context() const {
  auto context = std::make_shared<InstallContext>();
  // Calling an empty std::function would throw, so the main-loop timer stands in for it.
  context->timer = new_timer_ ? new_timer_() : std::make_unique<MainLoopTimer>();
  context->token = token_;
  context->poll_interval = poll_interval_;
  return context;
}

void InstallController::dialog_opened(InstallDialogRecord record,
                                      const std::weak_ptr<InstallController>& self) {
  // Taken before the move below empties `record`; the strong reference also keeps the widget alive
  // while the signal is connected.
  const Ref<GtkWidget> dialog = record.dialog.get();
  dialog_ = std::move(record);
  if (dialog)
    connect_weak(dialog.get(), "destroy", self, [](InstallController& installs, GtkWidget* gone) {
      installs.dialog_destroyed(gone);
    });
}

void InstallController::dialog_rows_rebuilt(std::vector<InstallDialogRow> rows) {
  if (dialog_)
    dialog_->rows = std::move(rows);
}

bool InstallController::offer_changed(InstallOfferState offer) {
  // An equal offer leaves the record untouched.
  if (!dialog_ || offer == dialog_->offer)
    return false;
  dialog_->offer = std::move(offer);
  return true;
}

void InstallController::dialog_destroyed(GtkWidget* dialog) {
  if (!dialog_)
    return;
  // A destroyed dialog may already have cleared the weak reference: a record
  // whose dialog is gone names no other one either.
  const Ref<GtkWidget> recorded = dialog_->dialog.get();
  // If dialog B was recorded before dialog A's destroy arrives, the two pointers differ and B's
  // record stays.
  if (!recorded || recorded.get() == dialog)
    dialog_.reset();
}

} // namespace vesk
