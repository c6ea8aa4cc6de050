// The set-up wizard's flow: a pure reducer that turns what happens to the
// wizard (the user's presses, the answers of its tasks, its timers, its
// close) into the new state and the ordered effects its window must carry
// out. It reads no clock, touches no widget and starts nothing itself.
#pragma once

#include "failures/apply_error.hpp"
#include "setup/setup_assessment.hpp"
#include "setup/setup_run.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class OnboardingStep : std::uint8_t { Welcome, Components, Shortcut };

// The wizard's three delays.
enum class WizardTimer : std::uint8_t {
  Busy,    // after it the components step shows the set-up run's stage
  Advance, // a delayed run's move to the next step
  Recheck, // the re-check's repeat while something is missing
};

struct WizardDelays {
  std::chrono::milliseconds busy{1000};
  std::chrono::milliseconds advance{1000};
  std::chrono::milliseconds recheck{2000};
  bool operator==(const WizardDelays&) const = default;
};

// What the wizard's data says when an event arrives, read from the
// assessment with the install marks counted as Missing (the effective
// assessment), and its delays.
struct WizardFacts {
  bool assessed = false; // the assessment lists some component
  bool complete = false; // is_setup_complete
  bool missing = false;  // some component is Missing
  // UserDaemons, Vesk or Model is Missing: Install runs the privileged
  // set-up plan, which needs the application's gate.
  bool core_missing = false;
  bool offer = false;  // the languages are known, so there is a model to offer
  bool marked = false; // some install is followed
  // Another long operation of the application (a model switch, a setting
  // apply, another wizard's set-up run or set-up plan) holds its gate: no
  // install that runs the set-up plan may start. A set-up run learns it from
  // its own begin at the gate (SetupRunRefused).
  bool gate_held = false;
  WizardDelays delays;
};

// Where the flow is. A plain value.
struct WizardState {
  OnboardingStep step = OnboardingStep::Welcome;
  bool setup_running = false;
  // The run's step after it and whether it moves there only after the
  // advance delay; meaningful while it runs.
  OnboardingStep run_next = OnboardingStep::Shortcut;
  bool run_delayed = false;
  bool busy_shown = false; // the run's stage is shown (the busy delay passed)
  bool setup_failed = false;
  bool installing = false;
  bool rechecking = false;
  bool closed = false;
  // Armed timers: the busy and re-check ones, and the advance one with its step.
  bool busy_armed = false;
  bool recheck_armed = false;
  std::optional<OnboardingStep> advance_to;

  bool operator==(const WizardState&) const = default;
};

// One thing that happened to the wizard.
struct WizardEvent {
  enum class Kind {
    LanguagesAnswered, // `text`: the offer's log text
    PageShown,         // `step`: the page the navigation shows now
    WindowActivated,
    ForwardPressed,      // Next or Done
    InstallPressed,      // "Install all components"
    SetupStageReported,  // `text`: the stage's log text
    SetupRunRefused,     // the run's begin found the gate held by another change
    SetupRunEnded,       // `setup_error`: none on success
    InstallsChanged,     // an install mark or the current component changed
    InstallRunEnded,     // `install`: how its last step ended
    RecheckAnswered,     // `stale`: the generation moved on meanwhile
    RecheckFinished,     // `became_complete`: setup_became_complete of the re-check
    AdoptedInstallEnded, // `installed`: the followed change succeeded
    ShortcutChanged,
    TimerFired,            // `timer`
    RecheckDelayRestarted, // the re-check's delay starts over (the self-checks)
    RecheckRequested,      // a re-check unless one runs
    SetupRunRequested,     // `step`, `delayed`: a set-up run unless one runs
    Closed,                // the window's close request
  };

  // How the install run's last step ended (Refused: its set-up plan found
  // the application's gate held by another change).
  struct InstallEnd {
    enum class Kind { Succeeded, Cancelled, Failed, Gone, Refused };
    Kind kind = Kind::Gone;
    SetupComponent component{};      // Failed
    std::optional<ApplyError> error; // Failed
  };

  Kind kind = Kind::Closed;
  OnboardingStep step = OnboardingStep::Welcome;
  WizardTimer timer = WizardTimer::Busy;
  std::string text;
  std::optional<SetupError> setup_error;
  InstallEnd install;
  bool stale = false;
  bool became_complete = false;
  bool installed = false;
  bool delayed = false;

  static WizardEvent languages_answered(std::string offer_text) {
    WizardEvent e{Kind::LanguagesAnswered};
    e.text = std::move(offer_text);
    return e;
  }
  static WizardEvent page_shown(OnboardingStep step) {
    WizardEvent e{Kind::PageShown};
    e.step = step;
    return e;
  }
  static WizardEvent window_activated() { return {Kind::WindowActivated}; }
  static WizardEvent forward_pressed() { return {Kind::ForwardPressed}; }
  static WizardEvent install_pressed() { return {Kind::InstallPressed}; }
  static WizardEvent setup_stage_reported(std::string stage_text) {
    WizardEvent e{Kind::SetupStageReported};
    e.text = std::move(stage_text);
    return e;
  }
  static WizardEvent setup_run_refused() { return {Kind::SetupRunRefused}; }
  static WizardEvent setup_run_ended(std::optional<SetupError> error) {
    WizardEvent e{Kind::SetupRunEnded};
    e.setup_error = std::move(error);
    return e;
  }
  static WizardEvent installs_changed() { return {Kind::InstallsChanged}; }
  static WizardEvent install_run_ended(InstallEnd end) {
    WizardEvent e{Kind::InstallRunEnded};
    e.install = std::move(end);
    return e;
  }
  static WizardEvent recheck_answered(bool stale) {
    WizardEvent e{Kind::RecheckAnswered};
    e.stale = stale;
    return e;
  }
  static WizardEvent recheck_finished(bool became_complete) {
    WizardEvent e{Kind::RecheckFinished};
    e.became_complete = became_complete;
    return e;
  }
  static WizardEvent adopted_install_ended(bool installed) {
    WizardEvent e{Kind::AdoptedInstallEnded};
    e.installed = installed;
    return e;
  }
  static WizardEvent shortcut_changed() { return {Kind::ShortcutChanged}; }
  static WizardEvent timer_fired(WizardTimer timer) {
    WizardEvent e{Kind::TimerFired};
    e.timer = timer;
    return e;
  }
  static WizardEvent recheck_delay_restarted() { return {Kind::RecheckDelayRestarted}; }
  static WizardEvent recheck_requested() { return {Kind::RecheckRequested}; }
  static WizardEvent setup_run_requested(OnboardingStep next, bool delayed) {
    WizardEvent e{Kind::SetupRunRequested};
    e.step = next;
    e.delayed = delayed;
    return e;
  }
  static WizardEvent closed() { return {Kind::Closed}; }
};

// One thing the wizard's window must do, in list order.
struct WizardEffect {
  enum class Kind {
    Render,         // write the state into the widgets
    Log,            // `text`: "onboarding {text}" unless it repeats the last line
    ArmTimer,       // `timer` for `delay`, replacing one armed before
    CancelTimer,    // `timer`
    StartSetupRun,  // `step`: where it leads; `delayed`; its begin at the gate may refuse it
    CancelSetupRun, // end the run's waits (not its switch or restart)
    CancelWork,     // end the wizard's own waits (the close)
    StartRecheck,
    StartInstall,
    ShowPage, // `step`
    CloseWindows,
    SetupFailureToast,   // `setup_error`
    InstallFailureToast, // `component`, `apply_error`
    WaitToast,           // a run or an install refused while another change holds the gate
  };
  Kind kind = Kind::Render;
  std::string text;
  WizardTimer timer = WizardTimer::Busy;
  std::chrono::milliseconds delay{0};
  OnboardingStep step = OnboardingStep::Welcome;
  bool delayed = false;
  std::optional<SetupError> setup_error;
  SetupComponent component{};
  std::optional<ApplyError> apply_error;

  static WizardEffect render() { return {Kind::Render}; }
  static WizardEffect log(std::string text) {
    WizardEffect e{Kind::Log};
    e.text = std::move(text);
    return e;
  }
  static WizardEffect arm(WizardTimer timer, std::chrono::milliseconds delay) {
    WizardEffect e{Kind::ArmTimer};
    e.timer = timer;
    e.delay = delay;
    return e;
  }
  static WizardEffect cancel(WizardTimer timer) {
    WizardEffect e{Kind::CancelTimer};
    e.timer = timer;
    return e;
  }
  static WizardEffect start_setup_run(OnboardingStep next, bool delayed) {
    WizardEffect e{Kind::StartSetupRun};
    e.step = next;
    e.delayed = delayed;
    return e;
  }
  static WizardEffect cancel_setup_run() { return {Kind::CancelSetupRun}; }
  static WizardEffect cancel_work() { return {Kind::CancelWork}; }
  static WizardEffect start_recheck() { return {Kind::StartRecheck}; }
  static WizardEffect start_install() { return {Kind::StartInstall}; }
  static WizardEffect show_page(OnboardingStep step) {
    WizardEffect e{Kind::ShowPage};
    e.step = step;
    return e;
  }
  static WizardEffect close_windows() { return {Kind::CloseWindows}; }
  static WizardEffect setup_failure_toast(SetupError error) {
    WizardEffect e{Kind::SetupFailureToast};
    e.setup_error = std::move(error);
    return e;
  }
  static WizardEffect wait_toast() { return {Kind::WaitToast}; }
  static WizardEffect install_failure_toast(SetupComponent component, ApplyError error) {
    WizardEffect e{Kind::InstallFailureToast};
    e.component = component;
    e.apply_error = std::move(error);
    return e;
  }
};

using WizardEffects = std::vector<WizardEffect>;

// Changes `state` for one event, given what the wizard's data says at that
// moment, and returns the effects in the order they must be carried out.
WizardEffects reduce_wizard(WizardState& state, const WizardEvent& event, const WizardFacts& facts);

// Whether the components step polls: it shows a partial assessment and
// nothing runs.
bool wizard_polls(const WizardState& state, const WizardFacts& facts);

// The onboarding log's one rule: a line that repeats the last one logged is
// dropped, so that a step polled again and again logs once.
class OnboardingLogFilter {
public:
  // Whether `line` is to be logged; if so it becomes the last line.
  bool admits(std::string_view line);

private:
  std::string last_;
};

// For test output: `ArmTimer { Recheck, 2000ms }`.
std::string debug_repr(const WizardEffect& effect);

} // namespace vesk
