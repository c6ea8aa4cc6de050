// The set-up wizard's flow as event sequences against the effects each event
// returns and the state the sequence ends in.
#include "setup/wizard_flow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using Event = WizardEvent;
using Step = OnboardingStep;
using Lines = std::vector<std::string>;

// What the wizard's data says: a partial assessment with something to
// install, a complete one, one still unread, and the languages unknown.
WizardFacts facts(bool complete, bool missing, bool offer = true, bool marked = false) {
  // Fields not set here keep their defaults: gate_held, core_missing and delays. A constant that
  // needs another value sets it on the returned object, as held does.
  WizardFacts f;
  f.assessed = true;
  f.complete = complete;
  // complete and missing are set apart because both may be true at once. An install that ends so
  // gives Render without StartSetupRun, while one that ends complete with nothing missing starts
  // the delayed run.
  f.missing = missing;
  // With offer false, Install returns no effects, although the components step still arms its
  // re-check; no_languages shows both in one case.
  f.offer = offer;
  // This flag alone is enough to make Install return nothing: followed differs from partial in no
  // other field.
  f.marked = marked;
  return f;
}
// The usual starting point: on the components step it arms the Recheck timer, and Install is
// accepted.
const WizardFacts partial = facts(false, true);
// With nothing missing, Install returns no effects and the components step arms no timer, while
// Next starts a run.
const WizardFacts complete = facts(true, false);
// Complete for the run, with the status surface still to set up.
const WizardFacts complete_but_missing = facts(true, true);
const WizardFacts no_languages = facts(false, true, false);
const WizardFacts followed = facts(false, true, true, true);
// Complete, while another change holds the application's gate.
const WizardFacts held = [] {
  WizardFacts f = facts(true, false);
  // The reducer does not hold Next back on this flag. With held it still returns StartSetupRun,
  // and the refusal arrives afterwards as a setup_run_refused event.
  f.gate_held = true;
  return f;
}();
// Something to install under the set-up plan, while another change holds
// the gate; only the desktop's components to set up, likewise.
const WizardFacts partial_held = [] {
  WizardFacts f = facts(false, true);
  // Install is turned away on core_missing and gate_held together: it then gives WaitToast and
  // Render, and no StartInstall. With gate_held alone, as in desktop_missing_held, it gives
  // StartInstall.
  f.core_missing = true;
  f.gate_held = true;
  return f;
}();
const WizardFacts desktop_missing_held = [] {
  // As complete is true here, an install cancelled under these facts only renders. Under partial
  // the same end also arms Recheck again.
  WizardFacts f = facts(true, true);
  f.gate_held = true;
  return f;
}();
const WizardFacts unread = [] {
  // Built without facts(), which would set assessed. With that field at its default the components
  // step renders and arms no timer, just as it does for a complete assessment.
  WizardFacts f;
  f.offer = true;
  return f;
}();

// One call of the reducer. The facts are given beat by beat because they may differ from one event
// to the next: Install can be pressed under partial and the install end under complete.
struct Beat {
  Event event;
  WizardFacts facts;
  // Compared as a whole, so an empty list asserts that the event has no effect at all.
  Lines effects;
};
using Beats = std::vector<Beat>;

// The left side is taken by value and extended, so a shared opening such as on_partial_step stays
// unchanged and can begin many cases. The 2 beats of on_partial_step plus 2 more give the 4 of
// install_then_run.
Beats operator+(Beats a, const Beats& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What must hold after the last beat. It covers what the effects alone do not tell, since a flag
// left wrong by the final event would have no later beat to show it.
struct Outcome {
  Step step;
  bool setup_running;
  bool installing;
  bool setup_failed;
  bool recheck_armed;
};

// The name is printed with a failure, so it states the rule the sequence checks. The outcome is
// compared once per case, not after each beat.
struct Case {
  const char* name;
  Beats beats;
  Outcome outcome;
};

// Effects are compared as the text debug_repr gives, so a change to that text breaks these
// expectations even when the flow is the same. The 2000ms and the 1000ms below are the default
// delays, as the facts used in the sequences leave delays alone.
const char* const arm_recheck = "ArmTimer { Recheck, 2000ms }";
// Expected only where the timer is armed. An install pressed right after one that was cancelled
// under desktop_missing_held has no such line, because that end armed nothing.
const char* const cancel_recheck = "CancelTimer { Recheck }";
// Each start of a run arms Busy ahead of its Render. The end or refusal of the run cancels Busy
// only if it has not fired yet: once timer_fired for Busy has come, the expected effects hold no
// CancelTimer.
const char* const arm_busy = "ArmTimer { Busy, 1000ms }";

// The failed end is the one that names a component. The toast effect prints that component and not
// the error, so "exit 1" appears in no expected line.
Event failed_install(SetupComponent component) {
  Event::InstallEnd end;
  end.kind = Event::InstallEnd::Kind::Failed;
  end.component = component;
  end.error = ApplyError::failed({std::nullopt, "exit 1"});
  return Event::install_run_ended(end);
}

// For the ends that name no component: Succeeded, Refused and Cancelled. The other fields keep
// their defaults, so a failure goes through failed_install instead.
Event install_end(Event::InstallEnd::Kind kind) {
  Event::InstallEnd end;
  end.kind = kind;
  return Event::install_run_ended(end);
}

// The welcome step with the languages known, then the components step on a
// partial assessment, which polls.
const Beats on_partial_step = {
    {Event::languages_answered("Whisper"), partial, {"Log { offer: Whisper }", "Render"}},
    {Event::page_shown(Step::Components), partial, {"Render", arm_recheck}}};
// The sequences are built from one another at start-up in the order they are written, so one that
// another uses must stand above it: on_complete_step before next_runs, and install_then_run before
// delayed_run_done.
const Beats on_complete_step = {{Event::page_shown(Step::Components), complete, {"Render"}}};
// Next on a complete components step.
const Beats next_runs =
    on_complete_step +
    Beats{{Event::forward_pressed(), complete, {arm_busy, "Render", "StartSetupRun { Shortcut }"}}};
// A successful install whose end starts the delayed run.
const Beats install_then_run =
    on_partial_step +
    Beats{{Event::install_pressed(),
           partial,
           {"Log { install: installing every missing component }", "Render", cancel_recheck,
            "StartInstall"}},
          {install_end(Event::InstallEnd::Kind::Succeeded),
           complete,
           {"Log { install: done }", arm_busy, "Render", "StartSetupRun { Shortcut, delayed }"}}};
// The run ends while Busy is still armed, hence the CancelTimer. Because the run was started as
// delayed, its end arms Advance instead of returning ShowPage; the cases built on this send Next
// or a change of step before that timer fires.
const Beats delayed_run_done =
    install_then_run + Beats{{Event::setup_run_ended(std::nullopt),
                              complete,
                              {"Log { setup: done }", "CancelTimer { Busy }", "Render",
                               "ArmTimer { Advance, 1000ms }"}}};

// Time is an input here: a delay has passed when the sequence contains timer_fired, so no case
// waits. A firing that comes after its timer was cancelled can therefore be sent on purpose, to
// check that it returns nothing.
TEST(WizardFlow, EventSequencesGiveTheirEffectsInOrder) {
  // Two rules help in reading the sequences. A run that ends well while the components step still
  // shows returns ShowPage at once, or arms Advance first if it was started as delayed. The
  // Recheck timer arms itself again whenever it fires, but StartRecheck follows only if no
  // re-check is under way: the first case fires it twice, and the second firing gives arm_recheck
  // alone.
  const Case cases[] = {
      {"the components step re-checks on its timer while something is missing, one at a time",
       on_partial_step +
           Beats{{Event::timer_fired(WizardTimer::Recheck), partial, {arm_recheck, "StartRecheck"}},
                 {Event::timer_fired(WizardTimer::Recheck), partial, {arm_recheck}},
                 {Event::window_activated(), partial, {}},
                 {Event::recheck_answered(false), partial, {}},
                 {Event::recheck_finished(false), partial, {"Render"}},
                 {Event::window_activated(), partial, {"StartRecheck"}}},
       {Step::Components, false, false, false, true}},
      {"leaving the step stops the polling and a late firing does nothing",
       on_partial_step +
           Beats{{Event::page_shown(Step::Welcome), partial, {"Render", cancel_recheck}},
                 {Event::timer_fired(WizardTimer::Recheck), partial, {}},
                 {Event::window_activated(), partial, {}}},
       {Step::Welcome, false, false, false, false}},
      {"an unread or complete assessment does not poll",
       {{Event::page_shown(Step::Components), unread, {"Render"}},
        {Event::installs_changed(), complete, {"Render"}},
        {Event::installs_changed(), partial, {"Render", arm_recheck}},
        {Event::installs_changed(), complete, {"Render", cancel_recheck}}},
       {Step::Components, false, false, false, false}},
      {"a stale re-check answer starts another",
       on_partial_step + Beats{{Event::window_activated(), partial, {"StartRecheck"}},
                               {Event::recheck_answered(true), partial, {"StartRecheck"}},
                               {Event::recheck_answered(false), partial, {}}},
       {Step::Components, false, false, false, true}},
      {"install waits for the languages, for a followed install and for something missing",
       {{Event::page_shown(Step::Components), no_languages, {"Render", arm_recheck}},
        {Event::install_pressed(), no_languages, {}},
        {Event::install_pressed(), followed, {}},
        {Event::install_pressed(), complete, {}}},
       {Step::Components, false, false, false, true}},
      {"the install stops the polling; its success starts the delayed run, which moves on after "
       "the advance delay",
       install_then_run +
           Beats{{Event::install_pressed(), partial, {}},
                 {Event::window_activated(), complete, {}},
                 {Event::forward_pressed(), complete, {}},
                 {Event::timer_fired(WizardTimer::Busy), complete, {"Render"}},
                 {Event::setup_stage_reported("restarting vesk.service"),
                  complete,
                  {"Log { setup: restarting vesk.service }", "Render"}},
                 {Event::setup_run_ended(std::nullopt),
                  complete,
                  {"Log { setup: done }", "Render", "ArmTimer { Advance, 1000ms }"}},
                 {Event::timer_fired(WizardTimer::Advance), complete, {"ShowPage { Shortcut }"}},
                 {Event::timer_fired(WizardTimer::Advance), complete, {}},
                 {Event::page_shown(Step::Shortcut), complete, {"Render"}},
                 {Event::forward_pressed(), complete, {"CloseWindows"}}},
       {Step::Shortcut, false, false, false, false}},
      {"an install that leaves the status surface to set up renders without a run",
       on_partial_step + Beats{{Event::install_pressed(),
                                partial,
                                {"Log { install: installing every missing component }", "Render",
                                 cancel_recheck, "StartInstall"}},
                               {install_end(Event::InstallEnd::Kind::Succeeded),
                                complete_but_missing,
                                {"Log { install: done }", "Render"}}},
       {Step::Components, false, false, false, false}},
      {"Next during the advance delay moves on at once",
       delayed_run_done + Beats{{Event::forward_pressed(),
                                 complete,
                                 {"CancelTimer { Advance }", "ShowPage { Shortcut }"}},
                                {Event::timer_fired(WizardTimer::Advance), complete, {}}},
       {Step::Components, false, false, false, false}},
      {"leaving the step during the advance delay drops it",
       delayed_run_done +
           Beats{
               {Event::page_shown(Step::Welcome), complete, {"Render", "CancelTimer { Advance }"}},
               {Event::timer_fired(WizardTimer::Advance), complete, {}}},
       {Step::Welcome, false, false, false, false}},
      {"Next on a complete step runs the set-up and moves on at its end",
       next_runs + Beats{{Event::forward_pressed(), complete, {}},
                         {Event::install_pressed(), partial, {}},
                         {Event::setup_run_ended(std::nullopt),
                          complete,
                          {"Log { setup: done }", "CancelTimer { Busy }", "Render",
                           "ShowPage { Shortcut }"}}},
       {Step::Components, false, false, false, false}},
      {"while another change holds the gate each run's begin is refused there and the run does "
       "not start, after an install's end too, with the toast whether or not the busy state "
       "showed; a refusal with no run starting changes nothing, and Next runs once it is free",
       on_partial_step +
           Beats{
               {Event::install_pressed(),
                partial,
                {"Log { install: installing every missing component }", "Render", cancel_recheck,
                 "StartInstall"}},
               {install_end(Event::InstallEnd::Kind::Succeeded),
                held,
                {"Log { install: done }", arm_busy, "Render",
                 "StartSetupRun { Shortcut, delayed }"}},
               {Event::setup_run_refused(), held, {"CancelTimer { Busy }", "WaitToast", "Render"}},
               {Event::setup_run_refused(), held, {}},
               {Event::forward_pressed(), held, {arm_busy, "Render", "StartSetupRun { Shortcut }"}},
               {Event::timer_fired(WizardTimer::Busy), held, {"Render"}},
               {Event::setup_run_refused(), held, {"WaitToast", "Render"}},
               {Event::timer_fired(WizardTimer::Busy), held, {}},
               {Event::setup_run_requested(Step::Shortcut, true),
                held,
                {arm_busy, "Render", "StartSetupRun { Shortcut, delayed }"}},
               {Event::setup_run_refused(), held, {"CancelTimer { Busy }", "WaitToast", "Render"}},
               {Event::forward_pressed(),
                complete,
                {arm_busy, "Render", "StartSetupRun { Shortcut }"}}},
       {Step::Components, true, false, false, false}},
      {"while another change holds the gate Install starts no set-up plan, and an install whose "
       "plan found the gate taken meanwhile ends with the same toast; Install then works, and "
       "the desktop's components need no gate",
       on_partial_step +
           Beats{
               {Event::install_pressed(), partial_held, {"WaitToast", "Render"}},
               {Event::install_pressed(),
                partial,
                {"Log { install: installing every missing component }", "Render", cancel_recheck,
                 "StartInstall"}},
               {install_end(Event::InstallEnd::Kind::Refused),
                partial_held,
                {"WaitToast", "Render", arm_recheck}},
               {Event::install_pressed(),
                partial,
                {"Log { install: installing every missing component }", "Render", cancel_recheck,
                 "StartInstall"}},
               {install_end(Event::InstallEnd::Kind::Cancelled), desktop_missing_held, {"Render"}},
               {Event::install_pressed(),
                desktop_missing_held,
                {"Log { install: installing every missing component }", "Render", "StartInstall"}}},
       {Step::Components, false, true, false, false}},
      {"a failed run toasts and leaves the step to try again; a cancelled one only logs",
       next_runs + Beats{{Event::setup_run_ended(SetupError::message("No model is connected.")),
                          complete,
                          {"Log { setup: failed: No model is connected. }", "CancelTimer { Busy }",
                           "Render", "SetupFailureToast { No model is connected. }"}},
                         {Event::forward_pressed(),
                          complete,
                          {arm_busy, "Render", "StartSetupRun { Shortcut }"}},
                         {Event::setup_run_ended(SetupError::cancelled()),
                          complete,
                          {"Log { setup: cancelled }", "CancelTimer { Busy }", "Render"}}},
       {Step::Components, false, false, true, false}},
      {"a run that ends after the user left the step stays there",
       next_runs + Beats{{Event::page_shown(Step::Welcome), complete, {"Render"}},
                         {Event::setup_run_ended(std::nullopt),
                          complete,
                          {"Log { setup: done }", "CancelTimer { Busy }", "Render"}}},
       {Step::Welcome, false, false, false, false}},
      {"a failed install toasts its component; a cancelled one renders; the polling resumes",
       on_partial_step +
           Beats{
               {Event::install_pressed(),
                partial,
                {"Log { install: installing every missing component }", "Render", cancel_recheck,
                 "StartInstall"}},
               {failed_install(SetupComponent::Vesk),
                partial,
                {"InstallFailureToast { Vesk }", "Render", arm_recheck}},
               {Event::install_pressed(),
                partial,
                {"Log { install: installing every missing component }", "Render", cancel_recheck,
                 "StartInstall"}},
               {install_end(Event::InstallEnd::Kind::Cancelled), partial, {"Render", arm_recheck}}},
       {Step::Components, false, false, false, true}},
      {"a re-check that finds the set-up just complete starts the delayed run",
       on_partial_step +
           Beats{{Event::timer_fired(WizardTimer::Recheck), partial, {arm_recheck, "StartRecheck"}},
                 {Event::recheck_answered(false), partial, {}},
                 {Event::recheck_finished(true),
                  complete,
                  {arm_busy, "Render", cancel_recheck, "StartSetupRun { Shortcut, delayed }"}},
                 {Event::recheck_finished(true), complete, {"Render"}}},
       {Step::Components, true, false, false, false}},
      {"an adopted install that ends installed re-checks",
       on_partial_step +
           Beats{{Event::adopted_install_ended(true), partial, {"StartRecheck", "Render"}},
                 {Event::adopted_install_ended(false), partial, {"Render"}}},
       {Step::Components, false, false, false, true}},
      {"a re-check asked for starts unless one runs; a restarted delay re-arms only when armed",
       {{Event::recheck_delay_restarted(), partial, {}},
        {Event::recheck_requested(), partial, {"StartRecheck"}},
        {Event::recheck_requested(), partial, {}},
        {Event::page_shown(Step::Components), partial, {"Render", arm_recheck}},
        {Event::recheck_delay_restarted(), partial, {arm_recheck}}},
       {Step::Components, false, false, false, true}},
      {"a run asked for starts unless one runs, and a delayed one advances after its delay",
       on_complete_step + Beats{{Event::setup_run_requested(Step::Shortcut, true),
                                 complete,
                                 {arm_busy, "Render", "StartSetupRun { Shortcut, delayed }"}},
                                {Event::setup_run_requested(Step::Shortcut, false), complete, {}},
                                {Event::setup_run_ended(std::nullopt),
                                 complete,
                                 {"Log { setup: done }", "CancelTimer { Busy }", "Render",
                                  "ArmTimer { Advance, 1000ms }"}}},
       {Step::Components, false, false, false, false}},
      {"a shortcut change renders only the shortcut step",
       {{Event::shortcut_changed(), complete, {}},
        {Event::page_shown(Step::Shortcut), complete, {"Render"}},
        {Event::shortcut_changed(), complete, {"Render"}}},
       {Step::Shortcut, false, false, false, false}},
      {"closing during a run ends the wizard's waits and the run's, once",
       next_runs +
           Beats{{Event::closed(),
                  complete,
                  {"CancelWork", "Log { setup: cancelled, the wizard closed }", "CancelSetupRun"}},
                 {Event::closed(), complete, {}}},
       {Step::Components, true, false, false, false}},
      {"the window's activation re-checks only on the step and while nothing runs",
       on_partial_step +
           Beats{
               {Event::window_activated(), partial, {"StartRecheck"}},
               {Event::recheck_answered(false), partial, {}},
               {Event::install_pressed(),
                partial,
                {"Log { install: installing every missing component }", "Render", cancel_recheck,
                 "StartInstall"}},
               {Event::window_activated(), partial, {}},
               {install_end(Event::InstallEnd::Kind::Cancelled), partial, {"Render", arm_recheck}},
               {Event::setup_run_requested(Step::Shortcut, false),
                complete,
                {arm_busy, "Render", cancel_recheck, "StartSetupRun { Shortcut }"}},
               {Event::window_activated(), complete, {}},
               {Event::setup_run_ended(std::nullopt),
                complete,
                {"Log { setup: done }", "CancelTimer { Busy }", "Render", "ShowPage { Shortcut }"}},
               {Event::page_shown(Step::Shortcut), complete, {"Render"}},
               {Event::window_activated(), complete, {}}},
       {Step::Shortcut, false, false, false, false}},
      {"closing without a run only ends the wizard's waits",
       on_partial_step + Beats{{Event::closed(), partial, {"CancelWork"}}},
       {Step::Components, false, false, false, true}},
  };
  // The checks inside do not stop the loop, so one run of the test reports every case that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh default state, so cases may be added, removed or moved freely.
    // A case reaches its step through a page_shown event and not by setting the field.
    WizardState state;
    for (std::size_t i = 0; i < c.beats.size(); ++i) {
      // The index counts from 0 over the joined sequence, opening included. After on_partial_step,
      // which has 2 beats, the first beat written in the case itself is "event 2"; after
      // delayed_run_done, which has 5, it is "event 5".
      SCOPED_TRACE("event " + std::to_string(i));
      // Collected anew for each beat, so an effect that comes one event too early or too late
      // fails at that event.
      Lines got;
      // The call changes state in place and the next beat goes on from there, which makes the
      // order of the beats part of the test. The facts are not carried over; each beat passes its
      // own.
      for (const WizardEffect& effect : reduce_wizard(state, c.beats[i].event, c.beats[i].facts))
        got.push_back(debug_repr(effect));
      // Order and number both count: arm_busy, Render and StartSetupRun must come in just that
      // order. After a mismatch the state may already be off course, so look at the lowest failing
      // event of a case first.
      EXPECT_EQ(got, c.beats[i].effects);
    }
    // ShowPage does not move the state by itself; step changes when page_shown comes back. A case
    // that stops after "ShowPage { Shortcut }" therefore still expects Components.
    EXPECT_EQ(state.step, c.outcome.step);
    // A run counts from its start until its end or refusal arrives. closed does not clear the
    // flag: the case that closes during a run returns CancelSetupRun and still expects true.
    EXPECT_EQ(state.setup_running, c.outcome.setup_running);
    // One case expects true, and it stops right after Install was accepted. The others that start
    // an install go on to its end and expect false.
    EXPECT_EQ(state.installing, c.outcome.installing);
    // Expected true in one case, where a failed run is tried again and the second run is
    // cancelled: the flag is set even though the last run did not fail. Refused runs leave it
    // false.
    EXPECT_EQ(state.setup_failed, c.outcome.setup_failed);
    // Goes with the arm and cancel effects: showing the components step under partial sets it, and
    // an accepted Install clears it. Closing on that step leaves it true, as closed returns
    // CancelWork and no CancelTimer.
    EXPECT_EQ(state.recheck_armed, c.outcome.recheck_armed);
  }
}

// A line is held back only when it equals the one just before it, so a message may come again once
// another has been logged in between.
TEST(WizardFlow, TheLogDropsOnlyARepeatOfTheLastLine) {
  OnboardingLogFilter filter;
  Lines logged;
  // Of the five lines the second and the last repeat their neighbour and are dropped. The fourth,
  // an A after B, passes although A was logged before. The filter remembers what it was given, so
  // each line is offered once and in order.
  for (const char* line : {"A", "A", "B", "A", "A"})
    if (filter.admits(line))
      logged.push_back(line);
  EXPECT_EQ(logged, (Lines{"A", "B", "A"}));
}

// The delays come from the wizard's data, so that a shortened one takes
// effect at the next arming.
TEST(WizardFlow, TimersAreArmedForTheWizardsDelays) {
  // A copy, so that the shared partial keeps the default delays the sequences above expect.
  WizardFacts f = partial;
  // In the order of the fields: Busy 5, Advance 7, Recheck 9. Three different values show at once
  // if one timer is armed with another's delay.
  f.delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(7),
              std::chrono::milliseconds(9)};
  WizardState state;
  // Set directly instead of through page_shown, so no timer is armed yet and installs_changed
  // below is what arms the first one.
  state.step = Step::Components;
  std::vector<std::string> got;
  // The first event arms Recheck for 9ms, and its firing arms it again for 9ms and starts a
  // re-check. The delay is thus checked on both ways to arm it.
  for (const Event& event : {Event::installs_changed(), Event::timer_fired(WizardTimer::Recheck)})
    for (const WizardEffect& effect : reduce_wizard(state, event, f))
      got.push_back(debug_repr(effect));
  // The same three delays on complete facts, which the second half needs for a run to start.
  WizardFacts done = complete;
  done.delays = f.delays;
  // The firing above started a re-check, and no recheck_answered event follows here, so the flag
  // is put back by hand before recheck_finished is sent.
  state.rechecking = false;
  // recheck_finished(true) starts the delayed run and arms Busy for 5ms. The end of that run arms
  // Advance for 7ms, which it would not do for a run that was not delayed.
  for (const Event& event : {Event::recheck_finished(true), Event::setup_run_ended(std::nullopt)})
    for (const WizardEffect& effect : reduce_wizard(state, event, done))
      got.push_back(debug_repr(effect));
  // One list over all four events: two effects from installs_changed, two from the Recheck firing,
  // four from recheck_finished and four from setup_run_ended, 12 in all.
  EXPECT_EQ(got,
            (Lines{"Render", "ArmTimer { Recheck, 9ms }", "ArmTimer { Recheck, 9ms }",
                   "StartRecheck", "ArmTimer { Busy, 5ms }", "Render", "CancelTimer { Recheck }",
                   "StartSetupRun { Shortcut, delayed }", "Log { setup: done }",
                   "CancelTimer { Busy }", "Render", "ArmTimer { Advance, 7ms }"}));
}

} // namespace
} // namespace vesk
