// Opening the set-up wizard at start-up, over adapters of its own.
#include "app/setup_wizard_entry.hpp"

#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/client_settings.hpp"
#include "adapters/system_configurator.hpp"
#include "app/application.hpp"
#include "platform/platform.hpp"
#include "setup/setup_wizard.hpp"

namespace vesk {

void open_setup_wizard(GtkApplication* application, SetupAssessment assessment) {
  auto runner = std::make_shared<SubprocessCommandRunner>();
  auto drupd = std::make_shared<DrupdClient>(std::string(drupd_socket_path));
  SetupWizardOptions options;
  options.application = application;
  options.assessment = std::move(assessment);
  options.ports.backend = std::make_shared<DrupBackend>(runner, drupd);
  options.ports.configurator = new_system_configurator(runner);
  options.ports.components = current_platform()->components();
  options.ports.settings =
      open_shared_settings_store(application_settings_environment(G_APPLICATION(application)));
  options.languages = user_language_lookup();
  // The window owns the wizard until it closes.
  std::shared_ptr<SetupWizard> wizard = build_setup_wizard(std::move(options));
}

} // namespace vesk
