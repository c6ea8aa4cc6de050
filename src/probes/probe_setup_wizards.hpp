// The set-up wizards the self-checks open over their scripted ports, each
// with the languages its scenario needs.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "setup/language_lookup.hpp"
#include "setup/setup_assessment.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/shortcut_controller.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace vesk {

class Timer;

// Each builds the wizard through build_setup_wizard over `ports` (modal
// over `parent` when given), with the languages "en_US", "bn_IN", or the
// list sent through the gate. `timer`, when given, takes every wait in
// place of the main loop's. Main thread.
std::shared_ptr<SetupWizard>
open_setup_wizard_on_probe_machine(GtkApplication* application, SetupAssessment assessment,
                                   SetupWizardPorts ports, GtkWindow* parent = nullptr,
                                   ShortcutDesktop desktop = {}, SetupWizardDelays delays = {},
                                   std::shared_ptr<Timer> timer = {});
std::shared_ptr<SetupWizard>
open_setup_wizard_with_bengali_locale(GtkApplication* application, SetupAssessment assessment,
                                      SetupWizardPorts ports, GtkWindow* parent = nullptr,
                                      ShortcutDesktop desktop = {}, SetupWizardDelays delays = {},
                                      std::shared_ptr<Timer> timer = {});

// The wizard and the sending end of its language answer: until the probe
// sends (or releases "zh_CN", "en"), the wizard has no languages.
struct GatedSetupWizard {
  std::shared_ptr<SetupWizard> wizard;
  LanguageGate gate;
};
GatedSetupWizard
open_setup_wizard_with_gated_language(GtkApplication* application, SetupAssessment assessment,
                                      SetupWizardPorts ports, GtkWindow* parent = nullptr,
                                      ShortcutDesktop desktop = {}, SetupWizardDelays delays = {},
                                      std::shared_ptr<Timer> timer = {});

} // namespace vesk
