// What the onboarding control probe and its capture scenarios share: the
// wizard opened at its shortcut step, the desktop binding written and read
// through the platform's port, and the key caps the step shows.
#pragma once

#include "drupd/drupd_records.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/shortcut_controller.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// "gdbus call … --method com.halvaren.Vesk.Dictation.Toggle": the toggle
// command the probes bind and expect.
extern const char* const probe_toggle_command;

// A wizard standing at its shortcut step.
struct ShortcutStepWizard {
  Ref<OnboardingWindow> window;
  Ref<GtkButton> shortcut_button;
  std::shared_ptr<ShortcutController> controller;
};

// A wizard over a fresh ProbeMachine (its command runner and inventory under
// a DrupBackend, and its configurator) and an active shell extension, with
// the assessment of `installed` and the model present and the user daemons
// on, opened for `application` with this thread's shortcuts; Next twice,
// then the loop turned until the step shows with its button sensitive (20 s
// at most). Main thread.
ShortcutStepWizard open_wizard_at_shortcut_step(GtkApplication* application,
                                                const std::vector<InstalledDrup>& installed);

// Binds `accelerator` (normalised first) under `name` with `command`, or
// unbinds for an empty accelerator; none on success, else the failure's text.
std::optional<std::string> set_probe_binding(DesktopShortcuts& port, const std::string& name,
                                             const std::string& command,
                                             const std::string& accelerator);
// The bound command; none when nothing is bound or the port fails.
std::optional<std::string> read_bound_command(DesktopShortcuts& port);

// The texts of the mapped "keycap" labels under `widget`, depth first.
std::vector<std::string> collect_mapped_keycaps(GtkWidget* widget);

// Runs the seven capture scenarios on the wizard; none when every one
// passed (their lines printed), else the failure sentence.
std::optional<std::string> run_onboarding_capture_scenarios(OnboardingWindow* window,
                                                            GtkButton* shortcut_button,
                                                            ShortcutController& controller);

} // namespace vesk
