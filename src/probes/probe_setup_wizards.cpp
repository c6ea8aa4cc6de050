// The self-checks' set-up wizards: the one builder's options filled from a
// probe's ports and a fixed or gated language answer.
#include "probes/probe_setup_wizards.hpp"

#include <utility>

namespace vesk {
namespace {

// Builds set-up wizards from a probe's ports, all through one helper that fills the options and
// hands them to build_setup_wizard. The three public openers differ only in the language lookup
// they pass: two give a fixed one-entry list, the third a lookup whose answer waits for a gate.
// That third one returns the gate beside the wizard, so the probe decides when the languages
// arrive.
std::shared_ptr<SetupWizard> open_probe_wizard(GtkApplication* application,
                                               SetupAssessment assessment, SetupWizardPorts ports,
                                               GtkWindow* parent, LanguageLookup languages,
                                               ShortcutDesktop desktop, SetupWizardDelays delays,
                                               std::shared_ptr<Timer> timer) {
  SetupWizardOptions options;
  // A null application is passed on as it is, but lasting_tasks then keeps its default, since
  // there is no object to take a task scope from.
  options.application = application;
  // The application's scope, as the program's wizards have it.
  if (application)
    options.lasting_tasks = &object_tasks(application);
  options.assessment = std::move(assessment);
  options.ports = std::move(ports);
  options.languages = std::move(languages);
  options.parent = parent;
  options.shortcuts = std::move(desktop.shortcuts);
  options.daemon_watch = desktop.daemon_watch;
  options.delays = delays;
  // A null timer must not overwrite the options' own default, which is what leaves the waits to
  // the main loop.
  if (timer)
    options.timer = std::move(timer);
  return build_setup_wizard(std::move(options));
}

} // namespace

std::shared_ptr<SetupWizard>
open_setup_wizard_on_probe_machine(GtkApplication* application, SetupAssessment assessment,
                                   SetupWizardPorts ports, GtkWindow* parent,
                                   ShortcutDesktop desktop, SetupWizardDelays delays,
                                   std::shared_ptr<Timer> timer) {
  // The lookup is built anew for each wizard, so two wizards opened by one probe share no language
  // state through this function.
  return open_probe_wizard(application, std::move(assessment), std::move(ports), parent,
                           fixed_language_lookup({"en_US"}), std::move(desktop), delays,
                           std::move(timer));
}

std::shared_ptr<SetupWizard>
open_setup_wizard_with_bengali_locale(GtkApplication* application, SetupAssessment assessment,
                                      SetupWizardPorts ports, GtkWindow* parent,
                                      ShortcutDesktop desktop, SetupWizardDelays delays,
                                      std::shared_ptr<Timer> timer) {
  return open_probe_wizard(application, std::move(assessment), std::move(ports), parent,
                           fixed_language_lookup({"bn_IN"}), std::move(desktop), delays,
                           std::move(timer));
}

GatedSetupWizard open_setup_wizard_with_gated_language(GtkApplication* application,
                                                       SetupAssessment assessment,
                                                       SetupWizardPorts ports, GtkWindow* parent,
                                                       ShortcutDesktop desktop,
                                                       SetupWizardDelays delays,
                                                       std::shared_ptr<Timer> timer) {
  // The languages are the ones the probe sends; `release` sends these.
  GatedLanguageLookup gated = gated_language_lookup({"zh_CN", "en"});
  // Only the lookup half of the pair moves into the wizard; the gate stays in `gated` and is still
  // whole for the return below.
  std::shared_ptr<SetupWizard> wizard =
      open_probe_wizard(application, std::move(assessment), std::move(ports), parent,
                        std::move(gated.lookup), std::move(desktop), delays, std::move(timer));
  // The caller has to keep the gate for as long as it wants to send languages, as nothing here
  // holds on to it.
  return {std::move(wizard), std::move(gated.gate)};
}

} // namespace vesk
