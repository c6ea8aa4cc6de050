// The backends probe: the real main window with its General tab over the
// user's settings store and its Model and Diagnostics tabs over the probe
// machine, driven through model discovery, the General tab's order, the
// model group's switches, the transcription mode, the sounds, a refused
// switch's report, the Model tab's page of the active model with a setting
// applied and one refused, the diagnostics report, the refresh accelerator,
// the set-up wizard over a held operation, and the Diagnostics tab of a
// machine without a model. The settings keys it writes are put back as it
// found them when it ends, passed or failed; the shortcut row and the wizard
// never see the session's shortcuts or desktop components. Here the run is
// built and its checks run in the probe's order; the run's lookups and
// waits are in backends_probe_checks.cpp, the checks in the
// backends_*_scenarios.cpp files, one per tab.
#include "probes/probe_modes.hpp"

#include "adapters/client_settings.hpp"
#include "adapters/drup_backend.hpp"
#include "probes/backends_probe.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_report.hpp"
#include "ui/general_rows.hpp"
#include "ui/status_page.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <memory>

namespace vesk {
namespace {

constexpr const char* backends_probe_name = "backends";

} // namespace

int run_backends_probe() {
  ensure_ui_resources();
  if (!gtk_init_check())
    return fail_probe(probe_gtk_failure(backends_probe_name, probe_display_error()));
  adw_init();

  BackendsRun run;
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
  run.kept = BackendsRun::KeptSettings::read();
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
  // The application's scope, as the program's windows have it.
  options.lasting_tasks = &object_tasks(run.application.get());
  options.wizard_desktop = probe_shortcut_desktop();
  options.open_wizard_settings = [] { return open_shared_settings_store(process_environment()); };
  BackendUiParts parts;
  parts.backend = run.backend;
  parts.configurator = run.machine;
  parts.view_stack = retain(run.view_stack);
  parts.model_navigation = retain(run.backend_nav);
  parts.diagnostics_navigation = retain(run.diagnostics_nav);
  parts.diagnostics_placeholder = placeholder;
  parts.toasts = retain(run.overlay);
  parts.general_page = general_model_group_of(run.general_page.get());
  parts.language_group = run.language_group;
  parts.settings_model = run.model;
  parts.components = new_probe_desktop_components(
      DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active));
  parts.options = std::move(options);
  run.state = BackendUi::create(std::move(parts));
  main_window_set_controller(run.window, run.state);

  using Check = std::optional<int> (BackendsRun::*)();
  const Check checks[] = {
      &BackendsRun::discovery,
      &BackendsRun::general_order,
      &BackendsRun::model_list,
      &BackendsRun::dismissed_prompt,
      &BackendsRun::pending_switch,
      &BackendsRun::completed_switch,
      &BackendsRun::mode_default,
      &BackendsRun::stored_mode,
      &BackendsRun::sounds_switch_check,
      &BackendsRun::sound_style,
      &BackendsRun::refused_switch,
      &BackendsRun::model_snapshot,
      &BackendsRun::vocabulary_place,
      &BackendsRun::accepted_setting,
      &BackendsRun::refused_setting,
      &BackendsRun::diagnostics_report,
      &BackendsRun::refresh_accelerator,
      &BackendsRun::setup_reopens_wizard,
      &BackendsRun::no_model_diagnostics,
  };
  for (const Check check : checks)
    if (const std::optional<int> failed = (run.*check)())
      return *failed;

  run.state->cancel_pending_work();
  gtk_window_close(GTK_WINDOW(run.window.get()));
  return 0;
}

} // namespace vesk
