// The onboarding probe's scenario groups: Install all on a bare machine and
// an install started elsewhere; the shell extension and partial installs;
// the model that follows the desktop's language.
#include "probes/onboarding_probe.hpp"

#include "platform-core/debug_format.hpp"
#include "platform/gnome/gnome_components.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "probes/probe_store.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopComponentStatus::Kind;
using Texts = std::vector<std::string>;

// "{label} {value}" lines, the labels translated.
std::string labelled_details(const std::vector<std::pair<const char*, std::string>>& lines) {
  std::string text;
  // The line break goes before each line but the first, so the text ends without one. That matters
  // because the reports are compared whole: {"Exit status:", "1"} after {"Executable:", "drup"}
  // gives "Executable: drup\nExit status: 1" in an untranslated session.
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += (i ? "\n" : "") + std::string(_(lines[i].first)) + " " + lines[i].second;
  return text;
}

// Takes out each U+2060, the invisible character that forbids a line break, so that a label's text
// can be compared with the plain report text it was made from.
std::string without_word_joiners(std::string text) {
  const std::string joiner = "\u2060";
  // The search goes on from the same index after an erase, because the text behind the joiner has
  // moved down to it. Two joiners in a row are therefore both found.
  for (std::size_t at = text.find(joiner); at != std::string::npos; at = text.find(joiner, at))
    text.erase(at, joiner.size());
  return text;
}

// Where the widget's top-left corner lies in `ancestor`, -1 when unknown.
double top_in(GtkWidget* widget, GtkWidget* ancestor) {
  graphene_point_t point;
  // The point is given in the widget's own coordinates, so its origin is the top-left corner, and
  // the conversion yields where that corner lies in the ancestor.
  const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  if (!gtk_widget_compute_point(widget, ancestor, &origin, &point))
    return -1;
  return point.y;
}

// Asks the window which of its widgets holds the focus, which GTK answers even while the window
// itself is not the active one. A dialog or another window in front does not change the result.
bool has_focus(const OnboardingStage& stage, GtkWidget* widget) {
  return gtk_window_get_focus(GTK_WINDOW(stage.window.get())) == widget;
}

// Next from the welcome step, then the components step with its button and
// status.
ProbeFailure reach_components(const OnboardingStage& stage) {
  stage.wait_until_window_active();
  stage.next();
  // Returns as soon as the page exists. Its offer may still be on the way by then, so callers that
  // click or read the offer wait for it themselves.
  if (!iterate_until([&] { return static_cast<bool>(stage.components_page()); }))
    return "the component step shows no component page";
  return std::nullopt;
}

// ---- Install all ------------------------------------------------------------------

const char* const failed_hook = "cannot perform the following tasks:\n- Run install hook";

// Follows the refusal toast to its report and checks the text, the layout and the closing. It has
// to run while that toast is still up, since the Details button is found by its label in the
// wizard's window.
ProbeFailure check_refusal_report(const OnboardingStage& stage) {
  Ref<GtkWidget> details_button = retain(find_button_labelled(stage.window_widget(), _("Details")));
  if (!details_button)
    return "the refusal toast has no Details button";
  g_signal_emit_by_name(details_button.get(), "clicked");
  stage.wait_for_visible_dialog();
  Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(stage.window.get()));
  // The null test comes first because the type check and the reads after it work on the dialog's
  // pointer.
  if (!dialog || !VESK_IS_OPERATION_ERROR_DIALOG(dialog.get()))
    return "Details opened no failure report";
  const std::string details = get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog.get()));
  // The labels go through the translations but the values do not, so the comparison holds in a
  // translated session too.
  const std::string expected = labelled_details({{"Executable:", "pkexec"},
                                                 {"Arguments:", "/usr/bin/vesk-config --set-up"},
                                                 {"Exit status:", "127"},
                                                 {"Message:", "Not authorized"}});
  if (details != expected)
    return "the refusal's report reads " + debug_repr(details);
  // Compares the label with the report text once the joiners are out; with them in, a correct
  // label would not match.
  Ref<GtkWidget> text = retain(find_widget(GTK_WIDGET(dialog.get()), [&](GtkWidget* w) {
    return GTK_IS_LABEL(w) && without_word_joiners(gtk_label_get_text(GTK_LABEL(w))) == details;
  }));
  const std::string copy_text = _("Copy Details");
  Ref<GtkWidget> copy = retain(find_widget(GTK_WIDGET(dialog.get()), [&](GtkWidget* w) {
    return GTK_IS_LABEL(w) && copy_text == gtk_label_get_text(GTK_LABEL(w));
  }));
  if (!text || !copy)
    return "the failure report lacks its text or Copy Details";
  // Positions and heights mean something only once both labels are laid out, so the measuring
  // waits until they show and the layout has come to rest.
  wait_until_both_shown(text, copy);
  settle_within(probe_pump_limit);
  GtkWidget* root = GTK_WIDGET(dialog.get());
  // The empty space from the bottom of the text to the top of the Copy Details label. With the
  // text at 100 and 80 px tall, a label at 196 leaves 16 px and passes, while one at 205 leaves 25
  // px and fails. It is measured to the label, so padding above the label counts as well.
  const double gap = top_in(copy, root) - top_in(text, root) - gtk_widget_get_height(text);
  if (gap > 24)
    return "the report leaves " + std::to_string(static_cast<int>(gap)) +
           " px between its text and Copy Details";
  std::optional<std::chrono::steady_clock::time_point> last_close;
  if (!force_close_visible_dialog(GTK_WINDOW(stage.window.get()), dialog, last_close))
    return "the failure report did not close";
  return std::nullopt;
}

// Presents a report of 200 lines directly, without a failing run, and checks that it scrolls and
// stays no taller than the wizard's window. The story's counts of set-ups and installs are
// untouched by it.
ProbeFailure check_long_report(const OnboardingStage& stage) {
  std::string lines;
  for (int i = 0; i < 200; ++i)
    lines += "line\n";
  OperationErrorDialog* dialog = operation_error_dialog_new("heading", "summary", lines);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), stage.window_widget());
  // A reference of its own keeps the dialog valid through the measuring and the closing below,
  // whatever the window does with it meanwhile.
  Ref<GtkWindow> keep = retain(GTK_WINDOW(dialog));
  wait_until_shown(GTK_WIDGET(dialog));
  settle_within(probe_pump_limit);
  // Only the body begins with two such lines; the heading and the summary are single words, so the
  // match cannot land on them.
  Ref<GtkWidget> label = retain(find_widget(GTK_WIDGET(dialog), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) &&
           std::string_view(gtk_label_get_text(GTK_LABEL(w))).starts_with("line\nline");
  }));
  // A body label that was not found counts as not scrolling, so missing text fails the check below
  // too.
  const bool scrolls = label && gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
  const int dialog_height = gtk_widget_get_height(GTK_WIDGET(dialog));
  const int window_height = gtk_widget_get_height(stage.window_widget());
  if (!scrolls || dialog_height > window_height)
    return "a long report is " + std::to_string(dialog_height) + " px tall in a " +
           std::to_string(window_height) + " px window, scrolling " + probe_truth(scrolls);
  std::optional<std::chrono::steady_clock::time_point> last_close;
  if (!force_close_visible_dialog(GTK_WINDOW(stage.window.get()), keep, last_close))
    return "the long report did not close";
  return std::nullopt;
}

// One wizard walks through all the steps from A to K, and each step starts from what the one
// before left. The counts add up on the way: set_up_runs is 1 after the dismissed prompt, 2 after
// the refused one, 3 from D to G and 4 from H on. A step put in between or moved shifts the
// numbers the later ones expect.
ProbeFailure install_all_story(GtkApplication* application) {
  StageFixture fixture;
  fixture.machine = new_probe_machine();
  fixture.machine->nothing_installed = true;
  fixture.desktop = Kind::NotRunning;
  fixture.facts = FactSet::BareSurfaceNotRunning;
  fixture.timers = quick_timers(60s);
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  ProbeMachine& machine = *stage.machine;
  ProbeDesktopComponents& desktop = *stage.desktop;
  // Only the raw pointer is kept here, so it relies on the window keeping its Next button. The
  // stage closes after the last use.
  GtkWidget* forward = GTK_WIDGET(stage.forward().get());

  stage.wait_until_window_active();
  stage.next();
  // Waits for the status text as well as the button, since the button's place is recorded below
  // and a text that came later could still move it.
  iterate_until([&] {
    Ref<GtkButton> button = stage.install_button();
    return button && gtk_widget_get_mapped(GTK_WIDGET(button.get())) &&
           stage.plain_status_text().has_value();
  });
  settle_within(probe_pump_limit);
  Ref<OnboardingComponents> page = stage.components_page();
  if (!page)
    return "the component step shows no component page";
  Ref<GtkButton> install = get_components_install_button(page);
  GtkWidget* install_widget = GTK_WIDGET(install.get());
  // The reference for J, which wants the button back at exactly this place after four runs; a
  // shift of one pixel fails it.
  const double install_top = top_in(install_widget, GTK_WIDGET(page.get()));

  // A. The prompt dismissed.
  machine.queue_set_up_outcome(dismissed_prompt_outcome());
  stage.install();
  // The count is what tells that the prompt was asked. A footer at rest alone could be the one
  // from before the click.
  bool held = iterate_until([&] { return machine.set_up_runs == 1 && stage.footer_offers_idle(); });
  // A dismissed prompt is the user's own choice, so it must leave no message, and no install may
  // have been asked for without the flag.
  if (!held || !stage.toast_texts().empty() || !machine.requested_installs().empty())
    return "a dismissed prompt left " + debug_repr(stage.install_caption()) + " after " +
           std::to_string(machine.set_up_runs) + " writes, toasts " +
           debug_repr(stage.toast_texts()) + ", installs " +
           debug_repr(machine.requested_installs());
  write_probe_line("onboarding-install", "a dismissed prompt stops silently");

  // B. The prompt refused.
  machine.queue_set_up_outcome(refused_prompt_outcome());
  stage.install();
  // Both conditions are waited for together, because the toast and the footer's return need not
  // come in the same turn of the loop.
  held = iterate_until([&] {
    return stage.toast_reads("Could not let Vesk run in the background") &&
           stage.footer_offers_idle();
  });
  // Two by now: the dismissed prompt and this one. A higher count would mean the wizard had asked
  // again by itself.
  if (!held || machine.set_up_runs != 2)
    return "a refused prompt left " + debug_repr(stage.install_caption()) + " with toasts " +
           debug_repr(stage.toast_texts());
  // Done before anything else is clicked, while the toast and its Details button are still there.
  // It closes the report again, so the next dialog looked up is a new one.
  if (ProbeFailure failed = check_refusal_report(stage))
    return failed;
  write_probe_line("onboarding-install", "a refusal reverts with a toast and its report");

  // C. A long report.
  if (ProbeFailure failed = check_long_report(stage))
    return failed;
  write_probe_line("onboarding-install", "a long report scrolls inside the window");

  // D. The running button keeps the focus.
  machine.hold_set_up = true;
  // The button takes the focus before the run starts, so that the check below has something to
  // lose.
  gtk_widget_grab_focus(install_widget);
  stage.install();
  held = iterate_until([&] {
    return stage.footer_installing(_("Enabling user daemons support")) && machine.set_up_runs == 3;
  });
  // Next must be insensitive as well: the step cannot be left while its run is waiting for drupd.
  if (!held || gtk_widget_get_sensitive(forward))
    return "while drupd asks for the flag the step shows " + debug_repr(stage.install_caption()) +
           ", " + debug_repr(stage.busy_status_text());
  if (!has_focus(stage, install_widget))
    return "the install button lost the window's focus while the run went";
  write_probe_line("onboarding-install", "the running button keeps the window's focus");
  // The run is still held here, so this second activation meets a button that kept the focus but
  // must not act.
  stage.install();
  // There is nothing to wait for when the expected result is that nothing happens, so the loop is
  // given its time and the count is read afterwards.
  settle_within(probe_pump_limit);
  if (machine.set_up_runs != 3)
    return "activating the running button asked drupd again";

  // E. Each step named.
  machine.set_install_held("vesk", true);
  machine.set_install_held("vesk-parakeet", true);
  // Released only after both installs are held. The other way round, the run could pass through
  // the app and the model before their steps were seen.
  machine.hold_set_up = false;
  held = iterate_until([&] { return stage.footer_installing(_("Installing Dictation app")); });
  // Only the app has been asked for so far: the model's install must wait until the app's has
  // ended.
  if (!held || machine.requested_installs() != Texts{"vesk"})
    return "after the flag the step shows " + debug_repr(stage.busy_status_text()) + ", installs " +
           debug_repr(machine.requested_installs());
  write_probe_line("onboarding-install", "each step named while it runs");

  // F. The percentage.
  machine.set_held_progress(42);
  // The same step text as before, now with the figure set above, so the match fails if the caption
  // loses its percentage or names another step.
  const std::string app_at_42 = expected_progress_text("Installing Dictation app", 42);
  if (!iterate_until([&] { return stage.footer_installing(app_at_42); }))
    return "a download under way shows " + debug_repr(stage.busy_status_text());
  write_probe_line("onboarding-install", "the download's percentage shown");

  // G. A failed step.
  machine.set_held_progress(std::nullopt);
  // Lets the app's install end well. The model stays held, which stops the run at the next step
  // for the check that follows.
  machine.set_install_held("vesk", false);
  held =
      iterate_until([&] { return stage.footer_installing(_("Installing speech-to-text model")); });
  if (!held || machine.requested_installs() != Texts{"vesk", "vesk-parakeet"})
    return "after the app the step shows " + debug_repr(stage.busy_status_text()) + ", installs " +
           debug_repr(machine.requested_installs());
  // Set while the model is the install under way, so the failure meets that one and not the app,
  // which has already ended. Releasing the model afterwards brings the failure out.
  machine.set_install_failure(std::string(failed_hook));
  machine.set_install_held("vesk-parakeet", false);
  // The app is installed by now, so the offer after the failure must be the one for the model and
  // the extension, smaller than the first.
  const std::string model_offer = expected_offer_text(FactSet::ModelMissingSurfaceNotRunning);
  const std::string failed_heading = _("Installing the speech-to-text model failed");
  held = iterate_until([&] {
    return stage.toast_reads("Installing the speech-to-text model failed") &&
           stage.footer_offers_after_failure(failed_heading, model_offer);
  });
  // No enable may have happened: a run that fails at the model must not go on to the extension.
  if (!held || desktop.set_ups != 0)
    return "a failed model install left " + debug_repr(stage.install_caption()) + ", " +
           debug_repr(stage.plain_status_text()) + ", toasts " + debug_repr(stage.toast_texts());
  // The hook's message has two lines, so the report puts it below its label. The refusal's single
  // line stands beside the label, as "Message: Not authorized".
  const std::string expected_failure =
      labelled_details({{"Executable:", "drup"},
                        {"Arguments:", "install --edge vesk-parakeet"},
                        {"Exit status:", "1"}}) +
      "\n" + _("Message:") + "\n" + failed_hook;
  const std::optional<std::string> failure = stage.open_toast_details();
  // A report that could not be opened gives no text, which is unequal to the expected one and
  // fails here too.
  if (failure != expected_failure)
    return "the failed install's report reads " + debug_repr(failure.value_or(""));
  write_probe_line("onboarding-install", "a failed step reverts with a toast and its report");
  write_probe_line("onboarding-install", "the size covers only what is missing");

  // H. The second run installs what is missing and connects it.
  machine.set_install_failure(std::nullopt);
  machine.set_held_progress(10);
  // Brings the focus back after the reports, so that J can see it pass from this button to Next.
  gtk_widget_grab_focus(install_widget);
  stage.install();
  const std::string model_at_10 = expected_progress_text("Installing speech-to-text model", 10);
  // The fourth set-up is waited for together with the caption, which ties the progress text to
  // this run and not to the failed one.
  held = iterate_until(
      [&] { return stage.footer_installing(model_at_10) && machine.set_up_runs == 4; });
  const std::vector<SetUpPlan> plans = machine.recorded_set_up_plans();
  // The plans of the third and fourth set-ups. The first asks for the flag and names both
  // packages; by the second the flag is on and the app installed, so it carries false and only the
  // model. Both connect the model.
  const std::vector<SetUpPlan> expected_plans = {{true, {"vesk", "vesk-parakeet"}, "vesk-parakeet"},
                                                 {false, {"vesk-parakeet"}, "vesk-parakeet"}};
  // The size is tested before the last two plans are cut out, since begin() + 2 needs that many to
  // exist. The model appears twice among the installs, once for the failed try and once for this
  // one.
  if (!held || machine.requested_installs() != Texts{"vesk", "vesk-parakeet", "vesk-parakeet"} ||
      plans.size() != 4 || !probe_records_equal({plans.begin() + 2, plans.end()}, expected_plans))
    return "the second run shows " + debug_repr(stage.busy_status_text()) + " after " +
           std::to_string(machine.set_up_runs) + " set-ups " + debug_plans(plans) + ", installs " +
           debug_repr(machine.requested_installs());
  write_probe_line("onboarding-install", "the set-up connects the model it installs");

  // I. The extension last.
  desktop.hold = true;
  // Clearing the progress is what lets the model's install end here, as no install has been held
  // since G. The extension was put on hold just before, so the run stops there and not at its end.
  machine.set_held_progress(std::nullopt);
  held = iterate_until(
      [&] { return stage.footer_installing(_("Setting up the dictation indicator")); });
  // One enable, and it came after the installs: the count was still 0 when the model had failed.
  if (!held || desktop.set_ups != 1 || gtk_widget_get_sensitive(forward))
    return "after the model the step shows " + debug_repr(stage.busy_status_text()) + ", " +
           std::to_string(desktop.set_ups) + " enables, Next sensitive " +
           probe_truth(gtk_widget_get_sensitive(forward));
  write_probe_line("onboarding-install", "the extension is enabled last");

  // J. The finished run. The installed caption shows while the run still
  // waits for the daemon (its spinner hides the plain status); the run has
  // ended once Next can be used.
  desktop.hold = false;
  // The position is compared exactly with the one taken before the first run. The single journal
  // entry stands for the daemon's restart, so a run that applied its set-up twice fails as well.
  held = iterate_until([&] {
    return stage.footer_installed() && machine.journal_entries().size() == 1 &&
           !stage.plain_status_text() &&
           top_in(install_widget, GTK_WIDGET(page.get())) == install_top &&
           gtk_widget_get_sensitive(forward) && gtk_widget_get_can_target(forward);
  });
  if (!held || stage.tag() != "components")
    return "a finished run shows " + debug_repr(stage.install_caption()) + " on " + stage.tag() +
           ", applied " + debug_journal(machine.journal_entries());
  // The install button had the focus when the run began. Left there, the keyboard user would sit
  // on a button with nothing more to do.
  if (!has_focus(stage, forward))
    return "a finished run left the window's focus off Next";
  write_probe_line("onboarding-install", "a finished run hands the focus to Next");
  write_probe_line("onboarding-install", "installed, then set up");
  write_probe_line("onboarding-install", "the button keeps its place");

  // K. Next skips the pause.
  stage.next();
  // Still one restart in the journal: leaving the step by hand must not apply the set-up a second
  // time.
  if (!stage.wait_for_page_tag("shortcut") || !stage.journal_is_one_restart())
    return "Next after the run reached " + stage.tag() + " having applied " +
           debug_journal(machine.journal_entries());
  write_probe_line("onboarding-install", "Next skips the pause");
  stage.close();
  return std::nullopt;
}

// The probe never presses the install button here. The wizard has to notice the pending install by
// itself, show its progress and follow it to its end, and the list of requested installs must stay
// empty all the way.
ProbeFailure install_started_elsewhere(GtkApplication* application) {
  StageFixture fixture;
  fixture.machine = new_probe_machine();
  fixture.machine->nothing_installed = true;
  // With the flag already on there is no prompt to answer, so the pending install is the only
  // thing the step can be busy with.
  fixture.machine->user_daemons_on = true;
  fixture.machine->add_pending_install("vesk");
  fixture.machine->set_held_progress(7);
  fixture.desktop = Kind::NotInstalled;
  fixture.facts = FactSet::DaemonsOnly;
  fixture.timers = quick_timers();
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  ProbeMachine& machine = *stage.machine;
  stage.wait_until_window_active();
  stage.next();
  settle_within(probe_pump_limit);

  const std::string app_at_7 = expected_progress_text("Installing Dictation app", 7);
  const bool held = iterate_until([&] { return stage.footer_installing(app_at_7); });
  // An entry in the list would mean the wizard had started a second install of a package already
  // on its way.
  if (!held || !machine.requested_installs().empty())
    return "an install started elsewhere shows " + debug_repr(stage.busy_status_text()) +
           ", installs " + debug_repr(machine.requested_installs());
  write_probe_line("onboarding-install", "an install started elsewhere is followed");

  // The app now reads as installed while its install is still pending. Setting daemon_only first
  // leaves no moment with both flags off, which is how the machine looks when the extension alone
  // is missing.
  if (machine.nothing_installed) {
    machine.daemon_only = true;
    machine.nothing_installed = false;
  }
  // Counts on from here until at least five more reads have been made: from 12 it waits for 17.
  // After that many, the wizard has had the chance to see the app and move on too early.
  const std::uint64_t reads = machine.backend_reads;
  const bool waited = iterate_until([&] { return machine.backend_reads > reads + 4; });
  // The caption must still name the app at 7 percent and Next must still be barred, because the
  // install itself has not ended.
  if (!waited || !stage.footer_installing(app_at_7) || stage.forward_sensitive())
    return "an app found mid-install did not wait for its change";
  write_probe_line("onboarding-install", "a component waits for its change");

  // This ends the pending install, and the only part left to offer is the model.
  machine.set_held_progress(std::nullopt);
  const std::string offer = expected_offer_text(FactSet::ModelMissing);
  const bool offered = iterate_until([&] { return stage.footer_offers(offer); });
  if (!offered || !machine.requested_installs().empty()) {
    const std::string caption = stage.install_caption();
    // An empty caption is turned into none, so that the failure sentence tells a missing caption
    // from one with text.
    return "an install followed to its end shows " +
           debug_repr(caption.empty() ? std::nullopt : std::optional<std::string>(caption));
  }
  write_probe_line("onboarding-install", "followed to its end, the model left");
  stage.close();
  return std::nullopt;
}

// ---- The shell extension and partial installs -------------------------------------

OnboardingStage open_extension_stage(GtkApplication* application, Kind desktop, FactSet facts,
                                     bool daemon_only) {
  StageFixture fixture;
  fixture.machine = new_probe_machine();
  // When true, the app is there and the model is missing; when false, only the extension can be
  // left to set up.
  fixture.machine->daemon_only = daemon_only;
  fixture.desktop = desktop;
  fixture.facts = facts;
  fixture.timers = quick_timers(50ms);
  return open_onboarding_stage(application, fixture);
}

// The offer when nothing but the extension is missing: the button can be clicked but is not the
// suggested one, Next is, and no status text shows. Both the first offer and the return after a
// failure are checked with it, so the two must look the same.
bool extension_only_offer(const OnboardingStage& stage) {
  Ref<GtkButton> install = stage.install_button();
  GtkWidget* forward = GTK_WIDGET(stage.forward().get());
  return install && stage.install_caption() == _("Install all components") &&
         gtk_widget_get_sensitive(GTK_WIDGET(install.get())) &&
         button_has_plain_style(GTK_WIDGET(install.get()), false) && !stage.plain_status_text() &&
         !stage.busy_status_text() && gtk_widget_get_sensitive(forward) &&
         button_has_plain_style(forward, true);
}

// Two enables on one stage: the first fails and must bring back the offer with a report, the
// second succeeds and moves the wizard on. The count of enables is 1 and then 2.
ProbeFailure extension_left(GtkApplication* application) {
  OnboardingStage stage =
      open_extension_stage(application, Kind::NotRunning, FactSet::ExtensionLeft, false);
  if (ProbeFailure failed = reach_components(stage))
    return failed;
  ProbeDesktopComponents& desktop = *stage.desktop;
  // The step's offer follows the first re-check of the components, which
  // may still be on its way when the step shows.
  if (!iterate_until([&] { return extension_only_offer(stage); })) {
    Ref<GtkButton> install = stage.install_button();
    return "with only the extension left the step offers " + debug_repr(stage.install_caption()) +
           " (classes " + debug_repr(collect_style_classes(GTK_WIDGET(install.get()))) +
           "), Next sensitive " + probe_truth(stage.forward_sensitive());
  }
  const std::string uuid = shell_extension_uuid;
  const std::string reason = "gnome-shell could not run " + uuid + ": TypeError: boom";
  // The failure is in place before the click, so the first enable is sure to meet it.
  desktop.failure = reason;
  stage.install();
  // The toast and the restored offer are awaited together; the toast alone could show while the
  // button was still busy.
  const bool failed = iterate_until([&] {
    return stage.toast_reads("Setting up the dictation indicator failed") &&
           extension_only_offer(stage);
  });
  if (!failed || desktop.set_ups != 1)
    return "a failed enable left " + debug_repr(stage.install_caption()) + " with toasts " +
           debug_repr(stage.toast_texts());
  // The enable's report names the D-Bus call with the extension's identifier in quotes, then the
  // reason on a line of its own, which has to arrive unchanged.
  const std::string expected = std::string(_("D-Bus call:")) +
                               " org.gnome.Shell.Extensions.EnableExtension(" + debug_repr(uuid) +
                               ")\n" + _("Message:") + " " + reason;
  const std::optional<std::string> details = stage.open_toast_details();
  if (details != expected)
    return "the failed enable's report reads " + debug_repr(details.value_or(""));
  write_probe_line("onboarding-extension", "only it left, Next leads and a failure is reported");

  // Taken away before the second click, so that the same button now succeeds with nothing else
  // changed.
  desktop.failure.reset();
  stage.install();
  // Next is not clicked here: after a finished run the wizard has to reach the shortcut step by
  // itself.
  if (!stage.wait_for_page_tag("shortcut") || desktop.set_ups != 2)
    return "enabling the extension alone reached " + stage.tag() + " after " +
           std::to_string(desktop.set_ups) + " enables";
  // The note belongs to an extension that waits for the next login, the case next_login covers.
  // Here it already runs.
  if (stage.relogin_note_shown())
    return "an extension running now still asks for a re-login";
  write_probe_line("onboarding-extension", "enabled by the button, then moved on");
  stage.close();
  return std::nullopt;
}

ProbeFailure next_login(GtkApplication* application) {
  OnboardingStage stage =
      open_extension_stage(application, Kind::NotSetUp, FactSet::ExtensionNotSetUp, false);
  if (ProbeFailure failed = reach_components(stage))
    return failed;
  // The button takes a click once the first re-check has offered it.
  iterate_until([&] {
    Ref<GtkButton> install = stage.install_button();
    return install && gtk_widget_get_sensitive(GTK_WIDGET(install.get()));
  });
  stage.install();
  // The note is waited for along with the page, since it may appear only after the step has
  // changed.
  const bool done =
      iterate_until([&] { return stage.tag() == "shortcut" && stage.relogin_note_shown(); });
  if (!done || stage.desktop->set_ups != 1)
    return "listing the extension for the next login reached " + stage.tag() + " after " +
           std::to_string(stage.desktop->set_ups) + " enables, note shown " +
           probe_truth(stage.relogin_note_shown());
  write_probe_line("onboarding-extension", "listed for the next login, and a re-login asked for");
  stage.close();
  return std::nullopt;
}

// The app is present, the model missing and the extension not available. The run must finish
// without the extension and without a single try to enable it.
ProbeFailure partial(GtkApplication* application) {
  OnboardingStage stage =
      open_extension_stage(application, Kind::NotInstalled, FactSet::ModelMissing, true);
  if (ProbeFailure failed = reach_components(stage))
    return failed;
  ProbeMachine& machine = *stage.machine;
  const std::string offer = expected_offer_text(FactSet::ModelMissing);
  if (!iterate_until([&] { return stage.footer_offers(offer); }))
    return "a machine missing only the model offers " + debug_repr(stage.plain_status_text());
  write_probe_line("onboarding-partial", "sized for the model alone");

  machine.queue_set_up_outcome(dismissed_prompt_outcome());
  stage.install();
  // The offer is the same before the click and after the dismissal, so only the count shows that
  // the prompt was asked in between.
  iterate_until([&] { return machine.set_up_runs == 1 && stage.footer_offers(offer); });
  if (!machine.requested_installs().empty() || !stage.toast_texts().empty())
    return "a dismissed install prompt left installs " + debug_repr(machine.requested_installs()) +
           ", toasts " + debug_repr(stage.toast_texts());
  write_probe_line("onboarding-partial", "a dismissed install prompt stops silently");

  stage.install();
  const bool moved = stage.wait_for_page_tag("shortcut");
  // Two set-ups, the dismissed one and this one, but a single install and a single restart: the
  // dismissed run left nothing behind that was carried out later.
  if (!moved || machine.requested_installs() != Texts{"vesk-parakeet"} ||
      machine.set_up_runs != 2 || stage.desktop->set_ups != 0 || !stage.journal_is_one_restart())
    return "installing the model alone reached " + stage.tag() + ": installs " +
           debug_repr(machine.requested_installs()) + ", " + std::to_string(machine.set_up_runs) +
           " set-ups, " + std::to_string(stage.desktop->set_ups) + " enables, applied " +
           debug_journal(machine.journal_entries());
  write_probe_line("onboarding-partial", "only the model installed, then moved on");
  write_probe_line("onboarding-optional", "an unavailable extension holds nothing");
  stage.close();
  return std::nullopt;
}

// ---- The desktop's language -----------------------------------------------------------

StageFixture language_fixture(WizardLanguages languages) {
  StageFixture fixture;
  fixture.machine = new_probe_machine();
  fixture.machine->daemon_only = true;
  fixture.desktop = Kind::NotInstalled;
  fixture.facts = FactSet::ModelMissing;
  fixture.timers = quick_timers(50ms);
  // The language scenarios start from the same machine, one that lacks only the model, and differ
  // in this value, so a different model can come only from the language.
  fixture.languages = languages;
  return fixture;
}

// The wizard's languages are held back by a gate. The scenario first looks at the step while they
// are unknown, then sends them and lets the install run.
ProbeFailure chinese_desktop(GtkApplication* application) {
  OnboardingStage stage =
      open_onboarding_stage(application, language_fixture(WizardLanguages::Gated));
  ProbeMachine& machine = *stage.machine;
  stage.wait_until_window_active();
  stage.next();
  settle_within(probe_pump_limit);
  // A click made before the language is known, which must start nothing: the model to install is
  // not decided yet.
  stage.install();
  settle_within(probe_pump_limit);
  Ref<GtkButton> install = stage.install_button();
  const bool sensitive = install && gtk_widget_get_sensitive(GTK_WIDGET(install.get()));
  // Three signs that the step is waiting: no usable button, no offer in the status, and no set-up
  // from the early click.
  if (sensitive || stage.plain_status_text() || machine.set_up_runs != 0)
    return "before the language is read the button is sensitive " + probe_truth(sensitive) +
           ", notes " + debug_repr(stage.plain_status_text()) + ", set-ups " +
           std::to_string(machine.set_up_runs);
  write_probe_line("onboarding-language", "nothing offered before the language is read");

  // With this fault switched on, the wizard's reading tasks are cancelled just before the
  // languages are sent, which leads to the closed channel reported below.
  if (onboarding_fault("language-channel"))
    if (std::shared_ptr<SetupWizard> wizard = stage.wizard.lock())
      wizard->cancel_reading_tasks();
  if (!stage.gate || !stage.gate->send({"zh_CN"}))
    return "sending on a closed channel";
  const std::string offer = expected_offer_text(FactSet::ModelMissing, {"zh_CN"});
  // The button and the offer are checked in one condition, so the click that follows meets a
  // button already tied to the Chinese model.
  const bool offered = iterate_until([&] {
    Ref<GtkButton> button = stage.install_button();
    return button && gtk_widget_get_sensitive(GTK_WIDGET(button.get())) &&
           stage.footer_offers(offer);
  });
  if (!offered)
    return "a Chinese desktop's step offers " + debug_repr(stage.plain_status_text());
  stage.install();
  const bool moved = stage.wait_for_page_tag("shortcut");
  const std::vector<SetUpPlan> plans = machine.recorded_set_up_plans();
  // Exactly one plan is expected, so the early click must not have been kept and run later. Its
  // flag is false because only the model was missing, and the same model is installed and
  // connected.
  if (!moved || !probe_records_equal(plans, {{false, {"vesk-funasr"}, "vesk-funasr"}}))
    return "a Chinese desktop reached " + stage.tag() + " with set-ups " + debug_plans(plans);
  write_probe_line("onboarding-language", "a Chinese desktop installs and connects FunASR");
  stage.close();
  return std::nullopt;
}

ProbeFailure bengali_desktop(GtkApplication* application) {
  // The probe keeps its own hold on the store, so it can read what the wizard wrote there.
  auto store = std::make_shared<ProbeStore>();
  StageFixture fixture = language_fixture(WizardLanguages::Bengali);
  fixture.settings = store;
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  if (ProbeFailure failed = reach_components(stage))
    return failed;
  const bool offered = iterate_until([&] {
    Ref<GtkButton> button = stage.install_button();
    return button && gtk_widget_get_sensitive(GTK_WIDGET(button.get()));
  });
  if (!offered)
    return "a Bengali desktop's step never offers its model";
  stage.install();
  stage.wait_for_page_tag("shortcut");
  // Only the connected model of each set-up is compared. The list must hold a single entry, so a
  // second set-up fails it even with the right model.
  std::vector<std::optional<std::string>> connects;
  for (const SetUpPlan& plan : stage.machine->recorded_set_up_plans())
    connects.push_back(plan.connect);
  // The model alone is not enough: the spoken language must have been stored as well, as "bn".
  if (connects != std::vector<std::optional<std::string>>{std::string("vesk-whisper")} ||
      store->stored_text() != std::optional<std::string>("bn"))
    return "a Bengali desktop set up " + debug_plans(stage.machine->recorded_set_up_plans()) +
           ", spoken language " + debug_repr(store->stored_text());
  write_probe_line("onboarding-language",
                   "a Bengali desktop installs Whisper and sets it to Bengali");
  stage.close();
  return std::nullopt;
}

} // namespace

// A failure ends the group at once, and its sentence is handed to the caller. Each story opens a
// stage over a machine of its own, so the second does not depend on what the first installed.
ProbeFailure run_onboarding_install_scenarios(GtkApplication* application) {
  if (ProbeFailure failed = install_all_story(application))
    return failed;
  return install_started_elsewhere(application);
}

ProbeFailure run_onboarding_extension_scenarios(GtkApplication* application) {
  // The three run in this order, each with a new stage, and the first failure keeps the rest from
  // running.
  for (ProbeFailure (*wizard)(GtkApplication*) : {extension_left, next_login, partial})
    if (ProbeFailure failed = wizard(application))
      return failed;
  return std::nullopt;
}

ProbeFailure run_onboarding_language_scenarios(GtkApplication* application) {
  // The gated wizard goes first; the Bengali one runs only if it passed, and its result is then
  // the group's.
  if (ProbeFailure failed = chinese_desktop(application))
    return failed;
  return bengali_desktop(application);
}

} // namespace vesk
