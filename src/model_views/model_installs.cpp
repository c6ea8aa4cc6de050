// Install controls of the model views.
//
// Starting and following installs, and the install dialog itself, are not
// built yet: no install state is ever set here and no dialog opens, so the
// controls show what `install_states` holds and the hooks below do nothing.
#include "model_views/model_installs.hpp"

#include "model_views/language_texts.hpp"
#include "model_views/model_chooser.hpp"
#include "ui/install_control.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>

namespace vesk {
namespace {

std::string replace_placeholder(std::string text, std::string_view placeholder,
                                std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

void update_dialog_controls(BackendUi& ui) {
  if (!ui.install_dialog)
    return;
  const bool running = std::any_of(ui.install_states.begin(), ui.install_states.end(),
                                   [](const auto& entry) { return entry.second.running(); });
  const std::vector<ProviderSlot> providers = ui.active_backend.connections().providers;
  for (const InstallDialogRow& dialog_row : ui.install_dialog->rows) {
    const auto state = ui.install_states.find(dialog_row.family);
    const bool has_state = state != ui.install_states.end();
    gtk_accessible_update_state(GTK_ACCESSIBLE(dialog_row.row.get()), GTK_ACCESSIBLE_STATE_BUSY,
                                has_state ? TRUE : FALSE, -1);
    const std::string_view package = family_package_name(dialog_row.family);
    const bool installed =
        std::any_of(providers.begin(), providers.end(),
                    [&](const ProviderSlot& slot) { return slot.package == package; });
    if (installed && !has_state) {
      set_install_control_state(dialog_row.control, std::nullopt, std::nullopt, true);
    } else if (has_state) {
      const std::string progress = install_progress_label(state->second.shown_percent());
      set_install_control_state(dialog_row.control, std::nullopt, progress, false);
    } else {
      const std::string model = model_family_display(package).name;
      show_install_offer(dialog_row.control, _("Install"),
                         replace_placeholder(_("Install {model}"), "{model}", model));
      gtk_widget_set_sensitive(GTK_WIDGET(install_control_get_button(dialog_row.control)),
                               !running);
    }
  }
}

} // namespace

void update_install_controls(BackendUi& ui) {
  if (ui.general_page) {
    const std::optional<ModelRecommendation> recommendation = model_recommendation(ui);
    update_install_hint(ui, *ui.general_page,
                        recommendation ? recommendation->better : std::nullopt);
  }
  update_chooser_install_state(ui);
  update_dialog_controls(ui);
}

void watch_running_installs(BackendUi&) {}

void present_install_models_dialog(BackendUi&) {}

void rebuild_install_dialog_rows(BackendUi&) {}

} // namespace vesk
