// The backends probe's run: the user's kept settings, the run's end, and
// its lookups and waits over the main window and the probe machine.
#include "probes/backends_probe.hpp"

#include "adapters/client_settings.hpp"
#include "platform-core/debug_format.hpp"
#include "platform-core/text.hpp"
#include "probes/probe_report.hpp"
#include "settings/dictation_schema.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/general_rows.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <chrono>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// The keys of the user's settings the run writes, or could through the
// wizard it opens.
constexpr const char* kept_keys[] = {dictation_schema::streaming_mode, dictation_schema::sounds,
                                     dictation_schema::language};

} // namespace

std::optional<BackendsRun::KeptSettings> BackendsRun::KeptSettings::read() {
  auto store = open_settings_store(process_environment());
  if (!store)
    return std::nullopt;
  KeptSettings kept;
  // The outer result tells whether the key could be read, the inner one whether the user had set
  // it. A key at its default is thus recorded with an empty value, and a key that could not be
  // read is not recorded, so the destructor leaves it alone.
  for (const char* key : kept_keys)
    if (auto value = (*store)->read_stored_user_value(key))
      kept.values_.emplace_back(key, std::move(*value));
  return kept;
}

// Moving the settings out of read() leaves emptied objects behind whose destructors also run;
// their list is empty, so they return before opening the store.
BackendsRun::KeptSettings::~KeptSettings() {
  if (values_.empty())
    return;
  auto store = open_settings_store(process_environment());
  // A store that does not open is turned into a failed put for each key, so every recorded setting
  // gets its own message, and one failure does not stop the next key.
  for (const auto& [key, value] : values_) {
    auto put = store ? (*store)->put_back_user_value(key, value)
                     : vesk::expected<void, SettingsStoreError>(vesk::unexpected(store.error()));
    if (!put)
      fail_put_back(probe_sentence("backends", std::string("could not put back the setting ") +
                                                   key + ": " + put.error().message()));
  }
}

std::string BackendsRun::quote_text(std::string_view text) {
  return quote_literal(text);
}

std::string BackendsRun::quoted_list(const std::vector<std::string>& items) {
  return debug_repr(items);
}

// Runs after a passed and a failed check alike. The body settles pending writes and takes down the
// window; the members go after it, and `kept`, declared first, is destroyed last and writes the
// user's values back.
BackendsRun::~BackendsRun() {
  inspections.cancel_all();
  // A write the persistence worker has not answered yet would land after
  // the kept values are back.
  if (model)
    iterate_until(
        [&] {
          // A key the model does not know counts as settled. The wait's result is not used: after
          // five seconds the teardown goes on even if a write is still pending.
          for (const char* key : kept_keys)
            if (std::optional<SettingRow> row = model->find_setting(key); row && row->pending)
              return false;
          return true;
        },
        5s);
  state.reset();
  // GTK keeps its own reference to a toplevel window, so dropping the run's reference would not be
  // enough to take it down.
  if (window)
    gtk_window_destroy(GTK_WINDOW(window.get()));
}

Ref<GtkWidget> BackendsRun::model_group() const {
  const std::string title = _("Model");
  return retain(find_widget(GTK_WIDGET(general_page.get()), [&](GtkWidget* w) {
    const char* group_title = ADW_IS_PREFERENCES_GROUP(w)
                                  ? adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(w))
                                  : nullptr;
    return group_title && title == group_title;
  }));
}

std::vector<WidgetPair> BackendsRun::radio_rows() const {
  std::vector<WidgetPair> pairs;
  Ref<GtkWidget> group = model_group();
  if (!group)
    return pairs;
  for (const Ref<GtkWidget>& row :
       retain_all(find_widgets(group, [](GtkWidget* w) { return ADW_IS_ACTION_ROW(w); }))) {
    Ref<GtkWidget> check =
        retain(find_widget(row, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); }));
    // An action row counts only when its check button has the radio role, so rows with a plain
    // check box or none stay out of the lookups built on this one.
    if (check && gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(check.get())) ==
                     GTK_ACCESSIBLE_ROLE_RADIO)
      pairs.emplace_back(row, check);
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> BackendsRun::row_list() const {
  WidgetList rows;
  for (const WidgetPair& pair : radio_rows())
    rows.push_back(pair.first);
  return collect_action_row_pairs(rows);
}

std::vector<std::string> BackendsRun::chosen() const {
  return collect_checked_row_titles(radio_rows());
}

std::vector<std::string> BackendsRun::spinner_rows() const {
  WidgetList rows;
  for (const WidgetPair& pair : radio_rows())
    rows.push_back(pair.first);
  return collect_busy_row_titles(rows);
}

// Also true when the group has no radio rows, so a true result alone does not show that the rows
// exist.
bool BackendsRun::rows_insensitive() const {
  for (const WidgetPair& pair : radio_rows())
    if (is_sensitive(pair.first))
      return false;
  return true;
}

WidgetList BackendsRun::general_widgets() const {
  return retain_all(find_widgets(GTK_WIDGET(general_page.get()), [](GtkWidget*) { return true; }));
}

Ref<GtkWidget> BackendsRun::mode_row() const {
  return retain(find_widget(GTK_WIDGET(general_page.get()), [](GtkWidget* w) {
    return ADW_IS_COMBO_ROW(w) &&
           std::string_view(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w))) ==
               "When to transcribe";
  }));
}

std::string BackendsRun::mode_text() const {
  Ref<GtkWidget> row = mode_row();
  if (!row)
    return {};
  // With nothing selected the item is null and the type check below gives false, so the text is
  // empty, as it is when the row is missing.
  GObject* item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(row.get())));
  return GTK_IS_STRING_OBJECT(item) ? gtk_string_object_get_string(GTK_STRING_OBJECT(item))
                                    : std::string();
}

Ref<GtkWidget> BackendsRun::sounds_switch() const {
  return probe_find_sounds_switch_row(general_widgets());
}

Ref<GtkWidget> BackendsRun::sound_style_row() const {
  return probe_find_sound_style_row(general_widgets());
}

Ref<GtkWidget> BackendsRun::preview_button() const {
  Ref<GtkWidget> row = sound_style_row();
  if (!row)
    return nullptr;
  const std::string preview = _("Preview");
  return retain(find_widget(row, [&](GtkWidget* w) {
    const char* tooltip = GTK_IS_BUTTON(w) ? gtk_widget_get_tooltip_text(w) : nullptr;
    return tooltip && preview == tooltip;
  }));
}

WidgetList BackendsRun::toasts() const {
  return retain_all(find_widgets(GTK_WIDGET(overlay), is_toast_widget));
}

// Gives the visible label texts toast by toast in one flat list. A toast with a heading and a
// button labelled Details yields two items, which is the form refused_setting() compares with.
std::vector<std::string> BackendsRun::toast_texts() const {
  std::vector<std::string> texts;
  for (const Ref<GtkWidget>& toast : toasts())
    for (const std::string& text : collect_label_texts(retain_all(find_widgets(
             toast, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); }))))
      texts.push_back(text);
  return texts;
}

WidgetList BackendsRun::toast_close_buttons() const {
  WidgetList buttons;
  for (const Ref<GtkWidget>& toast : toasts())
    for (const Ref<GtkWidget>& button : retain_all(find_widgets(toast, [](GtkWidget* w) {
           const char* icon = GTK_IS_BUTTON(w) ? gtk_button_get_icon_name(GTK_BUTTON(w)) : nullptr;
           return icon && std::string_view(icon) == "window-close-symbolic";
         })))
      buttons.push_back(button);
  return buttons;
}

bool BackendsRun::shows_dialog() const {
  return static_cast<bool>(window_visible_dialog(GTK_WINDOW(window.get())));
}

bool BackendsRun::gate_idle() const {
  return !state->operations->running_kind();
}

// Looks for the dialog before it asks the predicate, so one shown on the very pass that ends the
// wait is noted too. `asked` is set but not cleared here, so it keeps the news of an earlier wait
// until something else clears it. The returned function holds `this` and must not outlive the run.
std::function<bool()> BackendsRun::watch_for_dialog(std::function<bool()> predicate) {
  return [this, predicate = std::move(predicate)] {
    if (shows_dialog())
      asked = true;
    return predicate();
  };
}

// Quiet means a span of 300 ms with no new backend read and no refresh under way at its end. With
// 4 reads before the span and 5 after it the loop goes round again, and it returns 5 once a whole
// span leaves the count alone. The predicate that is never true only keeps the main loop turning,
// so that follow-up reads can start.
std::uint64_t BackendsRun::wait_for_backend_quiet() {
  for (;;) {
    iterate_until([&] { return !state->controller->refreshing(); }, 20s);
    const std::uint64_t reads = machine->backend_reads;
    iterate_until([] { return false; }, 300ms);
    if (machine->backend_reads == reads && !state->controller->refreshing())
      return reads;
  }
}

bool BackendsRun::has_journal_entry(const std::vector<std::string>& entry) const {
  for (const std::vector<std::string>& line : machine->journal_entries())
    if (line == entry)
      return true;
  return false;
}

std::string BackendsRun::journal_text() const {
  return debug_repr(machine->journal_entries());
}

std::optional<SettingValue> BackendsRun::read_stored_streaming_mode() const {
  auto store = open_settings_store(process_environment());
  if (!store)
    return std::nullopt;
  // Asks first whether the user has a value, so a mode left at its default gives nothing;
  // read_stored_sounds() makes no such distinction.
  auto user = (*store)->setting_has_user_value(dictation_schema::streaming_mode);
  if (!user || !*user)
    return std::nullopt;
  auto value = (*store)->get_setting(dictation_schema::streaming_mode);
  return value ? std::optional<SettingValue>(*value) : std::nullopt;
}

std::optional<SettingValue> BackendsRun::read_stored_sounds() const {
  auto store = open_settings_store(process_environment());
  if (!store)
    return std::nullopt;
  auto value = (*store)->get_setting(dictation_schema::sounds);
  return value ? std::optional<SettingValue>(*value) : std::nullopt;
}

Ref<GtkWidget> BackendsRun::diagnostics_page() const {
  return retain(GTK_WIDGET(navigation_view_get_visible_page(diagnostics_nav)));
}

std::string BackendsRun::report_text() const {
  Ref<GtkWidget> page = diagnostics_page();
  // Another page, such as the placeholder, may be the visible one; it has no report view to read,
  // so the text is then empty.
  if (!page || !VESK_IS_DIAGNOSTICS_PAGE(page.get()))
    return {};
  GtkTextBuffer* buffer =
      gtk_text_view_get_buffer(diagnostics_page_get_report_view(VESK_DIAGNOSTICS_PAGE(page.get())));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  return GCharPtr(gtk_text_buffer_get_text(buffer, &start, &end, FALSE)).str();
}

void BackendsRun::show_tab(const char* name) {
  adw_view_stack_set_visible_child_name(view_stack, name);
}

void BackendsRun::activate_refresh() {
  gtk_widget_activate_action(GTK_WIDGET(window.get()), "win.refresh", nullptr);
}

Ref<GtkWidget> BackendsRun::model_page() const {
  return retain(GTK_WIDGET(navigation_view_get_visible_page(backend_nav)));
}

Ref<GtkWidget> BackendsRun::idle_entry() const {
  Ref<GtkWidget> page = model_page();
  if (!page)
    return nullptr;
  Ref<GtkWidget> row = retain(find_widget(page, [](GtkWidget* w) {
    return g_strcmp0(gtk_widget_get_name(w), "vesk-setting-sleep-idle-seconds") == 0;
  }));
  // The name alone is not enough: callers cast the result to an editable, so a widget of another
  // type under this name counts as no entry.
  return row && ADW_IS_ENTRY_ROW(row.get()) ? row : nullptr;
}

std::optional<std::string> BackendsRun::idle_text() const {
  Ref<GtkWidget> entry = idle_entry();
  if (!entry)
    return std::nullopt;
  return std::string(gtk_editable_get_text(GTK_EDITABLE(entry.get())));
}

bool BackendsRun::has_vocabulary_link(GtkWidget* root) {
  return root && find_widget(root, [](GtkWidget* w) {
           return g_strcmp0(gtk_widget_get_name(w), "vocabulary-link") == 0;
         });
}

bool BackendsRun::journal_has_word(const std::string& word) const {
  for (const std::vector<std::string>& entry : machine->journal_entries())
    for (const std::string& part : entry)
      if (part == word)
        return true;
  return false;
}

bool BackendsRun::enter_idle(const char* text) {
  Ref<GtkWidget> entry = idle_entry();
  if (!entry)
    return false;
  // Setting the text does not confirm it; the entry row's apply signal does. True means only that
  // the signal was sent, so callers wait for the outcome themselves.
  gtk_editable_set_text(GTK_EDITABLE(entry.get()), text);
  g_signal_emit_by_name(entry.get(), "apply");
  return true;
}

bool BackendsRun::activate_row(const std::optional<WidgetPair>& row) {
  if (!row)
    return false;
  adw_action_row_activate(ADW_ACTION_ROW(row->first.get()));
  return true;
}

} // namespace vesk
