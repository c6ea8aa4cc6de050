// The probes' rows window.
#include "probes/rows_window.hpp"

#include "adapters/client_settings.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "ui/general_rows.hpp"
#include "ui/ui_helpers.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk {
// Opens the settings rows in a bare window, step by step, and gives back either everything that
// keeps them working or the exit status of the first step that failed. The sentences made here
// pass "{}" as their own error text, so the placeholder survives until prepare_rows_window fills
// in the real error. The caller owns the result, and letting go of it closes the window.
RowsWindowSentences RowsWindowSentences::of_probe(std::string_view probe) {
  return {probe_gtk_failure(probe, "{}"), probe_store_failure(probe, "{}"),
          probe_rows_missing(probe)};
}

RowsWindow::~RowsWindow() {
  // A preparation that ends before the window is made, as when no rows load, destroys a RowsWindow
  // whose window is still null.
  if (window)
    gtk_window_destroy(window);
}

vesk::expected<RowsWindow, int> prepare_rows_window(const RowsWindowSentences& sentences,
                                                    RowsLayout layout,
                                                    const ShortcutDesktop& desktop,
                                                    const RowsWindowStep& after_toolkit) {
  ensure_ui_resources();
  if (!gtk_init_check())
    return vesk::unexpected(
        fail_probe(replace_placeholder(sentences.gtk_failure, "{}", probe_display_error())));
  adw_init();
  if (after_toolkit)
    if (const int status = after_toolkit(); status != 0)
      return vesk::unexpected(status);

  auto store = open_settings_store(process_environment());
  if (!store)
    return vesk::unexpected(
        fail_probe(replace_placeholder(sentences.store_failure, "{}", store.error().message())));
  RowsWindow rows;
  std::shared_ptr<SettingsStore> shared = std::move(*store);
  rows.model = SettingsModel::load_settings_model(std::move(shared));
  // The worker is given a factory, not the store the model was loaded from.
  rows.worker = SettingsPersistenceWorker::start_settings_persistence_worker(
      settings_store_factory(process_environment()));
  rows.overlay = sink(VESK_TOAST_OVERLAY(vesk_toast_overlay_new()));
  const SettingsState state = rows.model->settings_state_copy();
  if (state.kind != SettingsState::Kind::Loaded || state.rows.empty())
    return vesk::unexpected(fail_probe(sentences.no_rows));

  // Made and held before the rows are built, since build_setting_rows takes it as an argument.
  rows.language_group = sink(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
  rows.page = sink(build_setting_rows(rows.model, rows.worker, state.rows, rows.overlay,
                                      rows.language_group, nullptr, desktop));
  switch (layout) {
  case RowsLayout::LanguageGroup:
    vesk_toast_overlay_set_child(rows.overlay, GTK_WIDGET(rows.language_group.get()));
    break;
  case RowsLayout::NavigationView:
    rows.navigation_view = sink(navigation_view_new());
    navigation_view_add(VESK_NAVIGATION_VIEW(rows.navigation_view.get()),
                        VESK_NAVIGATION_PAGE(rows.page.get()));
    vesk_toast_overlay_set_child(rows.overlay, rows.navigation_view);
    break;
  case RowsLayout::Page:
    vesk_toast_overlay_set_child(rows.overlay, GTK_WIDGET(rows.page.get()));
    break;
  }
  // GTK itself owns a new toplevel, so this takes a further reference where the child widgets had
  // a floating one to sink; gtk_window_destroy in the destructor drops GTK's.
  rows.window = retain(GTK_WINDOW(adw_window_new()));
  adw_window_set_content(ADW_WINDOW(rows.window.get()), GTK_WIDGET(rows.overlay.get()));
  gtk_window_present(rows.window);
  // With the Page layout the caller gets the window before the loop has settled and has to wait
  // for the state it needs.
  if (layout != RowsLayout::Page)
    settle_within(probe_pump_limit);
  return rows;
}

} // namespace vesk
