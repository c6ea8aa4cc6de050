// Opens a set-up wizard over scripted ports with the user's real languages
// and prints the offer line it logs, in a process of its own as the program
// does it. Prints nothing when no offer came within 20 s.
//
//   setup-offer-helper [MS]   MS: the lookup's time-outs on the bus (each
//                             1000 ms when not given)
#include "scripted_backend_port.hpp"
#include "scripted_components.hpp"
#include "scripted_configurator.hpp"
#include "setup/setup_wizard.hpp"
#include "test_support.hpp"
#include "ui/ui_helpers.hpp"

#include <adwaita.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool offered = false;

GLogWriterOutput print_offer(GLogLevelFlags, const GLogField* fields, gsize count, gpointer) {
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      const char* text = static_cast<const char*>(fields[i].value);
      if (g_str_has_prefix(text, "onboarding offer: ")) {
        std::printf("%s\n", text);
        offered = true;
      }
    }
  return G_LOG_WRITER_HANDLED;
}

} // namespace

int main(int argc, char** argv) {
  g_log_set_writer_func(print_offer, nullptr, nullptr);
  gtk_init();
  adw_init();
  vesk::ensure_ui_resources();
  vesk::SetupWizardOptions options;
  options.ports = {std::make_shared<vesk::test::ScriptedBackendPort>(),
                   std::make_shared<vesk::test::ScriptedConfigurator>(),
                   std::make_shared<vesk::test::ScriptedComponents>(
                       std::vector<vesk::test::ScriptedComponents::Entry>{}),
                   nullptr};
  vesk::AccountLookupTimeouts timeouts;
  if (argc > 1)
    timeouts.connect = timeouts.call = std::chrono::milliseconds(std::atoi(argv[1]));
  options.languages = vesk::user_language_lookup(timeouts);
  options.shortcuts = std::shared_ptr<vesk::DesktopShortcuts>();
  options.has_nvidia_gpu = false;
  std::shared_ptr<vesk::SetupWizard> wizard = vesk::build_setup_wizard(std::move(options));
  vesk::test::iterate_until([] { return offered; });
  gtk_window_destroy(GTK_WINDOW(wizard->onboarding_window()));
  return 0;
}
