// The set-up wizard's flow as a pure reducer.
#include "setup/wizard_flow.hpp"

#include <utility>

namespace vesk {

namespace {

using Effect = WizardEffect;
using Event = WizardEvent;

// Every write of the widgets also settles the timers that follow from the
// state: the re-check repeats only while the step polls, and the delayed
// move to the next step is dropped once the user left the components step.
void render(WizardState& state, const WizardFacts& facts, WizardEffects& out) {
  out.push_back(Effect::render());
  // The answer comes from the state as it stands now, so callers change their flags before calling
  // render. start_setup_run sets setup_running first, and an armed re-check is therefore cancelled
  // here.
  const bool polling = wizard_polls(state, facts);
  if (polling && !state.recheck_armed) {
    state.recheck_armed = true;
    // Armed only on the change to polling. Re-arming on every render would start the delay over
    // each time, and frequent renders could put the re-check off without end.
    out.push_back(Effect::arm(WizardTimer::Recheck, facts.delays.recheck));
  } else if (!polling && state.recheck_armed) {
    state.recheck_armed = false;
    out.push_back(Effect::cancel(WizardTimer::Recheck));
  }
  if (state.step != OnboardingStep::Components && state.advance_to) {
    state.advance_to.reset();
    out.push_back(Effect::cancel(WizardTimer::Advance));
  }
}

// The rechecking flag stays set until RecheckAnswered arrives. Requests made in between are
// dropped, not queued.
void recheck(WizardState& state, WizardEffects& out) {
  if (state.rechecking)
    return;
  state.rechecking = true;
  out.push_back(Effect::start_recheck());
}

// Sets every flag of the run before the first effect, then orders the effects as busy timer,
// Render, StartSetupRun. The window thus shows the running state before the run begins, and a
// refusal at the gate finds busy_armed set and can undo it.
void start_setup_run(WizardState& state, const WizardFacts& facts, OnboardingStep next,
                     bool delayed, WizardEffects& out) {
  // A second request leaves run_next and run_delayed of the run under way untouched.
  if (state.setup_running)
    return;
  state.setup_running = true;
  state.run_next = next;
  state.run_delayed = delayed;
  state.busy_shown = false;
  state.setup_failed = false;
  state.busy_armed = true;
  out.push_back(Effect::arm(WizardTimer::Busy, facts.delays.busy));
  render(state, facts, out);
  out.push_back(Effect::start_setup_run(next, delayed));
}

void forward(WizardState& state, const WizardFacts& facts, WizardEffects& out) {
  if (state.step == OnboardingStep::Components &&
      (state.setup_running || state.installing || !facts.complete))
    return;
  // Checked before the switch because a set-up run has already succeeded here; falling through
  // would start a second one. Clearing advance_to also makes a firing that still arrives do
  // nothing in timer_fired.
  if (state.advance_to) {
    // Next during the advance delay moves on at once.
    state.advance_to.reset();
    out.push_back(Effect::cancel(WizardTimer::Advance));
    out.push_back(Effect::show_page(OnboardingStep::Shortcut));
    return;
  }
  // None of these cases changes state.step. It follows when the window reports the new page
  // through PageShown.
  switch (state.step) {
  case OnboardingStep::Welcome:
    out.push_back(Effect::show_page(OnboardingStep::Components));
    break;
  case OnboardingStep::Components:
    // No page is shown yet: setup_run_ended moves on once this run succeeds, and at once because
    // the run is not delayed.
    start_setup_run(state, facts, OnboardingStep::Shortcut, false, out);
    break;
  case OnboardingStep::Shortcut:
    out.push_back(Effect::close_windows());
    break;
  }
}

// Another change held the gate at the run's begin: the run never started,
// the user is told, and Next tries again.
void setup_run_refused(WizardState& state, const WizardFacts& facts, WizardEffects& out) {
  if (!state.setup_running)
    return;
  state.setup_running = false;
  state.busy_shown = false;
  // The busy delay may have passed already; then timer_fired cleared the flag and there is no
  // timer left to cancel.
  if (state.busy_armed) {
    state.busy_armed = false;
    out.push_back(Effect::cancel(WizardTimer::Busy));
  }
  out.push_back(Effect::wait_toast());
  // With setup_running cleared this render may arm the re-check again, if the components are still
  // incomplete.
  render(state, facts, out);
}

// Settles the flags and renders first, then decides what follows. With the default delays, a
// delayed run that succeeds on the components step before the busy delay passed gives Log,
// CancelTimer Busy, Render and ArmTimer Advance with 1000 ms.
void setup_run_ended(WizardState& state, const std::optional<SetupError>& error,
                     const WizardFacts& facts, WizardEffects& out) {
  if (!error)
    out.push_back(Effect::log("setup: done"));
  else if (error->kind == SetupError::Kind::Cancelled)
    out.push_back(Effect::log("setup: cancelled"));
  else
    out.push_back(Effect::log("setup: failed: " + setup_error_text(*error)));
  if (state.busy_armed) {
    state.busy_armed = false;
    out.push_back(Effect::cancel(WizardTimer::Busy));
  }
  state.busy_shown = false;
  state.setup_running = false;
  // A cancelled run sets this too; only the toast below tells it apart from a failure.
  state.setup_failed = error.has_value();
  render(state, facts, out);
  if (error) {
    if (error->kind != SetupError::Kind::Cancelled)
      out.push_back(Effect::setup_failure_toast(*error));
    return;
  }
  // The user went to another page while the run was under way, so its success must not move them.
  if (state.step != OnboardingStep::Components)
    return;
  if (!state.run_delayed) {
    out.push_back(Effect::show_page(state.run_next));
    return;
  }
  // A value here doubles as the mark that the advance timer is armed. Whoever clears it elsewhere
  // also emits the cancel, except timer_fired, whose timer has already run out.
  state.advance_to = state.run_next;
  out.push_back(Effect::arm(WizardTimer::Advance, facts.delays.advance));
}

void install_run_ended(WizardState& state, const Event::InstallEnd& end, const WizardFacts& facts,
                       WizardEffects& out) {
  // Cleared before the switch, since both wizard_polls and the condition for the follow-up run
  // read it.
  state.installing = false;
  switch (end.kind) {
  case Event::InstallEnd::Kind::Succeeded:
    out.push_back(Effect::log("install: done"));
    // Everything in place: the set-up run follows on its own.
    if (state.step == OnboardingStep::Components && !state.setup_running && facts.complete &&
        !facts.missing) {
      // start_setup_run renders by itself, hence the return. If something is still missing after
      // the install, the plain render below lets polling resume instead.
      start_setup_run(state, facts, OnboardingStep::Shortcut, true, out);
      return;
    }
    render(state, facts, out);
    return;
  case Event::InstallEnd::Kind::Cancelled:
  case Event::InstallEnd::Kind::Gone:
    render(state, facts, out);
    return;
  case Event::InstallEnd::Kind::Refused:
    out.push_back(Effect::wait_toast());
    render(state, facts, out);
    return;
  case Event::InstallEnd::Kind::Failed:
    if (end.error)
      out.push_back(Effect::install_failure_toast(end.component, *end.error));
    render(state, facts, out);
    return;
  }
}

// Each case first checks that its timer still counts as armed, so a firing that was already on its
// way when the timer was cancelled changes nothing.
void timer_fired(WizardState& state, WizardTimer timer, const WizardFacts& facts,
                 WizardEffects& out) {
  switch (timer) {
  case WizardTimer::Busy:
    if (!state.busy_armed)
      return;
    state.busy_armed = false;
    state.busy_shown = true;
    render(state, facts, out);
    return;
  case WizardTimer::Advance:
    if (!state.advance_to)
      return;
    // Emptied before the page changes. Otherwise the render that follows PageShown would still
    // find a value and cancel a timer that has already fired.
    out.push_back(Effect::show_page(*std::exchange(state.advance_to, std::nullopt)));
    return;
  case WizardTimer::Recheck:
    if (!state.recheck_armed)
      return;
    // Each firing arms the next one.
    out.push_back(Effect::arm(WizardTimer::Recheck, facts.delays.recheck));
    // recheck_armed stays true across firings. If the previous re-check has not answered yet, this
    // call adds nothing and the timer armed above tries again later.
    recheck(state, out);
    return;
  }
}

} // namespace

// False until a first assessment lists some component, so the re-check timer never stands in for
// the first assessment.
bool wizard_polls(const WizardState& state, const WizardFacts& facts) {
  return !state.setup_running && !state.installing && state.step == OnboardingStep::Components &&
         facts.assessed && !facts.complete;
}

// The facts are one snapshot for the whole event: effects returned here have not been carried out
// yet, so nothing below may count on their results.
WizardEffects reduce_wizard(WizardState& state, const WizardEvent& event,
                            const WizardFacts& facts) {
  WizardEffects out;
  switch (event.kind) {
  case Event::Kind::LanguagesAnswered:
    out.push_back(Effect::log("offer: " + event.text));
    render(state, facts, out);
    break;
  case Event::Kind::PageShown:
    // Set before render, which then cancels the re-check and the pending advance if this page is
    // not the components step.
    state.step = event.step;
    render(state, facts, out);
    break;
  case Event::Kind::WindowActivated:
    if (state.step == OnboardingStep::Components && !state.setup_running && !state.installing)
      recheck(state, out);
    break;
  case Event::Kind::ForwardPressed:
    forward(state, facts, out);
    break;
  case Event::Kind::InstallPressed:
    // Until the languages are known there is no model to offer.
    if (!facts.offer || state.installing || state.setup_running || facts.marked || !facts.missing)
      break;
    if (facts.gate_held && facts.core_missing) {
      // Another change holds the gate: no second prompt; the user is told.
      // The desktop's own components need no gate.
      out.push_back(Effect::wait_toast());
      render(state, facts, out);
      break;
    }
    // Set before render so that the window shows the install as running and the re-check timer
    // stops before StartInstall is carried out.
    state.installing = true;
    out.push_back(Effect::log("install: installing every missing component"));
    render(state, facts, out);
    out.push_back(Effect::start_install());
    break;
  case Event::Kind::SetupStageReported:
    out.push_back(Effect::log("setup: " + event.text));
    render(state, facts, out);
    break;
  case Event::Kind::SetupRunRefused:
    setup_run_refused(state, facts, out);
    break;
  case Event::Kind::SetupRunEnded:
    setup_run_ended(state, event.setup_error, facts, out);
    break;
  case Event::Kind::InstallsChanged:
    render(state, facts, out);
    break;
  case Event::Kind::InstallRunEnded:
    install_run_ended(state, event.install, facts, out);
    break;
  case Event::Kind::RecheckAnswered:
    // Must come before the call below, which would otherwise return early and lose the repeat that
    // a stale answer needs.
    state.rechecking = false;
    if (event.stale)
      recheck(state, out);
    break;
  case Event::Kind::RecheckFinished:
    // The step's components just became complete: the set-up run follows.
    if (state.step == OnboardingStep::Components && !state.setup_running && !state.installing &&
        event.became_complete)
      start_setup_run(state, facts, OnboardingStep::Shortcut, true, out);
    else
      render(state, facts, out);
    break;
  case Event::Kind::AdoptedInstallEnded:
    if (event.installed)
      recheck(state, out);
    render(state, facts, out);
    break;
  case Event::Kind::ShortcutChanged:
    if (state.step == OnboardingStep::Shortcut)
      render(state, facts, out);
    break;
  case Event::Kind::TimerFired:
    timer_fired(state, event.timer, facts, out);
    break;
  case Event::Kind::RecheckDelayRestarted:
    // An ArmTimer replaces the one armed before, so no cancel is needed. An unarmed timer stays
    // unarmed, as only render decides when polling begins.
    if (state.recheck_armed)
      out.push_back(Effect::arm(WizardTimer::Recheck, facts.delays.recheck));
    break;
  case Event::Kind::RecheckRequested:
    recheck(state, out);
    break;
  case Event::Kind::SetupRunRequested:
    start_setup_run(state, facts, event.step, event.delayed, out);
    break;
  case Event::Kind::Closed:
    // A repeated close request yields no effects, so the work is cancelled once.
    if (state.closed)
      break;
    state.closed = true;
    out.push_back(Effect::cancel_work());
    // setup_running stays set here; the run's own end event clears it.
    if (state.setup_running) {
      out.push_back(Effect::log("setup: cancelled, the wizard closed"));
      out.push_back(Effect::cancel_setup_run());
    }
    break;
  }
  return out;
}

namespace {

const char* timer_name(WizardTimer timer) {
  switch (timer) {
  case WizardTimer::Busy:
    return "Busy";
  case WizardTimer::Advance:
    return "Advance";
  case WizardTimer::Recheck:
    return "Recheck";
  }
  // Reached only by a value outside the enum. With no default case, a compiler that checks
  // switches can point out a timer added later.
  return "?";
}

const char* step_name(OnboardingStep step) {
  switch (step) {
  case OnboardingStep::Welcome:
    return "Welcome";
  case OnboardingStep::Components:
    return "Components";
  case OnboardingStep::Shortcut:
    return "Shortcut";
  }
  return "?";
}

} // namespace

// Compares with the last admitted line only, not with all earlier ones: for the lines a, a, b, a
// the answers are true, false, true, true.
bool OnboardingLogFilter::admits(std::string_view line) {
  if (line == last_)
    return false;
  // Copied, because the view may point to text that is gone by the next call.
  last_ = std::string(line);
  return true;
}

// Prints only the fields that the effect's kind uses. A delayed run leading to the last step reads
// "StartSetupRun { Shortcut, delayed }".
std::string debug_repr(const WizardEffect& effect) {
  using Kind = WizardEffect::Kind;
  switch (effect.kind) {
  case Kind::Render:
    return "Render";
  case Kind::Log:
    return "Log { " + effect.text + " }";
  case Kind::ArmTimer:
    return std::string("ArmTimer { ") + timer_name(effect.timer) + ", " +
           std::to_string(effect.delay.count()) + "ms }";
  case Kind::CancelTimer:
    return std::string("CancelTimer { ") + timer_name(effect.timer) + " }";
  case Kind::StartSetupRun:
    return std::string("StartSetupRun { ") + step_name(effect.step) +
           (effect.delayed ? ", delayed }" : " }");
  case Kind::CancelSetupRun:
    return "CancelSetupRun";
  case Kind::CancelWork:
    return "CancelWork";
  case Kind::StartRecheck:
    return "StartRecheck";
  case Kind::StartInstall:
    return "StartInstall";
  case Kind::ShowPage:
    return std::string("ShowPage { ") + step_name(effect.step) + " }";
  case Kind::CloseWindows:
    return "CloseWindows";
  case Kind::SetupFailureToast:
    return "SetupFailureToast { " +
           (effect.setup_error ? setup_error_text(*effect.setup_error) : std::string()) + " }";
  case Kind::InstallFailureToast:
    return "InstallFailureToast { " + debug_repr(effect.component) + " }";
  case Kind::WaitToast:
    return "WaitToast";
  }
  return "?";
}

} // namespace vesk
