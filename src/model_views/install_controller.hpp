// The installs' own state: each model family's install state, the open
// install dialog and its rows, the token that ends the following of
// installs, and what an install's follow loop is paced by. Main thread only.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/timer.hpp"
#include "backends/drup_install.hpp"
#include "failures/apply_error.hpp"
#include "model_views/install_control.hpp"
#include "model_views/model_offers.hpp"
#include "platform-core/expected.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

// How an install or the following of one ended.
using InstallOutcome = vesk::expected<void, ApplyError>;

// One row of the open install dialog.
struct InstallDialogRow {
  Ref<AdwActionRow> row;
  InstallControl* control = nullptr; // borrowed from the row
  ModelFamily family = ModelFamily::Parakeet;
};

// The open install dialog: what it was built from and its rows.
struct InstallDialogRecord {
  InstallOfferState offer;
  std::vector<InstallDialogRow> rows;
  WeakRef<GtkWidget> dialog;
};

// It starts no task of its own: the installs run in the application's
// scope, and the look for running installs resumes on the hub, in its scope.
class InstallController {
public:
  // `nvidia_gpu` picks the download each family's offer expects;
  // `poll_interval` is the pause between two reads of a followed change,
  // taken on a timer from `new_timer` (a main-loop timer when empty).
  InstallController(bool nvidia_gpu, std::chrono::milliseconds poll_interval,
                    std::function<std::unique_ptr<Timer>()> new_timer);
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  const InstallStates& states() const { return states_; }
  bool has_state(ModelFamily family) const { return states_.count(family) != 0; }
  // The first running install in family order, if any.
  std::optional<std::pair<ModelFamily, InstallState>> running() const {
    return running_install(states_);
  }

  // What happens to an install, as its flow sees it: it was asked for (or
  // found running in drupd), its download reached `percent` (none: running,
  // no percent known), it ended with the package installed, or it ended
  // otherwise (failed or no longer followed), which forgets it.
  void install_started(ModelFamily family) { states_[family] = InstallState::starting(); }
  void install_progressed(ModelFamily family, std::optional<std::uint8_t> percent);
  void install_ended(ModelFamily family, const InstallOutcome& outcome);
  // A refresh read the providers: the installs that finished are forgotten
  // (the refresh shows their providers).
  void forget_finished();

  bool nvidia_gpu() const { return nvidia_gpu_; }
  // What a new install or follow runs with: a timer of its own, the
  // installs' token and the poll interval.
  std::shared_ptr<InstallContext> new_context() const;
  // Ends the following of every install (not a request drupd answers).
  void cancel() { token_.cancel(); }

  // The open dialog's record, or null when none is open.
  const InstallDialogRecord* dialog() const { return dialog_ ? &*dialog_ : nullptr; }
  // The dialog opened with `record`: the record is dropped when that dialog
  // is destroyed (heard through a weak handle on the controller).
  void dialog_opened(InstallDialogRecord record, const std::weak_ptr<InstallController>& self);
  void dialog_rows_rebuilt(std::vector<InstallDialogRow> rows);
  // What the dialog offers changed to `offer`: stored as the open dialog's;
  // whether it differs from the one it had (false without a dialog).
  bool offer_changed(InstallOfferState offer);
  // The dialog was destroyed: the record is dropped unless it already names
  // another dialog.
  void dialog_destroyed(GtkWidget* dialog);

private:
  InstallStates states_;
  std::optional<InstallDialogRecord> dialog_;
  CancellationToken token_;
  bool nvidia_gpu_ = false;
  std::chrono::milliseconds poll_interval_;
  std::function<std::unique_ptr<Timer>()> new_timer_;
};

} // namespace vesk
