// The set-up action of the main window: the set-up is assessed over the
// window's own adapters, then the wizard opens over the window. The action
// stays disabled while the wizard is open; the wizard's going enables it
// again and re-reads the machine, since the wizard may have changed it.
#include "model_views/backend_ui.hpp"
#include "platform/platform.hpp"
#include "platform-core/signal_connect.hpp"
#include "setup/setup_assessment.hpp"
#include "setup/setup_wizard.hpp"

#include <adwaita.h>
#include <glib/gi18n-lib.h>

namespace vesk {
// The set-up action's task.
struct BackendUi::SetupTasks {
  // Enables the action when the frame that holds it goes, however it ends:
  // a task destroyed with its scope must not leave win.setup disabled.
  class ReenableAction {
  public:
    explicit ReenableAction(Ref<GSimpleAction> action) : action_(std::move(action)) {}
    ReenableAction(ReenableAction&& other) noexcept = default;
    ReenableAction& operator=(ReenableAction&&) = delete;
    ~ReenableAction() {
      if (action_)
        g_simple_action_set_enabled(action_, TRUE);
    }

  private:
    Ref<GSimpleAction> action_;
  };

  // What the wizard is opened over: the window and its adapters, and the
  // action to enable again once the wizard is gone.
  struct MainWindowSetup {
    std::weak_ptr<BackendUi> ui;
    WeakRef<GtkWindow> window;
    std::shared_ptr<BackendPort> backend;
    std::shared_ptr<SystemConfiguratorPort> configurator;
    // None: this thread's platform's.
    std::shared_ptr<DesktopComponents> components;
    // The user's languages when they are known; the real ones are looked up
    // otherwise.
    std::optional<std::vector<std::string>> languages;
    ShortcutDesktop desktop;
    std::function<std::shared_ptr<SettingsStore>()> open_settings;
    std::shared_ptr<OperationTracker> operations;
    TaskScope* lasting_tasks; // borrowed from the views' options; may be none
    ReenableAction reenable;
  };
  // Assesses the set-up over the window's adapters, then, while the window
  // is there, opens the wizard over it, modal and transient; the wizard's
  // going refreshes the views and enables the action.
  static Task<void> run_setup_from_main_window(MainWindowSetup setup);
};

Task<void> BackendUi::SetupTasks::run_setup_from_main_window(MainWindowSetup setup) {
  if (!setup.components)
    setup.components = current_platform()->components();
  SetupAssessment assessment =
      co_await inspect_setup(setup.backend, setup.configurator, setup.components);
  Ref<GtkWindow> parent = setup.window.get();
  if (!parent)
    co_return;
  SetupWizardOptions options;
  options.application = gtk_window_get_application(parent);
  options.assessment = std::move(assessment);
  options.ports = {std::move(setup.backend), std::move(setup.configurator),
                   std::move(setup.components),
                   setup.open_settings ? setup.open_settings() : nullptr};
  options.operations = std::move(setup.operations);
  options.lasting_tasks = setup.lasting_tasks;
  options.languages =
      setup.languages ? fixed_language_lookup(std::move(*setup.languages)) : user_language_lookup();
  options.parent = parent;
  options.shortcuts = std::move(setup.desktop.shortcuts);
  options.daemon_watch = setup.desktop.daemon_watch;
  std::shared_ptr<SetupWizard> wizard = build_setup_wizard(std::move(options));
  // The wizard window's going refreshes the Model tab, and dropping the
  // handler (with the window) enables the action.
  connect_weak(wizard->onboarding_window(), "destroy", std::move(setup.ui),
               [reenable = std::move(setup.reenable)](BackendUi& state, GtkWidget*) {
                 state.request_backend_refresh();
               });
}

void BackendUi::run_setup_action(GSimpleAction* action, GtkWindow* window) {
  if (operations->running_kind()) {
    show_toast(_("Wait for the current change to finish."));
    return;
  }
  if (!controller->backend() || !window || !ADW_IS_APPLICATION(gtk_window_get_application(window)))
    return;
  g_simple_action_set_enabled(action, FALSE);
  SetupTasks::MainWindowSetup setup{weak(),
                                    WeakRef<GtkWindow>(window),
                                    controller->backend(),
                                    configurator,
                                    components,
                                    user_languages_,
                                    wizard_desktop,
                                    open_wizard_settings,
                                    operations,
                                    lasting_tasks_,
                                    SetupTasks::ReenableAction(retain(action))};
  tasks_.spawn(SetupTasks::run_setup_from_main_window(std::move(setup)));
}

} // namespace vesk
