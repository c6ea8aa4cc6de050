// The set-up wizard: its ports, delays and options, the wizard a window
// owns, and the builder every opening goes through.
#pragma once

#include "async/async.hpp"
#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "backends/backend_port.hpp"
#include "backends/operation_tracker.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform/desktop_ports.hpp"
#include "backends/system_configurator_port.hpp"
#include "settings/settings_store.hpp"
#include "setup/language_lookup.hpp"
#include "setup/model_offer.hpp"
#include "setup/setup_assessment.hpp"
#include "setup/setup_run.hpp"
#include "setup/wizard_flow.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/shortcut_controller.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Timer;

// "welcome", "components", "shortcut": the navigation pages' tags.
std::string_view onboarding_step_tag(OnboardingStep step);
// "Dictation", "Install components", "How to dictate", translated.
std::string onboarding_step_title(OnboardingStep step);

// The ports one wizard works through.
struct SetupWizardPorts {
  std::shared_ptr<BackendPort> backend;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  std::shared_ptr<DesktopComponents> components;
  // The dictation settings; none when they cannot be opened (or, for the
  // self-checks, a ProbeStore, never the user's).
  std::shared_ptr<SettingsStore> settings;
};

// The wizard's waits besides the busy delay; only tests and the
// self-checks shorten them.
struct SetupWizardDelays {
  // Between reads of an install's progress.
  std::chrono::milliseconds change_poll_interval{1000};
  // The re-check's repeat, and the set-up run's polls.
  std::chrono::milliseconds recheck_interval{2000};
  // A delayed run's pause before the next step.
  std::chrono::milliseconds advance_delay{1000};
  // The set-up run's wait for the daemon's new name owner.
  std::chrono::milliseconds daemon_wait{10000};
  // The wait for other software changes.
  std::chrono::milliseconds change_wait_limit{900000};
};

// What the one builder takes; the named builders fill it.
struct SetupWizardOptions {
  GtkApplication* application = nullptr; // may be null (no application)
  SetupAssessment assessment;
  SetupWizardPorts ports;
  // The application's long operation: the set-up plan holds its gate from
  // the start of its pkexec to its end, the set-up run from its start to its
  // end, and neither starts while another operation holds it. None: the
  // wizard's own (a wizard on its own).
  std::shared_ptr<OperationTracker> operations;
  // Where the wizard's work that changes the system runs (its set-up run,
  // its install run and set-up plan), so that it reaches its end after the
  // wizard closed: borrowed, it outlives the wizard (the application's
  // scope, object_tasks of the application). None: the wizard's own, as a
  // wizard on its own has, whose closing ends that work with it.
  TaskScope* lasting_tasks = nullptr;
  LanguageLookup languages;
  GtkWindow* parent = nullptr; // the wizard is then modal and transient for it
  // The desktop's shortcut port: unset takes this thread's platform's; a
  // null port stands for a desktop without shortcuts.
  std::optional<std::shared_ptr<DesktopShortcuts>> shortcuts;
  // Whether the shortcut step follows the daemon's name on the session bus.
  DaemonWatch daemon_watch = DaemonWatch::SessionBus;
  // Unset reads the machine's graphics adapters.
  std::optional<bool> has_nvidia_gpu;
  // Every wait of the wizard: its busy, advance and re-check delays, the
  // pauses between reads of an install's progress and its set-up run's
  // pauses. Unset: the main loop's.
  std::shared_ptr<Timer> timer;
  SetupWizardDelays delays;
};

// One wizard window's flow. Main thread only. Its window owns it
// (onboarding_window_own_flow) until it closes, and it borrows the window
// back until then; handlers, timers and tasks hold it weakly and do nothing
// once it is gone. Its state is private to the wizard's own files
// (setup/setup_wizard_state.hpp); others start it with a builder below,
// drive it through its window's widgets and read what those show.
class SetupWizard final : public OnboardingFlow, public std::enable_shared_from_this<SetupWizard> {
public:
  // The state; complete only in the wizard's own files.
  struct State;

  explicit SetupWizard(OnboardingWindow* window);
  SetupWizard(const SetupWizard&) = delete;
  SetupWizard& operator=(const SetupWizard&) = delete;
  ~SetupWizard() override;

  // Feeds the close to the flow.
  void window_closing() override;
  // Cancels the delays and the wizard's own tasks and lets go of the window.
  void window_gone() override;

  // Its window, borrowed from its owner; none once it closed.
  OnboardingWindow* onboarding_window() const;
  // The components and shortcut steps' pages, and the shortcut step's
  // button (a new reference), for reading what they show.
  OnboardingComponents* components_step() const;
  OnboardingShortcut* shortcut_step() const;
  Ref<GtkButton> shortcut_button() const;
  // The shortcut step's controller: its capture and the daemon's name owner.
  std::shared_ptr<ShortcutController> shortcut_controller() const;
  // Whether a re-assessment of the components is under way.
  bool recheck_running() const;
  // Starts the re-check's delay over, as if it had just been armed.
  void restart_recheck_delay();
  // Ends the wizard's tasks that only read or wait: the language lookup,
  // the re-checks and the following of installs started elsewhere.
  void cancel_reading_tasks();

private:
  friend State& wizard_state(SetupWizard& wizard);
  friend const State& wizard_state(const SetupWizard& wizard);
  std::unique_ptr<State> state_;
};

// ---- Builders -------------------------------------------------------------
// Each builds the window with its three steps, starts the language lookup,
// renders and presents the window, and gives the wizard. Main thread.

// The one builder every opening goes through: the main window's set-up
// action (model_views/setup_action.cpp), the start-up builder
// open_setup_wizard (app/setup_wizard_entry.hpp, which builds its own
// adapters first) and the self-checks' (probes/probe_setup_wizards.hpp).
std::shared_ptr<SetupWizard> build_setup_wizard(SetupWizardOptions options);

} // namespace vesk
