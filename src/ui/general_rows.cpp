// The General tab's rows: building them from the model's rows, writing
// edits (text rows 250 ms after the last change), and showing the model's
// events on them.
#include "ui/general_rows.hpp"

#include "async/timer.hpp"
#include "ui/accessible_announce.hpp"
#include "platform-core/text.hpp"
#include "settings/dictation_schema.hpp"
#include "settings/setting_failure.hpp"
#include "settings/setting_row_plan.hpp"
#include "settings/text_entry_state.hpp"
#include "ui/list_editor_ui.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/accessible_rows.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/row_layout.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui/sound_preview.hpp"
#include "ui/spin_row.hpp"
#include "ui/switch_row.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

namespace vesk {
namespace {

// A text row waits this long after the last change before it writes.
constexpr std::chrono::milliseconds entry_debounce{250};

// What one row's handlers share with the row's record. `updating` is set
// while the program itself changes the widget: every handler then returns
// at once, so that a value the program shows is never written back.
struct RowState {
  std::string key;
  SettingRowKind kind = SettingRowKind::Entry;
  bool writable = false;
  bool updating = false;
  // Combo: the nicks in the offered order.
  std::vector<std::string> choices;
  // Entry: a key of integer type without a range shows its number and
  // writes an Integer when the text is one.
  bool integer_entry = false;
  TextEntryState draft;
  // Entry: the pause before the pending text is written, and the task that
  // waits it out (at most one; it reaches this state weakly).
  std::shared_ptr<Timer> timer;
  TaskScope pending_write;
  std::shared_ptr<SettingsModel> model;
  std::shared_ptr<SettingsPersistenceWorker> worker;
};

struct GeneralRow {
  Ref<GtkWidget> widget; // the row widget; the List's link row for a list
  std::shared_ptr<RowState> state;
  std::shared_ptr<ListEditor> list;
};

void write_edit(const RowState& state, SettingValue value, ApplicationHold hold = {});

std::string entry_text(const SettingValue& value) {
  if (const std::string* text = value.if_text())
    return *text;
  if (const std::string* choice = value.if_choice())
    return *choice;
  if (const std::int64_t* number = value.if_integer())
    return std::to_string(*number);
  return {};
}

SettingValue entry_value(const RowState& state, const std::string& text) {
  if (state.integer_entry)
    if (auto number = parse_decimal<std::int64_t>(trim_white_space(text)))
      return SettingValue::integer(*number);
  return SettingValue::text(text);
}

// The rows of one page; the page owns it, handlers and the model's observer
// reach it weakly.
struct GeneralRows {
  std::map<std::string, GeneralRow> rows;
  // Sound previews started from this page.
  TaskScope previews;

  GeneralRows() = default;
  GeneralRows(const GeneralRows&) = delete;
  GeneralRows& operator=(const GeneralRows&) = delete;

  // A text edit still waiting for its timeout is written now: the page is
  // going, and the edit must not be lost with it.
  ~GeneralRows() {
    for (auto& [key, row] : rows) {
      RowState* state = row.state.get();
      if (!state || state->kind != SettingRowKind::Entry)
        continue;
      ++state->draft.generation;
      std::optional<std::string> text = std::exchange(state->draft.pending, std::nullopt);
      if (text)
        write_edit(*state, entry_value(*state, *text));
      // After the write took its own hold, so that the application is held
      // throughout.
      state->pending_write.cancel_all();
    }
  }
};

// Each row's handlers own its state, as long as they stay connected.
using StateHandle = std::shared_ptr<RowState>;

// Rounded half away from zero and saturated; not a number counts as 0.
std::int64_t spin_integer(double value) {
  if (std::isnan(value))
    return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// prepare_setting_write, then the worker. A refusal (no such row, a key
// that is not writable) ends the edit silently: such rows are insensitive.
void write_edit(const RowState& state, SettingValue value, ApplicationHold hold) {
  auto request = state.model->prepare_setting_write(state.key, std::move(value));
  if (!request)
    return;
  submit_setting_write(state.worker, state.model, std::move(*request), std::move(hold));
}

void on_general_switch_toggled(const StateHandle& state, SwitchRow* row) {
  if (state->updating)
    return;
  write_edit(*state, SettingValue::boolean(switch_row_get_active(row)));
}

void on_general_spin_changed(const StateHandle& state, SpinRow* row) {
  if (state->updating)
    return;
  SettingValue value = SettingValue::integer(spin_integer(spin_row_get_value(row)));
  // Showing the rounded value of an edit (7.5 shows as 8) changes the value
  // again from inside this handler's own notification, which GObject runs
  // once the handler has returned, when `updating` is clear again: the row
  // then shows what the model has, and there is nothing to write.
  if (auto shown = state->model->find_setting(state->key); shown && shown->shown == value)
    return;
  write_edit(*state, std::move(value));
}

void on_general_combo_selected(const StateHandle& state, AdwComboRow* row) {
  if (state->updating)
    return;
  const guint position = adw_combo_row_get_selected(row);
  if (position < state->choices.size())
    write_edit(*state, SettingValue::choice(state->choices[position]));
}

// One debounce pause: the edit it writes and the application hold it carries
// (released with the task unless it passes to the write).
Task<void> write_entry_text_after_pause(std::weak_ptr<RowState> weak, std::uint64_t generation,
                                        ApplicationHold hold, std::shared_ptr<Timer> timer) {
  Task<void> pause = timer->sleep(entry_debounce);
  co_await std::move(pause);
  std::shared_ptr<RowState> state = weak.lock();
  if (!state)
    co_return;
  // An outdated pause leaves a newer pending text for its own pause.
  if (std::optional<std::string> text = take_pending_entry_text(state->draft, generation))
    write_edit(*state, entry_value(*state, *text), std::move(hold));
}

void remove_pending_timer(RowState& state) {
  state.pending_write.cancel_all();
}

void on_general_entry_changed(const StateHandle& state, GtkEditable* editable) {
  if (state->updating)
    return;
  remove_pending_timer(*state);
  const std::optional<std::uint64_t> edit =
      note_entry_edit(state->draft, gtk_editable_get_text(editable));
  if (!edit)
    return;
  state->pending_write.spawn(
      write_entry_text_after_pause(state, *edit, ApplicationHold::of_default(), state->timer));
}

void on_general_entry_applied(const StateHandle& state, AdwEntryRow* row) {
  if (state->updating)
    return;
  remove_pending_timer(*state);
  if (std::optional<std::string> text =
          take_entry_text_for_write(state->draft, gtk_editable_get_text(GTK_EDITABLE(row))))
    write_edit(*state, entry_value(*state, *text));
}

// Shows `value` on the row without writing it back.
void apply_event_to_row(GeneralRow& row, const SettingValue& value) {
  if (row.list) {
    const std::vector<std::string>* entries = value.if_list();
    set_list_entries(*row.list, entries ? *entries : std::vector<std::string>{});
    return;
  }
  RowState& state = *row.state;
  GtkWidget* widget = row.widget;
  switch (state.kind) {
  case SettingRowKind::Combo: {
    state.updating = true;
    const std::string* nick = value.if_choice() ? value.if_choice() : value.if_text();
    if (nick) {
      auto it = std::find(state.choices.begin(), state.choices.end(), *nick);
      if (it != state.choices.end())
        adw_combo_row_set_selected(ADW_COMBO_ROW(widget),
                                   static_cast<guint>(it - state.choices.begin()));
    }
    gtk_widget_set_sensitive(widget, state.writable);
    state.updating = false;
    return;
  }
  case SettingRowKind::Spin:
    state.updating = true;
    if (const std::int64_t* number = value.if_integer())
      spin_row_set_value(VESK_SPIN_ROW(widget), static_cast<double>(*number));
    gtk_widget_set_sensitive(widget, state.writable);
    state.updating = false;
    return;
  case SettingRowKind::Switch:
    state.updating = true;
    if (const bool* active = value.if_boolean())
      switch_row_set_active(VESK_SWITCH_ROW(widget), *active);
    gtk_widget_set_sensitive(widget, state.writable);
    state.updating = false;
    return;
  case SettingRowKind::Entry: {
    const std::string text = entry_text(value);
    // The answer for the text last written while the user typed on: the
    // newer text, its pending write and its timeout stay as they are.
    if (text == state.draft.committed && state.draft.pending) {
      gtk_widget_set_sensitive(widget, state.writable);
      return;
    }
    remove_pending_timer(state);
    commit_entry_text(state.draft, text);
    state.updating = true;
    if (gtk_editable_get_text(GTK_EDITABLE(widget)) != text)
      gtk_editable_set_text(GTK_EDITABLE(widget), text.c_str());
    gtk_widget_set_sensitive(widget, state.writable);
    state.updating = false;
    return;
  }
  case SettingRowKind::List:
    return; // a list row has its editor
  }
}

void apply_setting_write_event(const std::weak_ptr<GeneralRows>& weak_rows,
                               const WeakRef<VeskToastOverlay>& weak_overlay,
                               const std::weak_ptr<SettingsModel>& weak_model,
                               const SettingWriteEvent& event) {
  std::shared_ptr<GeneralRows> rows = weak_rows.lock();
  if (!rows)
    return;
  if (const auto* value = std::get_if<SettingValueEvent>(&event)) {
    auto it = rows->rows.find(value->key);
    if (it != rows->rows.end())
      apply_event_to_row(it->second, value->value);
    return;
  }
  const auto& failed = std::get<SettingFailedEvent>(event);
  if (Ref<VeskToastOverlay> overlay = weak_overlay.get()) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(overlay.get()));
    show_failure_toast(
        overlay, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr,
        setting_failure_report(_("Could not save the setting"), failed.key, failed.error));
  }
  auto it = rows->rows.find(failed.key);
  std::shared_ptr<SettingsModel> model = weak_model.lock();
  if (it == rows->rows.end() || !model)
    return;
  std::optional<SettingValue> stored = model->effective_setting_value(failed.key);
  if (!stored) {
    std::fputs("event refers to an existing row\n", stderr);
    std::abort();
  }
  apply_event_to_row(it->second, *stored);
}

// The Preview button's click: the selected nick of the sound style, if any.
void preview_selected_sound(GeneralRows& rows, const std::vector<std::string>& choices,
                            const WeakRef<AdwComboRow>& weak_row,
                            const WeakRef<VeskToastOverlay>& weak_overlay) {
  Ref<AdwComboRow> row = weak_row.get();
  if (!row)
    return;
  const guint position = adw_combo_row_get_selected(row);
  if (position >= choices.size())
    return;
  Ref<VeskToastOverlay> overlay = weak_overlay.get();
  spawn_sound_preview(rows.previews, choices[position], overlay.get());
}

void add_preview_button(const std::shared_ptr<GeneralRows>& rows, VeskToastOverlay* overlay) {
  auto style = rows->rows.find(dictation_schema::sound_set);
  if (style == rows->rows.end() || !style->second.state ||
      style->second.state->kind != SettingRowKind::Combo)
    return;
  GtkWidget* button = gtk_button_new_from_icon_name("media-playback-start-symbolic");
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_tooltip_text(button, _("Preview"));
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  name_icon_button(button, _("Preview sound style"));
  auto sounds = rows->rows.find(dictation_schema::sounds);
  if (sounds != rows->rows.end() && sounds->second.state &&
      sounds->second.state->kind == SettingRowKind::Switch)
    g_object_bind_property(sounds->second.widget.get(), "active", button, "sensitive",
                           G_BINDING_SYNC_CREATE);
  AdwComboRow* row = ADW_COMBO_ROW(style->second.widget.get());
  connect_weak(button, "clicked", std::weak_ptr<GeneralRows>(rows),
               [choices = style->second.state->choices, weak_row = WeakRef<AdwComboRow>(row),
                weak_overlay = WeakRef<VeskToastOverlay>(overlay)](GeneralRows& owner, GtkButton*) {
                 preview_selected_sound(owner, choices, weak_row, weak_overlay);
               });
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
}

void set_row_title(GtkWidget* row, const std::string& title) {
  // A schema's summary is plain text.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
}

// The widget of one non-list row in its initial state, with its handlers.
GtkWidget* build_row_widget(const SettingRowPlan& plan, const SettingRow& row,
                            const StateHandle& state, const SettingsModel& model) {
  GtkWidget* widget = nullptr;
  switch (plan.kind) {
  case SettingRowKind::Switch: {
    widget = switch_row_new();
    const bool* active = row.shown.if_boolean();
    switch_row_set_active(VESK_SWITCH_ROW(widget), active && *active);
    break;
  }
  case SettingRowKind::Spin: {
    if (!plan.bounds) {
      std::fputs("Number plans carry bounds\n", stderr);
      std::abort();
    }
    widget = spin_row_new_with_range(static_cast<double>(plan.bounds->first),
                                     static_cast<double>(plan.bounds->second), 1);
    const std::int64_t* number = row.shown.if_integer();
    spin_row_set_value(VESK_SPIN_ROW(widget),
                       static_cast<double>(number ? *number : plan.bounds->first));
    break;
  }
  case SettingRowKind::Combo: {
    widget = adw_combo_row_new();
    fit_row_to_width(ADW_ACTION_ROW(widget));
    GtkStringList* labels = gtk_string_list_new(nullptr);
    for (const std::string& nick : plan.choices)
      gtk_string_list_append(labels, choice_label(nick).c_str());
    adw_combo_row_set_model(ADW_COMBO_ROW(widget), G_LIST_MODEL(labels));
    g_object_unref(labels);
    guint selected = 0;
    if (auto value = model.effective_setting_value(plan.key)) {
      const std::string* nick = value->if_choice() ? value->if_choice() : value->if_text();
      if (nick) {
        auto it = std::find(plan.choices.begin(), plan.choices.end(), *nick);
        if (it != plan.choices.end())
          selected = static_cast<guint>(it - plan.choices.begin());
      }
    }
    adw_combo_row_set_selected(ADW_COMBO_ROW(widget), selected);
    expose_activation(widget, "row", "open");
    break;
  }
  case SettingRowKind::Entry: {
    widget = adw_entry_row_new();
    wrap_entry_row_title(ADW_ENTRY_ROW(widget));
    adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(widget), TRUE);
    const std::string text = entry_text(row.shown);
    gtk_editable_set_text(GTK_EDITABLE(widget), text.c_str());
    state->draft = TextEntryState{text, 0, std::nullopt, 0};
    break;
  }
  case SettingRowKind::List:
    return nullptr;
  }
  set_row_title(widget, plan.title);
  if (plan.kind == SettingRowKind::Entry)
    name_entry_row_text(ADW_ENTRY_ROW(widget));
  if (plan.kind == SettingRowKind::Combo)
    name_combo_row_lists(ADW_COMBO_ROW(widget));
  gtk_widget_set_sensitive(widget, plan.writable);

  // Signals last, so that building writes nothing.
  switch (plan.kind) {
  case SettingRowKind::Switch:
    connect(widget, "notify::active",
            [state](SwitchRow* row, GParamSpec*) { on_general_switch_toggled(state, row); });
    break;
  case SettingRowKind::Spin:
    connect(widget, "notify::value",
            [state](SpinRow* row, GParamSpec*) { on_general_spin_changed(state, row); });
    break;
  case SettingRowKind::Combo:
    connect(widget, "notify::selected",
            [state](AdwComboRow* row, GParamSpec*) { on_general_combo_selected(state, row); });
    break;
  case SettingRowKind::Entry:
    connect(widget, "changed",
            [state](GtkEditable* editable) { on_general_entry_changed(state, editable); });
    connect(widget, "apply", [state](AdwEntryRow* row) { on_general_entry_applied(state, row); });
    break;
  case SettingRowKind::List:
    break;
  }
  return widget;
}

std::string client_widget_name(const std::string& key) {
  std::string name = "vesk-setting-client-" + key;
  std::replace(name.begin() + 20, name.end(), '.', '-');
  return name;
}

// The shortcut row's controller keeps itself alive through the row's button,
// so the page holds no reference to it: it goes when the page does.
void start_page_shortcut_controller(VeskPage* page, VeskToastOverlay* overlay,
                                    const ShortcutDesktop& desktop) {
  const Ref<GtkBox> keys = vesk_page_shortcut_keys(page);
  const Ref<GtkButton> button = vesk_page_shortcut_button(page);
  const Ref<AdwActionRow> row = vesk_page_shortcut_row(page);
  const Ref<CommandBox> command = vesk_page_shortcut_command(page);
  const VeskPageCaptureWidgets capture = vesk_page_capture_widgets(page);
  new_shortcut_controller_on(desktop, keys, button, overlay, true,
                             ShortcutCaptureWidgets{capture.stack, capture.field, capture.cancel},
                             show_shortcut_subtitle(row, GTK_WIDGET(command.get()), command));
}

} // namespace

AdwPreferencesGroup* build_language_row() {
  auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(group, _("Language"));
  adw_preferences_group_set_description(
      group, _("A code such as en, fr or zh. Leave it empty to detect the language."));
  keep_words_whole_under(GTK_WIDGET(group));
  return group;
}

NavigationPage* general_page_content(std::shared_ptr<SettingsModel> model,
                                     std::shared_ptr<SettingsPersistenceWorker> worker,
                                     VeskToastOverlay* overlay, AdwPreferencesGroup* language_group,
                                     std::shared_ptr<Timer> debounce_timer,
                                     const ShortcutDesktop& desktop) {
  SettingsState state = model->settings_state_copy();
  switch (state.kind) {
  case SettingsState::Kind::Loading: {
    StatusPage* page = status_page_new();
    set_status_page_content(page, _("Loading Vesk Settings"),
                            _("Reading the installed settings schema…"),
                            "content-loading-symbolic");
    return VESK_NAVIGATION_PAGE(page);
  }
  case SettingsState::Kind::Empty: {
    StatusPage* page = status_page_new();
    set_status_page_content(page, _("No Vesk Settings"),
                            _("The installed schema does not declare any settings."),
                            "edit-clear-all-symbolic");
    return VESK_NAVIGATION_PAGE(page);
  }
  case SettingsState::Kind::Loaded:
    return VESK_NAVIGATION_PAGE(build_setting_rows(std::move(model), std::move(worker), state.rows,
                                                   overlay, language_group,
                                                   std::move(debounce_timer), desktop));
  case SettingsState::Kind::Failed:
    return VESK_NAVIGATION_PAGE(build_settings_unavailable_page(state.message));
  }
  return nullptr;
}

VeskPage* build_setting_rows(std::shared_ptr<SettingsModel> model,
                             std::shared_ptr<SettingsPersistenceWorker> worker,
                             const std::vector<SettingRow>& rows, VeskToastOverlay* overlay,
                             AdwPreferencesGroup* language_group,
                             std::shared_ptr<Timer> debounce_timer,
                             const ShortcutDesktop& desktop) {
  if (!debounce_timer)
    debounce_timer = std::make_shared<MainLoopTimer>();
  VeskPage* page = vesk_page_new();
  start_page_shortcut_controller(page, overlay, desktop);
  Ref<AdwPreferencesGroup> settings_group = vesk_page_settings_group(page);
  // Its rows are controls of every kind, not items of a list.
  present_inner_list_as_group(GTK_WIDGET(settings_group.get()));
  auto general = std::make_shared<GeneralRows>();
  std::weak_ptr<SettingsModel> weak_model = model;

  for (const SettingRow& row : rows) {
    const SettingRowPlan plan = plan_setting_row(row.descriptor);
    AdwPreferencesGroup* target = plan.is_language ? language_group : settings_group.get();
    if (plan.kind == SettingRowKind::List) {
      const std::vector<std::string>* entries = row.shown.if_list();
      auto write = [weak_model, worker, key = plan.key](std::vector<std::string> list) {
        std::shared_ptr<SettingsModel> alive = weak_model.lock();
        if (!alive)
          return;
        RowState state;
        state.key = key;
        state.model = std::move(alive);
        state.worker = worker;
        write_edit(state, SettingValue::list(std::move(list)));
      };
      auto editor = build_list_editor(target, plan, entries ? *entries : std::vector<std::string>{},
                                      overlay, std::move(write));
      general->rows.emplace(plan.key, GeneralRow{retain(GTK_WIDGET(editor->link_row.get())),
                                                 nullptr, std::move(editor)});
      continue;
    }
    auto state = std::make_shared<RowState>();
    state->key = plan.key;
    state->kind = plan.kind;
    state->writable = plan.writable;
    state->choices = plan.choices;
    state->integer_entry = plan.kind == SettingRowKind::Entry &&
                           row.descriptor.default_value.kind() == SettingValue::Kind::Integer;
    state->model = model;
    state->worker = worker;
    state->timer = debounce_timer;
    GtkWidget* widget = build_row_widget(plan, row, state, *model);
    // The schema's description is told, not shown: rows show their title.
    if (!plan.description.empty())
      set_accessible_description(GTK_WIDGET(widget), plan.description.c_str());
    if (plan.is_language)
      gtk_widget_set_name(widget, client_widget_name(plan.key).c_str());
    Ref<GtkWidget> held = retain(widget);
    adw_preferences_group_add(target, widget);
    general->rows.emplace(plan.key, GeneralRow{std::move(held), std::move(state), nullptr});
  }

  add_preview_button(general, overlay);

  vesk_page_keep(page, general);
  std::weak_ptr<GeneralRows> weak_rows = general;
  WeakRef<VeskToastOverlay> weak_overlay(overlay);
  model->observe_settings_model([weak_rows, weak_overlay, weak_model](const SettingWriteEvent& e) {
    apply_setting_write_event(weak_rows, weak_overlay, weak_model, e);
  });
  return page;
}

} // namespace vesk
