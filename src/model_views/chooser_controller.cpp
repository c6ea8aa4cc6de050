// The model chooser's rows and marks.
#include "model_views/chooser_controller.hpp"

#include "backends/backend_connections.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesk {

// Keeps the chooser's rows matched to a list of provider slots: rows_fit tells whether the present
// rows can stay, and rebuild_rows replaces them all. The hidden radio is held here, apart from the
// rows, so it survives each rebuild.
ChooserController::ChooserController()
    : radio_group_(adopt(GTK_CHECK_BUTTON(g_object_ref_sink(gtk_check_button_new())))) {
  gtk_widget_set_visible(GTK_WIDGET(radio_group_.get()), FALSE);
}

ChooserController::Mark ChooserController::begin_render() {
  if (rendering_) {
    std::fputs("the model chooser was rendered from inside its own render\n", stderr);
    std::abort();
  }
  // The mark refers to rendering_, so the caller must keep it for the whole render and drop it
  // before the controller goes.
  return Mark(rendering_);
}

bool ChooserController::rows_fit(const std::vector<ProviderSlot>& slots, bool radio_mode) const {
  std::vector<ProviderSlot> shown;
  for (const ModelRow& row : rows_)
    shown.push_back(row.slot);
  if (!same_provider_slots(shown, slots))
    return false;
  const auto has_radio = [](const ModelRow& row) { return row.radio != nullptr; };
  if (radio_mode)
    return std::all_of(rows_.begin(), rows_.end(), has_radio);
  // With no rows all_of is true, so empty slots fit in radio mode but not here.
  return !std::all_of(rows_.begin(), rows_.end(), has_radio);
}

void ChooserController::rebuild_rows(AdwPreferencesGroup* group,
                                     const std::vector<ProviderSlot>& slots,
                                     const std::function<ModelRow(const ProviderSlot&)>& build) {
  for (const ModelRow& row : rows_) {
    // The radio is borrowed from its row, so it is ungrouped while the row's reference, dropped by
    // the clear below, still keeps it alive.
    if (row.radio)
      gtk_check_button_set_group(row.radio, nullptr);
    adw_preferences_group_remove(group, GTK_WIDGET(row.row.get()));
  }
  rows_.clear();
  for (const ProviderSlot& slot : slots) {
    rows_.push_back(build(slot));
    adw_preferences_group_add(group, GTK_WIDGET(rows_.back().row.get()));
  }
}

} // namespace vesk
