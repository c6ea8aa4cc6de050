// Opening the set-up wizard at start-up, over adapters of its own.
#include "app/setup_wizard_entry.hpp"

#include "adapters/client_settings.hpp"
#include "app/application.hpp"
#include "setup/setup_wizard.hpp"

namespace vesk {

void open_setup_wizard(GtkApplication* application, SetupAssessment assessment) {
  StartupAdapters adapters = window_adapters(G_APPLICATION(application));
  SetupWizardOptions options;
  options.application = application;
  options.assessment = std::move(assessment);
  options.ports.backend = std::move(adapters.backend);
  options.ports.configurator = std::move(adapters.configurator);
  options.ports.components = std::move(adapters.components);
  options.ports.settings =
      open_shared_settings_store(application_settings_environment(G_APPLICATION(application)));
  // Its set-up run holds the gate every main window of the application
  // shares, one opened meanwhile included.
  options.operations = application_operations(G_APPLICATION(application));
  options.lasting_tasks = &object_tasks(application);
  options.languages = user_language_lookup();
  // The window owns the wizard until it closes.
  std::shared_ptr<SetupWizard> wizard = build_setup_wizard(std::move(options));
}

} // namespace vesk
