// The backends probe: the real main window with its General tab over the
// user's settings store and its Model and Diagnostics tabs over the probe
// machine, driven through model discovery, the General tab's order, the
// model group's switches, the transcription mode, the sounds, a refused
// switch's report, the Model tab's page of the active model with a setting
// applied and one refused, the diagnostics report, the refresh accelerator,
// the set-up wizard over a held operation, and the Diagnostics tab of a
// machine without a model. The settings keys it writes are put back as it
// found them when it ends, passed or failed; the shortcut row and the wizard
// never see the session's shortcuts or desktop components.
#include "probes/probe_modes.hpp"

#include "adapters/client_settings.hpp"
#include "adapters/drup_backend.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/model_refresh.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/dictation_daemon.hpp"
#include "platform-core/text.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_machine.hpp"
#include "probes/probe_report.hpp"
#include "settings/dictation_schema.hpp"
#include "settings/settings_model.hpp"
#include "settings/settings_persistence_worker.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/general_rows.hpp"
#include "app/main_window.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/switch_row.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* backends_probe_name = "backends";

std::string quote_text(std::string_view text) {
  return quote_literal(text);
}

std::string quoted_list(const std::vector<std::string>& items) {
  return debug_repr(items);
}

// The toast of a preview that no daemon plays, as the sound preview words
// its failures: "Vesk is not running" while nobody owns the daemon's name on
// the session bus; the failure of no known kind without a bus, or from an
// owner that refuses the preview so.
std::string expected_preview_failure() {
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus)
    return _("Could not preview sounds");
  Ref<GVariant> reply = adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", dictation_daemon::bus_name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
  gboolean owned = TRUE;
  if (reply)
    g_variant_get(reply, "(b)", &owned);
  return owned ? _("Could not preview sounds") : _("Vesk is not running");
}

std::string pair_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i)
      out += ", ";
    out += "(" + quote_text(pairs[i].first) + ", " + quote_text(pairs[i].second) + ")";
  }
  return out + "]";
}

// The keys of the user's settings the run writes, or could through the
// wizard it opens.
constexpr const char* kept_keys[] = {dictation_schema::streaming_mode, dictation_schema::sounds,
                                     dictation_schema::language};

// The user's own values of the kept keys as they were stored before the
// first check, put back when the run ends, whichever way it ends: a value
// the user had comes back as it was, a key at its default is reset.
class KeptSettings {
public:
  // None when the store cannot be opened (the run then fails at once).
  static std::optional<KeptSettings> read() {
    auto store = open_settings_store(process_environment());
    if (!store)
      return std::nullopt;
    KeptSettings kept;
    for (const char* key : kept_keys)
      if (auto value = (*store)->read_stored_user_value(key))
        kept.values_.emplace_back(key, std::move(*value));
    return kept;
  }

  KeptSettings(KeptSettings&&) = default;
  KeptSettings& operator=(KeptSettings&&) = default;
  ~KeptSettings() {
    if (values_.empty())
      return;
    auto store = open_settings_store(process_environment());
    if (!store)
      return;
    for (const auto& [key, value] : values_)
      (*store)->put_back_user_value(key, value);
  }

private:
  KeptSettings() = default;
  std::vector<std::pair<std::string, std::optional<Ref<GVariant>>>> values_;
};

// Everything the run keeps on the main thread for its whole length. The
// members go in reverse order: the state before the window, the window
// before the settings, and the user's kept values last of all.
struct Run {
  std::optional<KeptSettings> kept;
  Ref<AdwApplication> application;
  std::shared_ptr<SettingsModel> model;
  std::shared_ptr<SettingsPersistenceWorker> worker;
  Ref<AdwPreferencesGroup> language_group;
  Ref<NavigationPage> general_page;
  Ref<MainWindow> window;
  VeskToastOverlay* overlay = nullptr;
  AdwViewStack* view_stack = nullptr;
  NavigationView* general_nav = nullptr;
  NavigationView* backend_nav = nullptr;
  NavigationView* diagnostics_nav = nullptr;
  std::shared_ptr<ProbeMachine> machine;
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<BackendUi> state;
  // The inspections the probe starts itself: the General tab inspects none.
  TaskScope inspections;
  bool asked = false;

  ~Run() {
    inspections.cancel_all();
    // A write the persistence worker has not answered yet would land after
    // the kept values are back.
    if (model)
      iterate_until(
          [&] {
            for (const char* key : kept_keys)
              if (std::optional<SettingRow> row = model->find_setting(key); row && row->pending)
                return false;
            return true;
          },
          5s);
    state.reset();
    if (window)
      gtk_window_destroy(GTK_WINDOW(window.get()));
  }

  // ---- Lookups, each evaluated afresh -----------------------------------------

  Ref<GtkWidget> model_group() const {
    const std::string title = _("Model");
    return retain(find_widget(GTK_WIDGET(general_page.get()), [&](GtkWidget* w) {
      const char* group_title = ADW_IS_PREFERENCES_GROUP(w)
                                    ? adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(w))
                                    : nullptr;
      return group_title && title == group_title;
    }));
  }

  std::vector<WidgetPair> radio_rows() const {
    std::vector<WidgetPair> pairs;
    Ref<GtkWidget> group = model_group();
    if (!group)
      return pairs;
    for (const Ref<GtkWidget>& row :
         retain_all(find_widgets(group, [](GtkWidget* w) { return ADW_IS_ACTION_ROW(w); }))) {
      Ref<GtkWidget> check =
          retain(find_widget(row, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); }));
      if (check && gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(check.get())) ==
                       GTK_ACCESSIBLE_ROLE_RADIO)
        pairs.emplace_back(row, check);
    }
    return pairs;
  }

  std::vector<std::pair<std::string, std::string>> row_list() const {
    WidgetList rows;
    for (const WidgetPair& pair : radio_rows())
      rows.push_back(pair.first);
    return collect_action_row_pairs(rows);
  }

  std::vector<std::string> chosen() const { return collect_checked_row_titles(radio_rows()); }

  std::vector<std::string> spinner_rows() const {
    WidgetList rows;
    for (const WidgetPair& pair : radio_rows())
      rows.push_back(pair.first);
    return collect_busy_row_titles(rows);
  }

  bool rows_insensitive() const {
    for (const WidgetPair& pair : radio_rows())
      if (is_sensitive(pair.first))
        return false;
    return true;
  }

  WidgetList general_widgets() const {
    return retain_all(
        find_widgets(GTK_WIDGET(general_page.get()), [](GtkWidget*) { return true; }));
  }

  Ref<GtkWidget> mode_row() const {
    return retain(find_widget(GTK_WIDGET(general_page.get()), [](GtkWidget* w) {
      return ADW_IS_COMBO_ROW(w) &&
             std::string_view(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w))) ==
                 "When to transcribe";
    }));
  }

  std::string mode_text() const {
    Ref<GtkWidget> row = mode_row();
    if (!row)
      return {};
    GObject* item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(row.get())));
    return GTK_IS_STRING_OBJECT(item) ? gtk_string_object_get_string(GTK_STRING_OBJECT(item))
                                      : std::string();
  }

  Ref<GtkWidget> sounds_switch() const { return probe_find_sounds_switch_row(general_widgets()); }
  Ref<GtkWidget> sound_style_row() const { return probe_find_sound_style_row(general_widgets()); }

  Ref<GtkWidget> preview_button() const {
    Ref<GtkWidget> row = sound_style_row();
    if (!row)
      return nullptr;
    const std::string preview = _("Preview");
    return retain(find_widget(row, [&](GtkWidget* w) {
      const char* tooltip = GTK_IS_BUTTON(w) ? gtk_widget_get_tooltip_text(w) : nullptr;
      return tooltip && preview == tooltip;
    }));
  }

  WidgetList toasts() const {
    return retain_all(find_widgets(GTK_WIDGET(overlay), is_toast_widget));
  }

  std::vector<std::string> toast_texts() const {
    std::vector<std::string> texts;
    for (const Ref<GtkWidget>& toast : toasts())
      for (const std::string& text : collect_label_texts(retain_all(find_widgets(
               toast, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); }))))
        texts.push_back(text);
    return texts;
  }

  WidgetList toast_close_buttons() const {
    WidgetList buttons;
    for (const Ref<GtkWidget>& toast : toasts())
      for (const Ref<GtkWidget>& button : retain_all(find_widgets(toast, [](GtkWidget* w) {
             const char* icon =
                 GTK_IS_BUTTON(w) ? gtk_button_get_icon_name(GTK_BUTTON(w)) : nullptr;
             return icon && std::string_view(icon) == "window-close-symbolic";
           })))
        buttons.push_back(button);
    return buttons;
  }

  bool shows_dialog() const {
    return static_cast<bool>(window_visible_dialog(GTK_WINDOW(window.get())));
  }

  bool gate_idle() const { return !state->operation_gate.current_operation_kind(); }

  // ---- Waits ------------------------------------------------------------------------

  // A predicate for wait_for_probe_condition that notes a dialog the window
  // shows meanwhile (it never closes it).
  std::function<bool()> watch_for_dialog(std::function<bool()> predicate) {
    return [this, predicate = std::move(predicate)] {
      if (shows_dialog())
        asked = true;
      return predicate();
    };
  }

  std::uint64_t wait_for_backend_quiet() {
    for (;;) {
      iterate_until([&] { return !state->controller->refreshing(); }, 20s);
      const std::uint64_t reads = machine->backend_reads;
      iterate_until([] { return false; }, 300ms);
      if (machine->backend_reads == reads && !state->controller->refreshing())
        return reads;
    }
  }

  bool has_journal_entry(const std::vector<std::string>& entry) const {
    for (const std::vector<std::string>& line : machine->journal_entries())
      if (line == entry)
        return true;
    return false;
  }

  std::string journal_text() const { return debug_repr(machine->journal_entries()); }

  std::optional<SettingValue> read_stored_streaming_mode() const {
    auto store = open_settings_store(process_environment());
    if (!store)
      return std::nullopt;
    auto user = (*store)->setting_has_user_value(dictation_schema::streaming_mode);
    if (!user || !*user)
      return std::nullopt;
    auto value = (*store)->get_setting(dictation_schema::streaming_mode);
    return value ? std::optional<SettingValue>(*value) : std::nullopt;
  }

  std::optional<SettingValue> read_stored_sounds() const {
    auto store = open_settings_store(process_environment());
    if (!store)
      return std::nullopt;
    auto value = (*store)->get_setting(dictation_schema::sounds);
    return value ? std::optional<SettingValue>(*value) : std::nullopt;
  }

  // ---- The checks -----------------------------------------------------------------------

  // Each gives nothing when it passed (its line printed), or the exit status.
  std::optional<int> discovery();
  std::optional<int> general_order();
  std::optional<int> model_list();
  std::optional<int> dismissed_prompt();
  std::optional<int> pending_switch();
  std::optional<int> completed_switch();
  std::optional<int> mode_default();
  std::optional<int> stored_mode();
  std::optional<int> sounds_switch_check();
  std::optional<int> setup_reopens_wizard();
  std::optional<int> sound_style();
  std::optional<int> refused_switch();
  std::optional<int> model_snapshot();
  std::optional<int> vocabulary_place();
  std::optional<int> accepted_setting();
  std::optional<int> refused_setting();
  std::optional<int> diagnostics_report();
  std::optional<int> refresh_accelerator();
  std::optional<int> no_model_diagnostics();

  // ---- The Diagnostics tab's lookups -------------------------------------------------

  Ref<GtkWidget> diagnostics_page() const {
    return retain(GTK_WIDGET(navigation_view_get_visible_page(diagnostics_nav)));
  }

  std::string report_text() const {
    Ref<GtkWidget> page = diagnostics_page();
    if (!page || !VESK_IS_DIAGNOSTICS_PAGE(page.get()))
      return {};
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(
        diagnostics_page_get_report_view(VESK_DIAGNOSTICS_PAGE(page.get())));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    return GCharPtr(gtk_text_buffer_get_text(buffer, &start, &end, FALSE)).str();
  }

  void show_tab(const char* name) { adw_view_stack_set_visible_child_name(view_stack, name); }

  void activate_refresh() {
    gtk_widget_activate_action(GTK_WIDGET(window.get()), "win.refresh", nullptr);
  }

  // ---- The Model tab's lookups ----------------------------------------------------

  Ref<GtkWidget> model_page() const {
    return retain(GTK_WIDGET(navigation_view_get_visible_page(backend_nav)));
  }

  Ref<GtkWidget> idle_entry() const {
    Ref<GtkWidget> page = model_page();
    if (!page)
      return nullptr;
    Ref<GtkWidget> row = retain(find_widget(page, [](GtkWidget* w) {
      return g_strcmp0(gtk_widget_get_name(w), "vesk-setting-sleep-idle-seconds") == 0;
    }));
    return row && ADW_IS_ENTRY_ROW(row.get()) ? row : nullptr;
  }

  std::optional<std::string> idle_text() const {
    Ref<GtkWidget> entry = idle_entry();
    if (!entry)
      return std::nullopt;
    return std::string(gtk_editable_get_text(GTK_EDITABLE(entry.get())));
  }

  static bool has_vocabulary_link(GtkWidget* root) {
    return root && find_widget(root, [](GtkWidget* w) {
             return g_strcmp0(gtk_widget_get_name(w), "vocabulary-link") == 0;
           });
  }

  bool journal_has_word(const std::string& word) const {
    for (const std::vector<std::string>& entry : machine->journal_entries())
      for (const std::string& part : entry)
        if (part == word)
          return true;
    return false;
  }

  // Types into the idle entry and confirms it, as Enter does.
  bool enter_idle(const char* text) {
    Ref<GtkWidget> entry = idle_entry();
    if (!entry)
      return false;
    gtk_editable_set_text(GTK_EDITABLE(entry.get()), text);
    g_signal_emit_by_name(entry.get(), "apply");
    return true;
  }

  bool activate_row(const std::optional<WidgetPair>& row) {
    if (!row)
      return false;
    adw_action_row_activate(ADW_ACTION_ROW(row->first.get()));
    return true;
  }
};

std::string stored_text(const std::optional<SettingValue>& value) {
  return value ? debug_repr(*value) : std::string("nothing");
}

std::size_t inspected_providers(const BackendController& controller) {
  std::size_t count = 0;
  for (const ProviderEntryView& entry : provider_entries(controller))
    if (entry.inspection)
      ++count;
  return count;
}

std::optional<int> Run::discovery() {
  // The General tab inspects nothing: once the providers are listed and no
  // refresh runs, the probe inspects each of them itself.
  iterate_until([&] {
    return !state->controller->refreshing() && !state->controller->refresh_pending() &&
           !provider_entries(*state->controller).empty();
  });
  for (const ProviderEntryView& entry : provider_entries(*state->controller))
    start_provider_inspection(state->controller, entry.slot.package, inspections);
  if (!iterate_until([&] { return inspected_providers(*state->controller) == 2; }))
    return fail_probe("discovery never listed the fixture backends (" +
                      std::to_string(inspected_providers(*state->controller)) + " backends)");
  write_probe_line("backends-discovered", "2");
  return std::nullopt;
}

std::optional<int> Run::general_order() {
  const WidgetList groups = collect_visible_preference_groups(retain_all(find_widgets(
      GTK_WIDGET(general_page.get()), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); })));
  const std::vector<std::string> titles = collect_group_titles(groups);
  if (titles != std::vector<std::string>{_("Keyboard shortcut"), _("Dictation"), _("Model")})
    return fail_probe("General's groups read " + quoted_list(titles));
  const std::vector<std::string> rows = collect_preference_row_titles(
      retain_all(find_widgets(groups[1], [](GtkWidget* w) { return ADW_IS_PREFERENCES_ROW(w); })));
  if (rows != std::vector<std::string>{"When to transcribe", "Indicator style",
                                       "Sounds on start, stop and error", "Sound style",
                                       "Stop after silence (seconds)", "Vocabulary"})
    return fail_probe("the Dictation rows read " + quoted_list(rows));
  write_probe_line("general-order", "ok");
  return std::nullopt;
}

std::optional<int> Run::model_list() {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Parakeet", _("Fastest and most accurate in its 25 languages")},
      {"Whisper", _("Most languages, with uneven accuracy")}};
  if (!iterate_until([&] {
        return row_list() == expected && chosen() == std::vector<std::string>{"Parakeet"};
      }))
    return fail_probe("the General tab's Model group does not list the models as radio rows "
                      "with Parakeet chosen: " +
                      pair_list(row_list()) + ", chosen " + quoted_list(chosen()));
  write_probe_line("model-group", "lists the installed models");
  return std::nullopt;
}

std::optional<int> Run::dismissed_prompt() {
  asked = false;
  machine->cancel_switch = true;
  if (!activate_row(probe_find_whisper_row(radio_rows())))
    return fail_probe("whisper row");
  const bool settled = iterate_until(watch_for_dialog([&] {
    return machine->switch_plans == 1 && gate_idle() &&
           chosen() == std::vector<std::string>{"Parakeet"};
  }));
  if (!settled || asked)
    return fail_probe("dismissing the prompt left " + quoted_list(chosen()) + " chosen after " +
                      std::to_string(machine->switch_plans.load()) +
                      " switches, asked first: " + probe_truth(asked));
  if (!toasts().empty() || shows_dialog())
    return fail_probe("dismissing the prompt was reported");
  write_probe_line("model-group", "a dismissed prompt reverts silently");
  return std::nullopt;
}

std::optional<int> Run::pending_switch() {
  machine->cancel_switch = false;
  machine->hold = true;
  if (!activate_row(probe_find_whisper_row(radio_rows())))
    return fail_probe("whisper row");
  const bool pending = iterate_until(watch_for_dialog([&] {
    return machine->switch_plans == 2 && chosen() == std::vector<std::string>{"Whisper"} &&
           rows_insensitive() && spinner_rows() == std::vector<std::string>{"Whisper"};
  }));
  if (!pending || asked) {
    const std::string sentence = "a pending switch shows " + quoted_list(chosen()) +
                                 " chosen, spinners on " + quoted_list(spinner_rows()) +
                                 ", rows insensitive: " + probe_truth(rows_insensitive());
    machine->hold = false;
    return fail_probe(sentence);
  }
  write_probe_line("model-group", "a pending switch spins on its target");
  return std::nullopt;
}

std::optional<int> Run::completed_switch() {
  machine->hold = false;
  const std::string as_you_speak = _("As you speak");
  const std::string when_you_stop = _("When you stop");
  const bool switched = iterate_until(watch_for_dialog([&] {
    return has_journal_entry({"connect", "vesk:backend", "vesk-whisper:provider"}) && gate_idle() &&
           chosen() == std::vector<std::string>{"Whisper"};
  }));
  if (!switched || asked)
    return fail_probe("choosing Whisper left " + quoted_list(chosen()) +
                      " chosen; the machine ran " + journal_text() +
                      "; asked first: " + probe_truth(asked));
  if (!iterate_until([&] { return mode_text() == when_you_stop; }))
    return fail_probe("with Whisper active the mode shows " + quote_text(mode_text()));
  if (!spinner_rows().empty() || rows_insensitive())
    return fail_probe("a finished switch left spinners on " + quoted_list(spinner_rows()) +
                      ", rows insensitive: " + probe_truth(rows_insensitive()));
  if (!activate_row(probe_find_parakeet_row(radio_rows())))
    return fail_probe("parakeet row");
  const bool back = iterate_until(watch_for_dialog([&] {
    return has_journal_entry({"connect", "vesk:backend", "vesk-parakeet:provider"}) &&
           gate_idle() && chosen() == std::vector<std::string>{"Parakeet"};
  }));
  if (!back || asked)
    return fail_probe("switching back left " + quoted_list(chosen()) + " chosen");
  if (!toasts().empty())
    return fail_probe("a successful switch was announced");
  wait_for_backend_quiet();
  write_probe_line("model-group", "choosing a model switches to it");
  return std::nullopt;
}

std::optional<int> Run::mode_default() {
  const std::string as_you_speak = _("As you speak");
  if (!iterate_until([&] { return mode_text() == as_you_speak; }))
    return fail_probe("with Parakeet active the mode shows " + quote_text(mode_text()));
  write_probe_line("mode", "shows the active backend's default");
  return std::nullopt;
}

std::optional<int> Run::stored_mode() {
  if (const std::optional<SettingValue> stored = read_stored_streaming_mode())
    return fail_probe("showing the default stored " + stored_text(stored));
  Ref<GtkWidget> row = mode_row();
  if (!row)
    return fail_probe("When to transcribe row");
  const std::string when_you_stop = _("When you stop");
  GListModel* list = adw_combo_row_get_model(ADW_COMBO_ROW(row.get()));
  std::optional<guint> position;
  for (guint i = 0; list && i < g_list_model_get_n_items(list) && !position; ++i) {
    Ref<GObject> item = adopt(G_OBJECT(g_list_model_get_item(list, i)));
    if (GTK_IS_STRING_OBJECT(item.get()) &&
        when_you_stop == gtk_string_object_get_string(GTK_STRING_OBJECT(item.get())))
      position = i;
  }
  if (!position)
    return fail_probe("a When you stop item");
  adw_combo_row_set_selected(ADW_COMBO_ROW(row.get()), *position);
  const SettingValue batch = SettingValue::choice(dictation_schema::batch_choice);
  if (!iterate_until([&] { return read_stored_streaming_mode() == batch; }))
    return fail_probe("picking When you stop stored " + stored_text(read_stored_streaming_mode()));
  if (mode_text() != when_you_stop)
    return fail_probe("after the choice the mode shows " + quote_text(mode_text()));
  write_probe_line("mode", "a choice is stored as the user's");
  return std::nullopt;
}

// Check 18: the set-up action refuses while an operation is held open, then
// opens the one modal wizard over the window, and the wizard's going
// re-reads the machine and gives the action back.
std::optional<int> Run::setup_reopens_wizard() {
  GtkApplication* app = GTK_APPLICATION(application.get());
  const auto wizard = [&]() -> Ref<GtkWindow> {
    for (const Ref<GtkWindow>& candidate :
         collect_object_list<GtkWindow>(gtk_application_get_windows(app)))
      if (VESK_IS_ONBOARDING_WINDOW(candidate.get()))
        return candidate;
    return nullptr;
  };
  // Whether win.setup is enabled, as a button naming it inside the window shows it.
  const auto setup_enabled = [&] {
    GtkWidget* button = gtk_button_new();
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button), "win.setup");
    gtk_widget_set_parent(button, GTK_WIDGET(window.get()));
    const bool enabled = gtk_widget_get_sensitive(button);
    gtk_widget_unparent(button);
    return enabled;
  };
  const auto activate_setup = [&] {
    gtk_widget_activate_action(GTK_WIDGET(window.get()), "win.setup", nullptr);
  };

  std::optional<BegunOperation> held =
      state->operation_gate.begin_operation(OperationKind::ApplyModelSettings);
  if (!held)
    return fail_probe("the probe could not hold an operation open");
  activate_setup();
  settle(probe_quiet, probe_pump_limit);
  if (wizard())
    return fail_probe("the wizard opened while an operation was in flight");
  state->operation_gate.finish_operation(held->id);

  activate_setup();
  iterate_until([&] { return static_cast<bool>(wizard()); });
  Ref<GtkWindow> opened = wizard();
  if (!opened)
    return fail_probe("Set Up Dictation did not open the wizard");
  if (!gtk_window_get_modal(opened) ||
      gtk_window_get_transient_for(opened) != GTK_WINDOW(window.get()) || setup_enabled())
    return fail_probe("the wizard is not the one modal wizard over the settings window");

  const std::uint64_t reads = wait_for_backend_quiet();
  gtk_window_close(opened);
  opened.reset();
  iterate_until([&] { return machine->backend_reads > reads && setup_enabled(); });
  if (!(machine->backend_reads > reads && setup_enabled()))
    return fail_probe("closing the wizard did not re-read the machine");
  write_probe_line("setup", "reopens the wizard");
  return std::nullopt;
}

std::optional<int> Run::sounds_switch_check() {
  Ref<GtkWidget> row = sounds_switch();
  if (!row)
    return fail_probe("a Sounds switch on General");
  if (!switch_row_get_active(VESK_SWITCH_ROW(row.get())))
    return fail_probe("the Sounds switch starts off, though the schema defaults it on");
  switch_row_set_active(VESK_SWITCH_ROW(row.get()), false);
  const SettingValue off = SettingValue::boolean(false);
  if (!iterate_until([&] { return read_stored_sounds() == off; }))
    return fail_probe("turning Sounds off stored " + stored_text(read_stored_sounds()));
  write_probe_line("sounds", "the switch writes the setting");
  return std::nullopt;
}

std::optional<int> Run::sound_style() {
  Ref<GtkWidget> row = sound_style_row();
  if (!row)
    return fail_probe("a Sound style row on General");
  GListModel* list = adw_combo_row_get_model(ADW_COMBO_ROW(row.get()));
  const std::vector<std::string> strings =
      GTK_IS_STRING_LIST(list) ? collect_string_list_items(list) : std::vector<std::string>{};
  const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(row.get()));
  const std::vector<std::string> expected = {_("Chime"), _("Bird"),  _("Voice"),  _("Marimba"),
                                             _("Water"), _("Radio"), _("Strings")};
  if (strings != expected || selected != 0)
    return fail_probe("Sound style offers " + quoted_list(strings) + " with " +
                      std::to_string(selected) + " selected");
  Ref<GtkWidget> preview = preview_button();
  if (!preview)
    return fail_probe("a Preview button on the Sound style row");
  if (!GTK_IS_BUTTON(preview.get()))
    return fail_probe("Preview is a button");
  if (is_sensitive(preview))
    return fail_probe("Preview stays sensitive with Sounds off");
  Ref<GtkWidget> sounds = sounds_switch();
  if (!sounds)
    return fail_probe("a Sounds switch on General");
  switch_row_set_active(VESK_SWITCH_ROW(sounds.get()), true);
  if (!iterate_until([&] { return is_sensitive(preview); }))
    return fail_probe("Preview stays insensitive with Sounds back on");
  const std::string failed = expected_preview_failure();
  g_signal_emit_by_name(preview.get(), "clicked");
  const auto preview_toast = [&] {
    for (const std::string& text : toast_texts())
      if (text == failed)
        return true;
    return false;
  };
  if (!iterate_until(preview_toast))
    return fail_probe("a Preview the daemon cannot hear raised no toast");
  write_probe_line("sounds", "Sound style offers the three sets and previews while on");
  // A toast closed while libadwaita 1.2 is still bringing it in has been
  // seen to crash the overlay once its hiding ends: let it settle first.
  settle(probe_quiet, probe_pump_limit);
  for (const Ref<GtkWidget>& button : toast_close_buttons()) {
    if (!GTK_IS_BUTTON(button.get()))
      return fail_probe("a button");
    g_signal_emit_by_name(button.get(), "clicked");
  }
  if (!iterate_until([&] { return !preview_toast(); }))
    return fail_probe("the Preview toast did not close");
  return std::nullopt;
}

std::string idle_rendering(const std::optional<std::string>& text) {
  return text ? quote_text(*text) : std::string("no idle entry");
}

std::optional<int> Run::model_snapshot() {
  GtkWidget* child = adw_view_stack_get_child_by_name(view_stack, "model");
  AdwViewStackPage* stack_page = child ? adw_view_stack_get_page(view_stack, child) : nullptr;
  const char* title = stack_page ? adw_view_stack_page_get_title(stack_page) : nullptr;
  if (!title || std::string_view(title) != _("Model"))
    return fail_probe("the second tab is not the Model tab");
  adw_view_stack_set_visible_child_name(view_stack, "model");
  if (!iterate_until([&] { return idle_text() == std::optional<std::string>("300"); }))
    return fail_probe("the active model's page never showed the snapshot it read");
  write_probe_line("backend-snapshot", "read");
  return std::nullopt;
}

std::optional<int> Run::vocabulary_place() {
  if (!has_vocabulary_link(GTK_WIDGET(general_page.get())))
    return fail_probe("General does not show the vocabulary");
  if (has_vocabulary_link(model_page()))
    return fail_probe("the active model's page still shows the vocabulary");
  write_probe_line("general-vocabulary", "shown whatever the model");
  return std::nullopt;
}

std::optional<int> Run::accepted_setting() {
  if (!enter_idle("600"))
    return fail_probe("idle entry");
  const bool applied = iterate_until([&] {
    return journal_has_word("sleep-idle-seconds=600") &&
           idle_text() == std::optional<std::string>("600");
  });
  if (!applied || shows_dialog())
    return fail_probe("the change was not applied and read back on its own; the machine ran " +
                      journal_text());
  write_probe_line("backend-apply", "read back");
  return std::nullopt;
}

std::optional<int> Run::refused_setting() {
  const std::string heading = replace_placeholder(_("Changing “{setting}” failed"), "{setting}",
                                                  _("Unload when idle (seconds)"));
  const std::string details = _("Details");
  machine->deny_authorization = true;
  if (!enter_idle("900"))
    return fail_probe("idle entry");
  const bool reverted = iterate_until([&] {
    return toast_texts() == std::vector<std::string>{heading, details} &&
           idle_text() == std::optional<std::string>("600");
  });
  if (!reverted)
    return fail_probe("a refused change left " + idle_rendering(idle_text()) + " with toasts " +
                      quoted_list(toast_texts()));
  machine->deny_authorization = false;
  write_probe_line("backend-apply", "a refused change reverts with a toast");
  return std::nullopt;
}

std::optional<int> Run::refused_switch() {
  const std::string heading =
      replace_placeholder(_("Changing to {model} failed"), "{model}", "Whisper");
  const std::string details = _("Details");
  machine->refuse_switch = true;
  if (!activate_row(probe_find_whisper_row(radio_rows())))
    return fail_probe("whisper row");
  const bool refused = iterate_until(watch_for_dialog([&] {
    return machine->switch_plans == 4 && gate_idle() &&
           chosen() == std::vector<std::string>{"Parakeet"} &&
           toast_texts() == std::vector<std::string>{heading, details};
  }));
  if (!refused || asked)
    return fail_probe("a refused switch left " + quoted_list(chosen()) + " chosen after " +
                      std::to_string(machine->switch_plans.load()) + " switches and toasts " +
                      quoted_list(toast_texts()) + ", asked first: " + probe_truth(asked));
  machine->refuse_switch = false;
  Ref<GtkWidget> button = retain(find_button_labelled(GTK_WIDGET(overlay), details));
  if (!button)
    return fail_probe("details button");
  g_signal_emit_by_name(button.get(), "clicked");
  const auto report = [&]() -> Ref<GtkWindow> {
    Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window.get()));
    if (!dialog || !VESK_IS_OPERATION_ERROR_DIALOG(dialog.get()))
      return nullptr;
    return dialog;
  };
  const bool opened = iterate_until([&] {
    Ref<GtkWindow> dialog = report();
    if (!dialog)
      return false;
    const char* shown = adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog.get()));
    return shown && heading == shown &&
           get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog.get()))
                   .find("access denied") != std::string::npos;
  });
  if (!opened)
    return fail_probe("the Details button did not open the failure report");
  Ref<GtkWindow> dialog = report();
  if (!dialog)
    return fail_probe("failure report");
  std::optional<Clock::time_point> last_close;
  if (!force_close_visible_dialog(GTK_WINDOW(window.get()), dialog, last_close))
    return fail_probe("the failure report did not close");
  wait_for_backend_quiet();
  write_probe_line("model-group", "a refused switch reverts with a toast");
  return std::nullopt;
}

std::optional<int> Run::diagnostics_report() {
  show_tab("diagnostics");
  if (!iterate_until([&] { return report_text().find("vesk-parakeet") != std::string::npos; }))
    return fail_probe("diagnostics never reported the fixture backends:\n" + report_text());
  write_probe_line("diagnostics-report", "lists backends");
  return std::nullopt;
}

// Check 17: win.refresh re-reads the machine on the Diagnostics and Model
// tabs and leaves it alone on General, and Ctrl+R is bound to it.
std::optional<int> Run::refresh_accelerator() {
  show_tab("general");
  const std::uint64_t before = wait_for_backend_quiet();
  activate_refresh();
  if (wait_for_backend_quiet() != before)
    return fail_probe("refreshing the General tab read the machine");

  StrvPtr actions(
      gtk_application_get_actions_for_accel(GTK_APPLICATION(application.get()), "<Control>r"));
  std::vector<std::string> bound;
  for (char** action = actions.get(); action && *action; ++action)
    bound.emplace_back(*action);
  if (!contains_refresh_action(bound))
    return fail_probe("Ctrl+R does not refresh");

  for (const char* tab : {"diagnostics", "model"}) {
    show_tab(tab);
    const std::uint64_t reads = wait_for_backend_quiet();
    activate_refresh();
    if (!iterate_until([&] { return machine->backend_reads > reads; }))
      return fail_probe(std::string("refreshing the ") + tab + " tab read nothing");
  }
  write_probe_line("refresh-accelerator", "refreshes the tab");
  return std::nullopt;
}

bool has_action_name(GtkWidget* widget, std::string_view name) {
  const char* action =
      GTK_IS_ACTIONABLE(widget) ? gtk_actionable_get_action_name(GTK_ACTIONABLE(widget)) : nullptr;
  return action && name == action;
}

// Check 19: with only the daemon's package installed, the Diagnostics tab
// leads to the set-up wizard through its first group's Set up button.
std::optional<int> Run::no_model_diagnostics() {
  machine->daemon_only = true;
  show_tab("diagnostics");
  const std::uint64_t reads = wait_for_backend_quiet();
  // Refresh requests less than 250 ms after the last accepted one count as
  // that one: ask again until a refresh is accepted and reads the machine.
  iterate_until([&] {
    activate_refresh();
    return machine->backend_reads > reads;
  });
  const auto leads_to_setup = [&] {
    Ref<GtkWidget> page = diagnostics_page();
    return page && report_text().find("vesk-parakeet") == std::string::npos &&
           retain(find_widget(page, [](GtkWidget* w) {
             return gtk_widget_get_mapped(w) && has_action_name(w, "win.setup");
           }));
  };
  if (!iterate_until(leads_to_setup))
    return fail_probe("diagnostics of a machine with no model do not lead to Set Up Dictation:\n" +
                      report_text());
  Ref<GtkWidget> page = diagnostics_page();
  if (find_widget(page, [](GtkWidget* w) {
        return ADW_IS_ACTION_ROW(w) && gtk_widget_has_css_class(w, "monospace");
      }))
    return fail_probe("diagnostics still show a command to paste");

  Ref<GtkWidget> group = retain(find_widget(
      page, [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w) && gtk_widget_get_visible(w); }));
  if (!group)
    return fail_probe("diagnostics page has no visible group");
  Ref<GtkWidget> button = retain(find_widget(
      group, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && has_action_name(w, "win.setup"); }));
  Ref<GtkWidget> row =
      retain(find_widget(group, [](GtkWidget* w) { return ADW_IS_ACTION_ROW(w); }));
  const char* title = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group.get()));
  const std::string group_title = title ? title : "";
  if (!row || group_title != "No model installed")
    return fail_probe("the setup group is not the first group on Diagnostics: " +
                      quote_text(group_title));
  if (!button || !gtk_widget_has_css_class(button, "suggested-action") ||
      adw_action_row_get_activatable_widget(ADW_ACTION_ROW(row.get())) != button.get())
    return fail_probe("the setup row has no Set up button to mark it as the way on");
  if (find_widget(row, [](GtkWidget* w) {
        const char* icon = GTK_IS_IMAGE(w) ? gtk_image_get_icon_name(GTK_IMAGE(w)) : nullptr;
        return icon && std::string_view(icon) == "go-next-symbolic";
      }))
    return fail_probe("the setup row promises a subpage it does not push");
  write_probe_line("diagnostics-onboarding", "leads to setup");
  return std::nullopt;
}

} // namespace

int run_backends_probe() {
  ensure_ui_resources();
  if (!gtk_init_check())
    return fail_probe(probe_gtk_failure(backends_probe_name, probe_display_error()));
  adw_init();

  Run run;
  run.application = build_probe_application();
  run.window = retain(main_window_new(GTK_APPLICATION(run.application.get())));
  run.overlay = main_window_get_overlay(run.window);
  run.view_stack = main_window_get_view_stack(run.window);
  run.general_nav = main_window_get_general_nav(run.window);
  run.backend_nav = main_window_get_backend_nav(run.window);
  run.diagnostics_nav = main_window_get_diagnostics_nav(run.window);
  run.language_group = sink(build_language_row());

  auto store = open_settings_store(process_environment());
  if (!store)
    return fail_probe(probe_store_failure(backends_probe_name, store.error().message()));
  run.kept = KeptSettings::read();
  std::shared_ptr<SettingsStore> shared = std::move(*store);
  run.model = SettingsModel::load_settings_model(std::move(shared));
  run.worker = SettingsPersistenceWorker::start_settings_persistence_worker(
      settings_store_factory(process_environment()));
  // Neither the shortcut row nor the wizard of check 18 sees the session's
  // desktop: there a running daemon would have the row repair an older
  // daemon's binding on the user's desktop. The row gets a desktop without
  // shortcuts, as a session without a shortcut service shows it; the wizard
  // an in-memory one, so that its shortcut step is as on any desktop.
  const ShortcutDesktop no_shortcuts{std::shared_ptr<DesktopShortcuts>(), DaemonWatch::None};
  run.general_page = sink(general_page_content(run.model, run.worker, run.overlay,
                                               run.language_group, nullptr, no_shortcuts));
  navigation_view_replace(run.general_nav, {run.general_page.get()});
  gtk_window_present(GTK_WINDOW(run.window.get()));

  run.machine = new_probe_machine();
  run.backend = std::make_shared<DrupBackend>(run.machine, run.machine);

  Ref<StatusPage> placeholder = sink(status_page_new());
  set_status_page_content(placeholder, _("About and Diagnostics"), "",
                          "dialog-information-symbolic");
  ModelViewsOptions options;
  options.wizard_desktop = probe_shortcut_desktop();
  options.open_wizard_settings = [] { return open_shared_settings_store(process_environment()); };
  run.state = build_vesk_page(run.backend, run.machine, run.view_stack, run.backend_nav,
                              run.diagnostics_nav, run.overlay, run.general_page,
                              run.language_group, run.model, placeholder,
                              new_probe_desktop_components(
                                  DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                              std::move(options));
  main_window_set_controller(run.window, run.state);

  using Check = std::optional<int> (Run::*)();
  const Check checks[] = {
      &Run::discovery,
      &Run::general_order,
      &Run::model_list,
      &Run::dismissed_prompt,
      &Run::pending_switch,
      &Run::completed_switch,
      &Run::mode_default,
      &Run::stored_mode,
      &Run::sounds_switch_check,
      &Run::sound_style,
      &Run::refused_switch,
      &Run::model_snapshot,
      &Run::vocabulary_place,
      &Run::accepted_setting,
      &Run::refused_setting,
      &Run::diagnostics_report,
      &Run::refresh_accelerator,
      &Run::setup_reopens_wizard,
      &Run::no_model_diagnostics,
  };
  for (const Check check : checks)
    if (const std::optional<int> failed = (run.*check)())
      return *failed;

  cancel_model_tab_work(*run.state);
  gtk_window_close(GTK_WINDOW(run.window.get()));
  return 0;
}

} // namespace vesk
