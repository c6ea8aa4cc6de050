// The typing probe: a text row keeps the focus and stays usable while its
// write is in flight.
#include "probes/probe_modes.hpp"

#include "adapters/client_settings.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "probes/rows_window.hpp"
#include "settings/dictation_schema.hpp"

#include <chrono>
#include <optional>

namespace vesk {
namespace {

bool focus_within(GtkWindow* window, GtkWidget* row) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  return focus && (focus == row || gtk_widget_is_ancestor(focus, row));
}

// Whether the model shows `text` for "language" with no write in flight.
bool language_settled(const SettingsModel& model, const std::string& text) {
  std::optional<SettingRow> row = model.find_setting(dictation_schema::language);
  return row && row->shown == SettingValue::text(text) && !row->pending;
}

void wait_for_language_setting(const SettingsModel& model, const std::string& text) {
  iterate_until([&] { return language_settled(model, text); });
}

// Puts the row's former text back, and waits for it to be stored, on every
// return once the probe has typed; then puts back the key as it was stored
// before, so that a key that had no value of the user's has none again.
class RestoreLanguage {
public:
  RestoreLanguage(GtkWidget* row, const SettingsModel& model, std::string text,
                  std::optional<std::optional<Ref<GVariant>>> stored)
      : row_(row), model_(model), text_(std::move(text)), stored_(std::move(stored)) {}
  RestoreLanguage(const RestoreLanguage&) = delete;
  RestoreLanguage& operator=(const RestoreLanguage&) = delete;
  ~RestoreLanguage() {
    gtk_editable_set_text(GTK_EDITABLE(row_), text_.c_str());
    wait_for_language_setting(model_, text_);
    if (!stored_)
      return;
    auto store = open_settings_store(process_environment());
    auto put = store ? (*store)->put_back_user_value(dictation_schema::language, *stored_)
                     : vesk::expected<void, SettingsStoreError>(vesk::unexpected(store.error()));
    if (!put)
      fail_put_back(probe_sentence("typing", std::string("could not put back the setting ") +
                                                 dictation_schema::language + ": " +
                                                 put.error().message()));
  }

private:
  GtkWidget* row_;
  const SettingsModel& model_;
  std::string text_;
  std::optional<std::optional<Ref<GVariant>>> stored_;
};

// The key's own value as the store holds it before the probe types (none
// inside: the schema default); none at all when it cannot be read, and then
// only the row's text is put back.
std::optional<std::optional<Ref<GVariant>>> read_stored_language() {
  auto store = open_settings_store(process_environment());
  if (!store)
    return std::nullopt;
  auto stored = (*store)->read_stored_user_value(dictation_schema::language);
  if (!stored)
    return std::nullopt;
  return std::move(*stored);
}

} // namespace

int run_typing_probe() {
  // The page's shortcut row is built too, though not shown: on a desktop
  // of its own, or it would repair an older daemon's binding on the user's.
  auto rows = prepare_rows_window(RowsWindowSentences::of_probe("typing"),
                                  RowsLayout::LanguageGroup, probe_shortcut_desktop());
  if (!rows)
    return rows.error();
  Ref<GtkWidget> row = retain(find_widget(GTK_WIDGET(rows->overlay.get()),
                                          [](GtkWidget* w) { return ADW_IS_ENTRY_ROW(w); }));
  if (!row)
    return fail_probe(probe_sentence("typing", "found no text row"));

  gtk_widget_grab_focus(row);
  settle_within(probe_pump_limit);
  if (!focus_within(rows->window, row))
    return fail_probe("typing probe could not focus the text row");

  RestoreLanguage restore(row, *rows->model, gtk_editable_get_text(GTK_EDITABLE(row.get())),
                          read_stored_language());
  gtk_editable_set_text(GTK_EDITABLE(row.get()), "xx");
  if (!iterate_until([&] { return language_settled(*rows->model, "xx"); }))
    return fail_probe("the text row's write never completed");
  settle_within(probe_pump_limit);
  if (!focus_within(rows->window, row))
    return fail_probe("focus left the text row while its write was in flight");
  if (!gtk_widget_is_sensitive(row))
    return fail_probe("the text row was desensitized while its write was in flight");
  write_probe_line("typing-focus", "retained");
  return 0;
}

} // namespace vesk
