// The set-up action of the main window.
//
// The wizard does not open from here yet: the action assesses the set-up
// (which logs what it found) and is enabled again as soon as the assessment
// has answered.
#include "model_views/setup_action.hpp"

#include "platform/platform.hpp"
#include "setup/setup_assessment.hpp"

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

Task<void> run_setup_from_main_window(std::shared_ptr<BackendPort> backend,
                                      std::shared_ptr<SystemConfiguratorPort> configurator,
                                      std::shared_ptr<DesktopComponents> components,
                                      ReenableAction reenable) {
  [[maybe_unused]] ReenableAction held = std::move(reenable);
  if (!components)
    components = current_platform()->components();
  [[maybe_unused]] SetupAssessment assessment =
      co_await inspect_setup(std::move(backend), std::move(configurator), std::move(components));
}

} // namespace

void open_setup_from_main_window(BackendUi& ui, GSimpleAction* action, GtkWindow* window) {
  if (ui.operation_gate.current_operation_kind()) {
    show_toast(ui, _("Wait for the current change to finish."));
    return;
  }
  if (!ui.controller->backend() || !window ||
      !ADW_IS_APPLICATION(gtk_window_get_application(window)))
    return;
  g_simple_action_set_enabled(action, FALSE);
  ui.tasks.spawn(run_setup_from_main_window(ui.controller->backend(), ui.configurator,
                                            ui.components, ReenableAction(retain(action))));
}

} // namespace vesk
