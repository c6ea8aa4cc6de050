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
namespace {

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

Task<void> run_setup_from_main_window(std::weak_ptr<BackendUi> ui, WeakRef<GtkWindow> window,
                                      std::shared_ptr<BackendPort> backend,
                                      std::shared_ptr<SystemConfiguratorPort> configurator,
                                      std::shared_ptr<DesktopComponents> components,
                                      std::optional<std::vector<std::string>> languages,
                                      ShortcutDesktop desktop,
                                      std::function<std::shared_ptr<SettingsStore>()> open_settings,
                                      std::shared_ptr<OperationTracker> operations,
                                      ReenableAction reenable) {
  if (!components)
    components = current_platform()->components();
  SetupAssessment assessment = co_await inspect_setup(backend, configurator, components);
  Ref<GtkWindow> parent = window.get();
  if (!parent)
    co_return;
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_with_ports(
      gtk_window_get_application(parent), std::move(assessment), std::move(backend),
      std::move(configurator), std::move(components), open_settings ? open_settings() : nullptr,
      std::move(languages), parent, std::move(operations), std::move(desktop));
  // The wizard window's going refreshes the Model tab, and dropping the
  // handler (with the window) enables the action.
  connect_weak(wizard->onboarding_window(), "destroy", std::move(ui),
               [reenable = std::move(reenable)](BackendUi& state, GtkWidget*) {
                 state.request_backend_refresh();
               });
}

} // namespace

void BackendUi::run_setup_action(GSimpleAction* action, GtkWindow* window) {
  if (operations->running_kind()) {
    show_toast(_("Wait for the current change to finish."));
    return;
  }
  if (!controller->backend() || !window || !ADW_IS_APPLICATION(gtk_window_get_application(window)))
    return;
  g_simple_action_set_enabled(action, FALSE);
  tasks_.spawn(run_setup_from_main_window(weak(), WeakRef<GtkWindow>(window), controller->backend(),
                                          configurator, components, user_languages_, wizard_desktop,
                                          open_wizard_settings, operations,
                                          ReenableAction(retain(action))));
}

} // namespace vesk
