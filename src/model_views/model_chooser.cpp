// The model chooser of the General tab and the model views' observer.
#include "model_views/model_chooser.hpp"

#include "failures/redaction.hpp"
#include "model_views/diagnostics_views.hpp"
#include "backends/language_texts.hpp"
#include "model_views/model_installs.hpp"
#include "model_views/model_refresh.hpp"
#include "model_views/model_switch.hpp"
#include "model_views/provider_pages.hpp"
#include "platform-core/signal_connect.hpp"
#include "model_views/install_control.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/language_widgets.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace vesk {
namespace {

ModelRow build_model_row(BackendUi& ui, const ProviderSlot& slot, bool radio_mode) {
  const ModelFamilyDisplay display = model_family_display(slot.package);
  ModelRow model_row;
  model_row.slot = slot;
  model_row.row = adopt(ADW_ACTION_ROW(g_object_ref_sink(adw_action_row_new())));
  AdwActionRow* row = model_row.row;
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), display.name.c_str());
  if (display.tagline)
    adw_action_row_set_subtitle(row, display.tagline->c_str());

  if (radio_mode) {
    // GTK 4.8 gives a grouped check button the checkbox role; the role is
    // set at construction, and only there.
    GtkWidget* radio =
        GTK_WIDGET(g_object_new(GTK_TYPE_CHECK_BUTTON, "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO,
                                "valign", GTK_ALIGN_CENTER, nullptr));
    gtk_check_button_set_group(GTK_CHECK_BUTTON(radio), ui.chooser().radio_group());
    gtk_accessible_update_property(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   display.name.c_str(), -1);
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
    // A radio that became active outside a render asks for a switch to its
    // row's provider.
    connect_weak(radio, "toggled", ui.weak_from_this(),
                 [slot](BackendUi& state, GtkCheckButton* toggled) {
                   if (gtk_check_button_get_active(toggled) && !state.chooser().updating_rows())
                     switch_to_provider(state, slot);
                 });
    adw_action_row_add_prefix(row, radio);
    adw_action_row_set_activatable_widget(row, radio);
    // The row's title labels its activatable widget as well: with the label
    // above, the radio would be named twice.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    // Choosing the model, by the row that carries the name or by its radio.
    expose_activation(GTK_WIDGET(row), "row", "select");
    expose_activation(radio, "radio", "select");
    model_row.radio = GTK_CHECK_BUTTON(radio);
  } else {
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
  }

  model_row.pill = build_recommended_pill();
  gtk_widget_set_visible(GTK_WIDGET(model_row.pill), FALSE);
  adw_action_row_add_suffix(row, GTK_WIDGET(model_row.pill));

  if (const std::optional<ModelFamily> family = model_family_of_package(slot.package)) {
    std::weak_ptr<BackendUi> weak = ui.weak_from_this();
    model_row.info_button = build_language_button(*family, [weak] {
      const std::shared_ptr<BackendUi> state = weak.lock();
      return state ? user_language_code(*state) : std::nullopt;
    });
    set_language_tooltip(GTK_WIDGET(model_row.info_button), *family, std::nullopt);
    adw_action_row_add_suffix(row, GTK_WIDGET(model_row.info_button));
  }

  model_row.install_control = install_control_new();
  gtk_widget_set_visible(GTK_WIDGET(model_row.install_control), FALSE);
  adw_action_row_add_suffix(row, GTK_WIDGET(model_row.install_control));

  model_row.spinner = GTK_SPINNER(gtk_spinner_new());
  gtk_widget_set_visible(GTK_WIDGET(model_row.spinner), FALSE);
  gtk_widget_set_valign(GTK_WIDGET(model_row.spinner), GTK_ALIGN_CENTER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(model_row.spinner), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Changing model"), -1);
  adw_action_row_add_suffix(row, GTK_WIDGET(model_row.spinner));
  return model_row;
}

// The target of the switch that runs: this window's own, or one from
// elsewhere.
std::optional<ProviderSlot> running_switch_target(const BackendUi& ui) {
  if (std::optional<ProviderSlot> own = selected_provider(ui.active_backend()))
    return own;
  return switch_from_elsewhere(ui);
}

std::optional<std::string> group_description(const BackendUi& ui, const ActiveConnection& active) {
  // Read while a switch from elsewhere runs, the connections are halfway
  // to its target: none of the texts below would be true for long.
  if (switch_from_elsewhere(ui))
    return std::nullopt;
  if (!ui.active_backend().connections_verified())
    return _("Final connections could not be verified. Switching is disabled until refresh "
             "succeeds.");
  if (std::holds_alternative<ActiveConnection::None>(active.value))
    return _("No model is connected. Choose one to use for dictation.");
  if (std::holds_alternative<ActiveConnection::Several>(active.value))
    return _("Several models are connected. Choose one to use for dictation.");
  return std::nullopt;
}

void set_row_states(BackendUi& ui, std::optional<ModelFamily> recommended) {
  const ChooserController::Mark updating = ui.chooser().begin_row_update();
  const std::optional<ProviderSlot> selected = running_switch_target(ui);
  const std::optional<ProviderSlot> displayed =
      selected ? selected : displayed_active_provider(ui.active_backend());
  const std::optional<std::string> code = user_language_code(ui);
  const std::optional<std::string_view> code_view =
      code ? std::optional<std::string_view>(*code) : std::nullopt;

  bool radio_shown_active = false;
  for (const ModelRow& row : ui.chooser().rows()) {
    const bool active = displayed && row.slot == *displayed;
    if (row.radio && active) {
      gtk_check_button_set_active(row.radio, TRUE);
      radio_shown_active = true;
    }
    const std::optional<ModelFamily> family = model_family_of_package(row.slot.package);
    if (row.info_button && family)
      set_language_tooltip(GTK_WIDGET(row.info_button), *family, code_view);
    const bool pill = recommended && family == recommended;
    gtk_widget_set_visible(GTK_WIDGET(row.pill), pill);
    if (pill)
      set_label_language_text(row.pill, best_for_text(*family, code_view));
    const bool spinning = selected && row.slot == *selected;
    gtk_widget_set_visible(GTK_WIDGET(row.spinner), spinning);
    gtk_spinner_set_spinning(row.spinner, spinning);
  }
  // The hidden member of the group takes the active state when no row may
  // show it: a group of check buttons cannot otherwise have none active.
  if (!radio_shown_active)
    gtk_check_button_set_active(ui.chooser().radio_group(), TRUE);
}

// The Model tab shows the new connection: a provider's page, or a status
// page for no model or for several.
void bring_shown_provider_in_line(BackendUi& ui, const ActiveConnection& now) {
  if (ui.model_tab().shows_connection(now))
    return;
  if (const std::optional<std::string> before = ui.model_tab().shown_package())
    cancel_provider_inspection(*ui.controller, *before);
  ui.model_tab().show_connection(now);
  if (const auto* one = std::get_if<ActiveConnection::One>(&now.value)) {
    const std::string package = one->slot.package;
    render_provider_page(ui, package);
    if (ui.model_tab().tab_visible())
      start_provider_inspection(ui, package);
    return;
  }
  const bool several = std::holds_alternative<ActiveConnection::Several>(now.value);
  detach_family_groups(ui.family_groups);
  if (!ui.model_navigation)
    return;
  StatusPage* page = status_page_new();
  if (several)
    set_status_page_content(page, _("Several models are connected"),
                            _("Choose one model on the General tab."), "emblem-system-symbolic");
  else
    set_status_page_content(page, _("No active model"), _("Choose a model on the General tab."),
                            "emblem-system-symbolic");
  navigation_view_replace(ui.model_navigation, {VESK_NAVIGATION_PAGE(page)});
}

void on_connections_changed(BackendUi& ui) {
  std::set<std::string> current;
  const std::vector<ProviderEntryView> entries = provider_entries(*ui.controller);
  for (const ProviderEntryView& entry : entries)
    current.insert(entry.slot.package);
  for (const std::string& package : ui.model_tab().drop_pages_except(current)) {
    // The apply flow ends the entry itself once its task sees the cancel.
    if (const std::optional<std::uint64_t> operation = ui.model_tab().cancel_apply(package))
      ui.operation_gate.cancel_operation(*operation);
    cancel_provider_inspection(*ui.controller, package);
  }

  if (!ui.active_backend().pending()) {
    const BackendConnections view = backend_controller_view(*ui.controller);
    record_refreshed_connections(ui.active_backend(), view);
    render_model_chooser(ui);
    // A switch from elsewhere is halfway: the Model tab waits for its end,
    // whose refresh brings the tab in line.
    if (!switch_from_elsewhere(ui))
      bring_shown_provider_in_line(ui, active_connection(view));
  }

  for (const ProviderEntryView& entry : entries)
    render_provider_page(ui, entry.slot.package);
  render_diagnostics_page(ui);
}

} // namespace

std::optional<std::string> user_language_code(const BackendUi& ui) {
  if (!ui.user_languages())
    return std::nullopt;
  return preferred_language_code(*ui.user_languages());
}

std::optional<ModelRecommendation> model_recommendation(const BackendUi& ui) {
  if (!ui.user_languages())
    return std::nullopt;
  return installed_recommendation(*ui.user_languages(),
                                  ui.active_backend().connections().providers);
}

InstallOfferState install_offer_state(const BackendUi& ui) {
  return install_offer_state_for(ui.user_languages(), ui.active_backend().connections().providers);
}

std::optional<InstallState> package_install_state(const BackendUi& ui, std::string_view package) {
  return package_install_state(ui.installs().states(), package);
}

void update_install_hint(BackendUi& ui, const GeneralModelGroup& page,
                         std::optional<ModelFamily> better) {
  std::optional<LanguageText> hint;
  if (const auto running = ui.installs().running()) {
    hint = installing_text(running->first, running->second.shown_percent());
  } else if (better) {
    const std::optional<std::string> code = user_language_code(ui);
    hint = better_model_text(*better, code ? std::optional<std::string_view>(*code) : std::nullopt);
  }
  if (hint) {
    set_label_language_text(page.install_hint, *hint);
    gtk_widget_set_visible(GTK_WIDGET(page.install_hint.get()), TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(page.install_button.get()),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, hint->text.c_str(), -1);
  } else {
    gtk_accessible_reset_property(GTK_ACCESSIBLE(page.install_button.get()),
                                  GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
    gtk_widget_set_visible(GTK_WIDGET(page.install_hint.get()), FALSE);
  }
}

void render_model_chooser(BackendUi& ui) {
  const ChooserController::Mark rendering = ui.chooser().begin_render();
  if (ui.settings_model) {
    const ActiveConnection active = active_connection(ui.active_backend().connections());
    const auto* one = std::get_if<ActiveConnection::One>(&active.value);
    ui.settings_model->set_model_streaming_support(
        one ? std::optional<bool>(family_supports_streaming(one->slot.package)) : std::nullopt);
  }
  if (!ui.general_page)
    return;
  const GeneralModelGroup& page = *ui.general_page;

  const std::optional<ModelRecommendation> recommendation = model_recommendation(ui);
  const std::optional<ModelFamily> recommended =
      recommendation ? recommendation->recommended : std::nullopt;
  const std::optional<ModelFamily> better = recommendation ? recommendation->better : std::nullopt;

  const BackendConnections connections = ui.active_backend().connections();
  auto [slots, others] = recommended_first(connections.providers, recommended);
  slots.insert(slots.end(), others.begin(), others.end());

  gtk_widget_set_visible(GTK_WIDGET(page.install_button.get()),
                         !families_to_offer(connections.providers, std::nullopt).empty());
  update_install_hint(ui, page, better);

  const ActiveConnection active = active_connection(connections);
  const bool radio_mode =
      slots.size() >= 2 || !std::holds_alternative<ActiveConnection::One>(active.value);
  if (!ui.chooser().rows_fit(slots, radio_mode))
    ui.chooser().rebuild_rows(page.model_group, slots, [&](const ProviderSlot& slot) {
      return build_model_row(ui, slot, radio_mode);
    });
  gtk_widget_set_visible(GTK_WIDGET(page.model_group.get()), !slots.empty());

  const std::optional<std::string> description = group_description(ui, active);
  adw_preferences_group_set_description(
      page.model_group, description ? escape_markup(*description).c_str() : nullptr);

  set_row_states(ui, recommended);
  update_chooser_install_state(ui);

  const bool applying =
      ui.operation_gate.current_operation_kind() == OperationKind::ApplyModelSettings;
  gtk_widget_set_sensitive(GTK_WIDGET(page.model_group.get()),
                           ui.active_backend().connections_verified() &&
                               !running_switch_target(ui) && !applying);

  if (const InstallDialogRecord* dialog = ui.installs().dialog()) {
    InstallOfferState offer = install_offer_state(ui);
    if (offer != dialog->offer) {
      const bool keep = keeps_install_rows(dialog->offer, offer);
      ui.installs().set_dialog_offer(std::move(offer));
      if (!keep)
        rebuild_install_dialog_rows(ui);
    }
  }
  update_install_controls(ui);
}

void render_backend_views(BackendUi& ui, const BackendChange& change) {
  std::visit(
      [&](const auto& value) {
        using C = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<C, BackendChange::RefreshStarted>) {
          ui.diagnostics().refresh_started();
          render_diagnostics_page(ui);
        } else if constexpr (std::is_same_v<C, BackendChange::RefreshFailed>) {
          render_diagnostics_page(ui);
          const std::string line = "discovery failed: " + redact_report_text(value.error.message);
          g_warning("%s", line.c_str());
          show_toast(ui, _("Could not read the installed models."));
        } else if constexpr (std::is_same_v<C, BackendChange::ProviderChanged>) {
          if (provider_entry(*ui.controller, value.slot.package))
            render_model_chooser(ui);
          render_provider_page(ui, value.slot.package);
          render_diagnostics_page(ui);
        } else {
          static_assert(std::is_same_v<C, BackendChange::ConnectionsChanged>);
          on_connections_changed(ui);
        }
      },
      change.value);
}

} // namespace vesk
