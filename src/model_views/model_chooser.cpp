// The hub's model chooser of the General tab: its rows, their states and
// the install hint under them.
#include "backends/language_texts.hpp"
#include "model_views/backend_ui.hpp"
#include "ui/accessible_announce.hpp"
#include "model_views/install_control.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/language_widgets.hpp"
#include "ui/row_layout.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace vesk {

ModelRow BackendUi::build_model_row(const ProviderSlot& slot, bool radio_mode) {
  const ModelFamilyDisplay display = model_family_display(slot.package);
  ModelRow model_row;
  model_row.slot = slot;
  // GTK 4.8 gives a list box row a selection state that Orca says ("not
  // selected") whatever the list's selection mode, which beside the radio
  // contradicts it: the row is a group of the radio and its controls. The
  // role is set at construction, and only there.
  model_row.row = adopt(ADW_ACTION_ROW(g_object_ref_sink(
      g_object_new(ADW_TYPE_ACTION_ROW, "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr))));
  AdwActionRow* row = model_row.row;
  fit_row_to_width(row);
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
    gtk_check_button_set_group(GTK_CHECK_BUTTON(radio), chooser_.radio_group());
    gtk_accessible_update_property(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   display.name.c_str(), -1);
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
    // A radio that became active outside a render asks for a switch to its
    // row's provider.
    connect_weak(radio, "toggled", weak(), [slot](BackendUi& state, GtkCheckButton* toggled) {
      if (gtk_check_button_get_active(toggled) && !state.chooser_.updating_rows())
        state.switch_to_provider(slot);
    });
    adw_action_row_add_prefix(row, radio);
    adw_action_row_set_activatable_widget(row, radio);
    // The row's title labels its activatable widget as well: with the label
    // above, the radio would be named twice.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    // The row is a Tab stop too, and describes itself by its subtitle
    // alone; it takes the radio's whole description instead (the spinner's
    // "Changing model" with it), which the render keeps.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
    // Choosing the model, by the row that carries the name or by its radio.
    expose_activation(GTK_WIDGET(row), "row", "select");
    expose_activation(radio, "radio", "select");
    model_row.radio = GTK_CHECK_BUTTON(radio);
  } else {
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
  }

  model_row.pill = build_recommended_pill();
  gtk_widget_set_visible(GTK_WIDGET(model_row.pill), FALSE);
  add_row_badge(row, GTK_WIDGET(model_row.pill));

  if (const std::optional<ModelFamily> family = model_family_of_package(slot.package)) {
    model_row.info_button = build_language_button(*family, [weak = weak()] {
      const std::shared_ptr<BackendUi> state = weak.lock();
      return state ? state->user_language_code() : std::nullopt;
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

std::optional<ProviderSlot> BackendUi::running_switch_target() const {
  if (std::optional<ProviderSlot> own = selected_provider(active_backend_))
    return own;
  return switch_from_elsewhere();
}

std::optional<std::string> BackendUi::group_description(const ActiveConnection& active) const {
  // Read while a switch or a set-up run from elsewhere runs, the
  // connections are halfway to its end: none of the texts below would be
  // true for long.
  if (connections_change_elsewhere())
    return std::nullopt;
  if (!active_backend_.connections_verified())
    return _("Final connections could not be verified. Switching is disabled until refresh "
             "succeeds.");
  if (std::holds_alternative<ActiveConnection::None>(active.value))
    return _("No model is connected. Choose one to use for dictation.");
  if (std::holds_alternative<ActiveConnection::Several>(active.value))
    return _("Several models are connected. Choose one to use for dictation.");
  return std::nullopt;
}

void BackendUi::set_row_states(std::optional<ModelFamily> recommended) {
  const ChooserController::Mark updating = chooser_.begin_row_update();
  const std::optional<ProviderSlot> selected = running_switch_target();
  // The radio shows the model in use: while a switch runs that is still the
  // one it started from, and the target's row shows the spinner instead, so
  // that no window calls the new model chosen before the switch has made it
  // so.
  std::optional<ProviderSlot> displayed;
  const ActiveConnection in_use = active_connection(active_backend_.connections());
  if (!selected)
    displayed = displayed_active_provider(active_backend_);
  else if (const auto* one = std::get_if<ActiveConnection::One>(&in_use.value))
    displayed = one->slot;
  const std::optional<std::string> code = user_language_code();
  const std::optional<std::string_view> code_view =
      code ? std::optional<std::string_view>(*code) : std::nullopt;

  bool radio_shown_active = false;
  for (const ModelRow& row : chooser_.rows()) {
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
    gtk_check_button_set_active(chooser_.radio_group(), TRUE);
}

std::optional<std::string> BackendUi::user_language_code() const {
  if (!user_languages_)
    return std::nullopt;
  return preferred_language_code(*user_languages_);
}

std::optional<ModelRecommendation> BackendUi::model_recommendation() const {
  if (!user_languages_)
    return std::nullopt;
  return installed_recommendation(*user_languages_, active_backend_.connections().providers);
}

InstallOfferState BackendUi::install_offer_state() const {
  return install_offer_state_for(user_languages_, active_backend_.connections().providers);
}

std::optional<InstallState> BackendUi::package_install_state(std::string_view package) const {
  return vesk::package_install_state(installs_.states(), package);
}

void BackendUi::update_install_hint(std::optional<ModelFamily> better) {
  if (!general_page)
    return;
  const GeneralModelGroup& page = *general_page;
  std::optional<LanguageText> hint;
  if (const auto running = installs_.running()) {
    hint = installing_text(running->first, running->second.shown_percent());
  } else if (better) {
    const std::optional<std::string> code = user_language_code();
    hint = better_model_text(*better, code ? std::optional<std::string_view>(*code) : std::nullopt);
  }
  if (hint) {
    set_label_language_text(page.install_hint, *hint);
    gtk_widget_set_visible(GTK_WIDGET(page.install_hint.get()), TRUE);
    set_accessible_description(GTK_WIDGET(page.install_button.get()), hint->text.c_str());
  } else {
    set_accessible_description(GTK_WIDGET(page.install_button.get()), std::nullopt);
    gtk_widget_set_visible(GTK_WIDGET(page.install_hint.get()), FALSE);
  }
}

void BackendUi::update_chooser_install_state() {
  const std::optional<ProviderSlot> switching = running_switch_target();
  for (const ModelRow& row : chooser_.rows()) {
    const bool changing = switching && row.slot == *switching;
    const std::optional<InstallState> state = package_install_state(row.slot.package);
    std::optional<std::string> progress;
    if (state) {
      progress = install_progress_label(state->shown_percent());
      set_install_control_state(row.install_control, std::nullopt, *progress, false);
    }
    gtk_widget_set_visible(GTK_WIDGET(row.install_control), state.has_value());
    if (row.radio)
      gtk_widget_set_sensitive(GTK_WIDGET(row.radio), !state);

    GtkWidget* described = row.radio ? GTK_WIDGET(row.radio) : GTK_WIDGET(row.row.get());
    gtk_accessible_update_state(GTK_ACCESSIBLE(described), GTK_ACCESSIBLE_STATE_BUSY,
                                state || changing ? TRUE : FALSE, -1);
    const char* subtitle = adw_action_row_get_subtitle(row.row);
    std::optional<std::string> pill;
    if (gtk_widget_get_visible(GTK_WIDGET(row.pill)))
      pill = gtk_label_get_text(row.pill);
    // The spinner is no stop of its own: the row says what it shows.
    std::optional<std::string> spinner;
    if (changing)
      spinner = _("Changing model");
    const std::optional<std::string> description = join_nonempty_lines(
        {subtitle ? std::optional<std::string>(subtitle) : std::nullopt, spinner, progress, pill});
    if (description)
      set_accessible_description(GTK_WIDGET(described), description->c_str());
    else
      set_accessible_description(GTK_WIDGET(described), std::nullopt);
    // Tab stops at the row as well as at its radio: the row says the same
    // (its subtitle's relation is gone, see build_model_row).
    if (row.radio) {
      gtk_accessible_update_state(GTK_ACCESSIBLE(row.row.get()), GTK_ACCESSIBLE_STATE_BUSY,
                                  state || changing ? TRUE : FALSE, -1);
      set_accessible_description(GTK_WIDGET(row.row.get()),
                                 description ? std::optional<std::string_view>(*description)
                                             : std::nullopt);
    }
  }
}

void BackendUi::hold_chooser_focus(GtkWidget* group) {
  GtkRoot* root = gtk_widget_get_root(group);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus || !gtk_widget_is_ancestor(focus, group))
    return;
  for (const ModelRow& row : chooser_.rows()) {
    if (row.radio &&
        (focus == GTK_WIDGET(row.radio) || gtk_widget_is_ancestor(focus, GTK_WIDGET(row.radio)))) {
      chooser_.focus_held({row.slot, true});
      return;
    }
    if (focus == GTK_WIDGET(row.row.get()) ||
        gtk_widget_is_ancestor(focus, GTK_WIDGET(row.row.get()))) {
      chooser_.focus_held({row.slot, false});
      return;
    }
  }
}

void BackendUi::give_back_chooser_focus(GtkWidget* group) {
  const std::optional<ChooserController::HeldFocus> held = chooser_.take_held_focus();
  GtkRoot* root = gtk_widget_get_root(group);
  if (!held || !root || gtk_root_get_focus(root))
    return;
  for (const ModelRow& row : chooser_.rows()) {
    if (!(row.slot == held->slot))
      continue;
    GtkWidget* target =
        held->on_radio && row.radio ? GTK_WIDGET(row.radio) : GTK_WIDGET(row.row.get());
    if (gtk_widget_is_sensitive(target) && gtk_widget_get_focusable(target))
      gtk_widget_grab_focus(target);
    return;
  }
}

void BackendUi::render_model_chooser() {
  const ChooserController::Mark rendering = chooser_.begin_render();
  if (settings_model) {
    const ActiveConnection active = active_connection(active_backend_.connections());
    const auto* one = std::get_if<ActiveConnection::One>(&active.value);
    settings_model->set_model_streaming_support(
        one ? std::optional<bool>(family_supports_streaming(one->slot.package)) : std::nullopt);
  }
  if (!general_page)
    return;
  const GeneralModelGroup& page = *general_page;

  const std::optional<ModelRecommendation> recommendation = model_recommendation();
  const std::optional<ModelFamily> recommended =
      recommendation ? recommendation->recommended : std::nullopt;
  const std::optional<ModelFamily> better = recommendation ? recommendation->better : std::nullopt;

  const BackendConnections connections = active_backend_.connections();
  auto [slots, others] = recommended_first(connections.providers, recommended);
  slots.insert(slots.end(), others.begin(), others.end());

  gtk_widget_set_visible(GTK_WIDGET(page.install_button.get()),
                         !families_to_offer(connections.providers, std::nullopt).empty());
  update_install_hint(better);

  const ActiveConnection active = active_connection(connections);
  const bool radio_mode =
      slots.size() >= 2 || !std::holds_alternative<ActiveConnection::One>(active.value);
  if (!chooser_.rows_fit(slots, radio_mode))
    chooser_.rebuild_rows(page.model_group, slots, [&](const ProviderSlot& slot) {
      return build_model_row(slot, radio_mode);
    });
  gtk_widget_set_visible(GTK_WIDGET(page.model_group.get()), !slots.empty());

  const std::optional<std::string> description = group_description(active);
  adw_preferences_group_set_description(
      page.model_group, description ? escape_markup(*description).c_str() : nullptr);

  set_row_states(recommended);
  update_chooser_install_state();

  // An apply or a set-up run holds the rows: an apply restarts the
  // provider, a set-up run changes the connections. A switch leaves them
  // sensitive, so that the row the user chose keeps the focus while it
  // runs: choosing a row meanwhile is refused (Busy) and the render puts the
  // radios back.
  const std::optional<OperationKind> running = operations->running_kind();
  const bool takes_input = active_backend_.connections_verified() &&
                           (!running || *running == OperationKind::SwitchModel);
  GtkWidget* group = GTK_WIDGET(page.model_group.get());
  if (!takes_input)
    hold_chooser_focus(group);
  gtk_widget_set_sensitive(group, takes_input);
  if (takes_input)
    give_back_chooser_focus(group);

  follow_install_offer();
  update_install_controls();
}

} // namespace vesk
