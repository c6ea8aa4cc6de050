// What the onboarding probe's stages share: the fact sets a wizard's first
// assessment is derived from, the fixture each stage opens its wizard with,
// the waits and the checks over the wizard's window, and the scenario
// groups. Main thread only.
#pragma once

#include "async/timer.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/probe_machine.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/onboarding_window.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The first failed expectation of a stage or a group, without its line
// feed; none when every check passed.
using ProbeFailure = std::optional<std::string>;

// Whether a test run asked (VESK_CONFIG_ONBOARDING_FAULT) for a wizard that
// breaks one check, so that the probe shows it stops there: "welcome-next"
// (the welcome step's Next loses its suggested style), "refocus-reread" (the
// wizard no longer hears its window become active), "language-channel" (the
// wizard drops its end of the language channel before the probe sends).
bool onboarding_fault(std::string_view name);

// The machines a first assessment is derived from (user daemons, the
// dictation app, the model, the status surface; never an input method).
enum class FactSet {
  Bare,
  BareSurfaceNotRunning,
  DaemonsOnly,
  ModelMissing,
  ModelMissingSurfaceNotRunning,
  CompleteSurfaceMissing,
  Complete,
  ExtensionLeft,
  ExtensionNotSetUp,
};

SetupFacts onboarding_facts(FactSet set);
SetupAssessment onboarding_assessment(FactSet set);

// The wizard durations a stage shortens right after the builder returns.
struct WizardTimers {
  std::optional<std::chrono::milliseconds> change_poll_interval;
  std::optional<std::chrono::milliseconds> recheck_interval;
  std::optional<std::chrono::milliseconds> advance_delay;
};
// 50 ms change polls and re-checks, and `advance` when given.
WizardTimers quick_timers(std::optional<std::chrono::milliseconds> advance = std::nullopt);

enum class WizardLanguages { English, Bengali, Gated };

// How a stage's wizard is built. The machine serves as command runner,
// inventory and configurator unless `runner` or `configurator` stand in.
struct StageFixture {
  std::shared_ptr<ProbeMachine> machine;
  std::shared_ptr<CommandRunner> runner;
  std::shared_ptr<SystemConfiguratorPort> configurator;
  DesktopComponentStatus::Kind desktop = DesktopComponentStatus::Kind::Active;
  FactSet facts = FactSet::Bare;
  WizardTimers timers;
  WizardLanguages languages = WizardLanguages::English;
  std::shared_ptr<SettingsStore> settings;
  GtkWindow* parent = nullptr;
};

// The wizard's timer in a stage: the main loop's, keeping count of the waits
// in flight, so that a check can wait until the wizard has no delay armed
// (no re-check, advance or change poll) instead of waiting out a fixed time.
// A wait counts from its start until its frame goes, whether it completed
// or its scope was dropped. Main thread only.
class CountingTimer final : public Timer {
public:
  Task<void> sleep(std::chrono::nanoseconds duration) override;
  Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                    CancellationToken token) override;
  std::size_t in_flight() const { return *in_flight_; }

private:
  static Task<void> counted(std::shared_ptr<std::size_t> in_flight, Task<void> wait);
  std::shared_ptr<std::size_t> in_flight_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<MainLoopTimer> main_loop_ = std::make_shared<MainLoopTimer>();
};

// One wizard window and what the probe keeps of it. The window's close
// handler keeps the wizard; the stage holds it only weakly.
class OnboardingStage {
public:
  Ref<OnboardingWindow> window;
  std::weak_ptr<SetupWizard> wizard;
  SetupWizardDelays delays; // as the wizard was built with them
  std::shared_ptr<ProbeMachine> machine;
  std::shared_ptr<ProbeDesktopComponents> desktop;
  std::optional<LanguageGate> gate;
  std::shared_ptr<CountingTimer> timer;

  GtkWidget* window_widget() const { return GTK_WIDGET(window.get()); }
  std::string tag() const;
  Ref<GtkButton> forward() const;
  bool forward_sensitive() const;
  void next() const;
  void install() const;
  void close() const;

  // ---- The components step -------------------------------------------------
  Ref<OnboardingComponents> components_page() const; // the first mapped one
  Ref<GtkButton> install_button() const;             // none without the page
  std::string install_caption() const;
  std::optional<std::string> busy_status_text() const;
  std::optional<std::string> plain_status_text() const;
  bool footer_installed() const;
  bool footer_installing(const std::string& text) const;
  bool footer_offers(const std::string& offer) const;
  bool footer_offers_idle() const;
  // The install offered again under the warning of a failed step, whose
  // Details are shown, with the offer left in the install button's
  // accessible description.
  bool footer_offers_after_failure(const std::string& warning, const std::string& offer) const;
  std::vector<std::string> toast_texts() const;
  bool toast_reads(const std::string& title) const;
  bool set_up_failure_toast_shown() const;
  bool set_up_failure_status_shown() const;
  std::optional<std::string> open_toast_details() const;
  bool shows_dialog() const;
  bool components_step_headed() const;
  bool shortcut_step_headed() const;
  bool relogin_note_shown() const;
  bool forward_button_in_view() const;
  bool page_can_go_back() const;
  bool go_back() const;
  bool journal_is_one_restart() const;

  enum class Chrome { WithBack, NoBack, NotUntitled };
  Chrome header_chrome() const;

  // Writes "{text} wraps into {lines}" on standard error at the first text
  // that is not shown on one line, and then fails.
  bool texts_fit_one_line(const std::vector<std::string>& texts) const;

  // ---- Waits (20 s, the caller checks the state afterwards) ------------------
  bool wait_until_window_active() const;
  bool wait_for_page_tag(const std::string& tag) const;
  // Until the window's layout puts the forward button in view.
  bool wait_for_forward_in_view() const;
  bool wait_for_busy_status() const;
  bool wait_for_setup_failure_toast() const;
  bool wait_for_installed_footer() const;
  bool wait_for_components_and_next() const;
  bool wait_for_visible_dialog() const;
  // Until the wizard has no wait of its timer in flight; then drains the
  // main context, so that whatever the last delay started has run too.
  bool wait_until_no_delay_armed() const;
};

// Opens the stage's wizard, applies its timer overrides and gives the stage.
OnboardingStage open_onboarding_stage(GtkApplication* application, StageFixture fixture);

// The offer the components step shows for the assessment of `set`, worked
// out from the fixture's own download sizes ("en_US" and "zh_CN" only).
std::string expected_offer_text(FactSet set, const std::vector<std::string>& languages = {"en_US"});
// The translation of "{step} ({percent}%)" filled in.
std::string expected_progress_text(const std::string& step, unsigned percent);

bool wait_until_counter_set(const std::atomic<std::uint64_t>& counter);
bool wait_for_counter_growth(const std::atomic<std::uint64_t>& counter, std::uint64_t start);
bool wait_until_shown(GtkWidget* widget);
bool wait_until_both_shown(GtkWidget* a, GtkWidget* b);

// "Cancelled" and the refused prompt of the privileged set-up.
SetUpOutcome dismissed_prompt_outcome();
SetUpOutcome refused_prompt_outcome();

std::string debug_plans(const std::vector<SetUpPlan>& plans);
std::string debug_journal(const std::vector<std::vector<std::string>>& journal);

// The scenario groups after the first-run stage, in the probe's order.
ProbeFailure run_onboarding_install_scenarios(GtkApplication* application);
ProbeFailure run_onboarding_extension_scenarios(GtkApplication* application);
ProbeFailure run_onboarding_language_scenarios(GtkApplication* application);

} // namespace vesk
