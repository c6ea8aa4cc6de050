// The installs' own state: each model family's install state, the open
// install dialog and its rows, the token that ends the following of
// installs, and what an install's follow loop is paced by. Main thread only.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/timer.hpp"
#include "backends/drup_install.hpp"
#include "model_views/install_control.hpp"
#include "model_views/model_offers.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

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

class InstallController {
public:
  // `nvidia_gpu` picks the download each family's offer expects;
  // `poll_interval` is the pause between two reads of a followed change.
  InstallController(bool nvidia_gpu, std::chrono::milliseconds poll_interval);
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  const InstallStates& states() const { return states_; }
  bool has_state(ModelFamily family) const { return states_.count(family) != 0; }
  // The first running install in family order, if any.
  std::optional<std::pair<ModelFamily, InstallState>> running() const {
    return running_install(states_);
  }
  void set_state(ModelFamily family, InstallState state) { states_[family] = state; }
  void clear_state(ModelFamily family) { states_.erase(family); }
  // Forgets the installs that finished (a refresh shows their providers).
  void forget_finished();

  bool nvidia_gpu() const { return nvidia_gpu_; }
  // What a new install or follow runs with: a main-loop timer of its own,
  // the installs' token and the poll interval.
  std::shared_ptr<InstallContext> new_context() const;
  // Ends the following of every install (not a request drupd answers).
  void cancel() { token_.cancel(); }

  // The open dialog's record, or null when none is open.
  const InstallDialogRecord* dialog() const { return dialog_ ? &*dialog_ : nullptr; }
  void open_dialog(InstallDialogRecord record) { dialog_ = std::move(record); }
  void set_dialog_rows(std::vector<InstallDialogRow> rows);
  // Stores `offer` as the open dialog's; whether it differs from the one
  // it had (false without a dialog).
  bool set_dialog_offer(InstallOfferState offer);
  // The dialog was destroyed: the record is dropped unless it already names
  // another dialog.
  void forget_dialog(GtkWidget* dialog);

private:
  InstallStates states_;
  std::optional<InstallDialogRecord> dialog_;
  CancellationToken token_;
  bool nvidia_gpu_ = false;
  std::chrono::milliseconds poll_interval_;
};

} // namespace vesk
