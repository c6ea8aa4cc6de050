// The onboarding probe: real set-up wizards over the probe machine, driven
// through a first run on a bare machine, the install, extension and
// language scenarios, the automatic set-up, the set-up run, the last step
// and Done.
#include "probes/onboarding_probe.hpp"

#include "platform-core/debug_format.hpp"
#include "probes/fake_command_runner.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_modes.hpp"
#include "probes/probe_report.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopComponentStatus::Kind;

constexpr const char* onboarding_probe_name = "onboarding";

// The machine starts with nothing installed. The set-up stages later flip `nothing_installed` back
// to false while the wizard is open, which is how components turn up without the wizard itself
// having installed them.
std::shared_ptr<ProbeMachine> bare_machine() {
  std::shared_ptr<ProbeMachine> machine = new_probe_machine();
  machine->nothing_installed = true;
  return machine;
}

// This asks the icon theme of the window's display whether it knows the name; it does not show
// that an icon is drawn. `shows_welcome_icon` covers the drawn one.
bool shows_themed_icon(GtkWidget* window) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(window));
  return gtk_icon_theme_has_icon(theme, "com.halvaren.Vesk.Config");
}

// Looks for one mapped image that meets every condition at once, so an icon on a hidden page does
// not count. The storage type is tested first because only a paintable image has a paintable to
// measure.
bool shows_welcome_icon(GtkWidget* window) {
  return static_cast<bool>(find_widget(window, [](GtkWidget* widget) {
    if (!GTK_IS_IMAGE(widget) || !gtk_widget_get_mapped(widget))
      return false;
    GtkImage* image = GTK_IMAGE(widget);
    if (gtk_image_get_storage_type(image) != GTK_IMAGE_PAINTABLE)
      return false;
    // `g_object_get` hands back a newly allocated copy of the string, so `GCharPtr` takes it over
    // at once and frees it on either way out of the lambda.
    char* path = nullptr;
    g_object_get(image, "resource", &path, nullptr);
    GCharPtr resource(path);
    GdkPaintable* paintable = gtk_image_get_paintable(image);
    // The path shows which picture was asked for, the positive intrinsic width that the paintable
    // has a size of its own, and the pixel size that the step shows it at 96. A matching path
    // alone would say nothing about the last two.
    return resource.str() == "/com/halvaren/Vesk/Config/icons/scalable/apps/"
                             "com.halvaren.Vesk.Config.svg" &&
           paintable && gdk_paintable_get_intrinsic_width(paintable) > 0 &&
           gtk_image_get_pixel_size(image) == 96;
  }));
}

// Two signs count as commands to paste: a mapped widget in the monospace style, or a mapped button
// with the copy icon. Either one is enough, so a command shown without a copy button is still
// found.
bool shows_commands_to_paste(GtkWidget* window) {
  return static_cast<bool>(find_widget(window, [](GtkWidget* widget) {
    if (!gtk_widget_get_mapped(widget))
      return false;
    if (gtk_widget_has_css_class(widget, "monospace"))
      return true;
    // The icon name is null for a widget that is no button and for a button without a named icon.
    // The null test on the return has to come before the `string_view`, which must not be built
    // from a null pointer.
    const char* icon =
        GTK_IS_BUTTON(widget) ? gtk_button_get_icon_name(GTK_BUTTON(widget)) : nullptr;
    return icon && std::string_view(icon) == "edit-copy-symbolic";
  }));
}

// Callers pass the component page, not the window, so a switch or list elsewhere in the wizard
// does not count.
bool shows_switch_or_list(GtkWidget* page) {
  return static_cast<bool>(find_widget(page, [](GtkWidget* widget) {
    return gtk_widget_get_mapped(widget) && (GTK_IS_SWITCH(widget) || GTK_IS_LIST_BOX(widget));
  }));
}

// A wizard that no longer hears its window's activation: every handler of
// the window's "notify::is-active" is taken off. (GLib 2.74's
// g_signal_handlers_block_matched needs a function or data to match.)
void ignore_activation(OnboardingStage& stage) {
  // "notify" belongs to `GObject` itself, and the property name is its detail. Matching on both
  // the signal and the detail leaves the handlers of other properties connected. The loop ends
  // because each pass disconnects the handler it found, until the search returns 0.
  const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
  const GQuark is_active = g_quark_from_static_string("is-active");
  while (const gulong handler = g_signal_handler_find(
             stage.window.get(),
             static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL), notify,
             is_active, nullptr, nullptr, nullptr))
    g_signal_handler_disconnect(stage.window.get(), handler);
}

// Lets the wizard lose the active state and regain it.
void refocus(OnboardingStage& stage) {
  // Presenting a second window takes the active state away, and the pump gives the display time to
  // carry that out before the window goes. The last present only asks for the focus back: nothing
  // here waits for it, so the caller has to iterate until it sees the effect.
  GtkWidget* other = gtk_window_new();
  gtk_window_present(GTK_WINDOW(other));
  settle_within(probe_pump_limit);
  gtk_window_destroy(GTK_WINDOW(other));
  gtk_window_present(GTK_WINDOW(stage.window.get()));
}

// ---- The first run on a bare machine -------------------------------------------

ProbeFailure first_run_stage(GtkApplication* application) {
  // The stage keeps its own pointer to this machine to count `backend_reads` on it. The
  // configurator below gets a different machine, so what it does there cannot move that count.
  std::shared_ptr<ProbeMachine> inventory = bare_machine();
  StageFixture fixture;
  fixture.machine = inventory;
  fixture.runner = std::make_shared<FakeCommandRunner>(probe_new_recorder());
  fixture.configurator = new_probe_machine();
  fixture.facts = FactSet::Bare;
  // The refocus check below tells the activation's read from the re-check
  // timer's by the timer's interval: long enough here for a loaded machine
  // to present a window, move the focus and read, and no check of this
  // stage waits for the timer.
  fixture.timers.recheck_interval = 10s;
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  GtkWidget* window = stage.window_widget();
  GtkWidget* forward = GTK_WIDGET(stage.forward().get());

  stage.wait_until_window_active();
  // The named fault strips the suggested style from Next on purpose, to try out the check on the
  // footer button further down. It has to act before that check and after the window is up.
  if (onboarding_fault("welcome-next"))
    gtk_widget_remove_css_class(forward, "suggested-action");
  if (stage.tag() != "welcome")
    return "the wizard did not open on its first step";
  if (!shows_themed_icon(window))
    return "the icon theme does not find the application icon";
  write_probe_line("onboarding-icon", "themed");
  if (!shows_welcome_icon(window))
    return "the welcome step shows no 96 px application icon";
  write_probe_line("onboarding-welcome", "icon shown");
  if (!stage.texts_fit_one_line(
          {"Set up Dictation", "Dictation runs locally, with no data leaving your computer."}))
    return "the welcome step wraps a line that fits the window";
  write_probe_line("onboarding-wrap", "welcome on one line each");
  // GTK returns null for a button without a label, so the condition below tests the pointer before
  // comparing. The comparison uses the translated text, which keeps the check valid in any locale.
  const char* label = gtk_button_get_label(GTK_BUTTON(forward));
  if (!gtk_widget_get_mapped(forward) || !gtk_widget_get_sensitive(forward) || !label ||
      std::string_view(label) != _("Next") || !button_has_plain_style(forward, true))
    return "the welcome step offers no suggested Next in the footer";
  int width = 0;
  int height = 0;
  // These properties hold the size the window asks for, not the one it was given, so a window
  // manager that resizes the window does not make the check fail by itself.
  g_object_get(window, "default-width", &width, "default-height", &height, nullptr);
  if (width != 800 || height != 600)
    return "the wizard does not open at the design's 800x600";
  if (stage.header_chrome() != OnboardingStage::Chrome::NoBack)
    return "the welcome step's header is not an untitled bar without a back arrow";
  write_probe_line("onboarding-chrome", "welcome untitled, no back");

  stage.next();
  settle_within(probe_pump_limit);
  if (stage.tag() != "components")
    return "Next on the welcome step did not reach the component step";
  write_probe_line("onboarding-start", "advanced");
  if (!stage.wait_for_forward_in_view())
    return "the forward button lies outside the window";
  write_probe_line("onboarding-layout", "forward in view");
  if (stage.header_chrome() != OnboardingStage::Chrome::WithBack ||
      !button_has_plain_style(forward, false))
    return "the component step's header is not an untitled bar with a back arrow";
  write_probe_line("onboarding-chrome", "components untitled, back");
  // The gate is checked twice: first that the button is insensitive, then that a press sent anyway
  // leaves the step where it is. The second catches a flow that relies on the button's look alone.
  if (gtk_widget_get_sensitive(forward))
    return "the component step offered to advance with required components missing";
  stage.next();
  settle_within(probe_pump_limit);
  if (stage.tag() != "components")
    return "an insensitive forward button still advanced the flow";
  write_probe_line("onboarding-gate", "held");
  if (!stage.texts_fit_one_line({"Install components"}))
    return "the component step wraps its title";
  write_probe_line("onboarding-wrap", "components title on one line");
  if (!stage.components_step_headed())
    return "the component step is not headed as the design";
  if (shows_commands_to_paste(window))
    return "the component step still shows commands to paste";
  write_probe_line("onboarding-commands", "none");

  Ref<OnboardingComponents> page = stage.components_page();
  if (!page)
    return "the component step shows no component page";
  Ref<GtkButton> install = stage.install_button();
  GtkWidget* install_widget = GTK_WIDGET(install.get());
  // The status is optional, and the comparison below also fails when it is empty. A bare machine
  // must therefore show exactly the offer text computed for the same `FactSet::Bare` that the
  // fixture was opened with.
  const std::optional<std::string> status = stage.plain_status_text();
  if (stage.install_caption() != _("Install all components") ||
      !gtk_widget_get_sensitive(install_widget) || !button_has_plain_style(install_widget, true) ||
      status != expected_offer_text(FactSet::Bare) || stage.footer_installed() ||
      shows_switch_or_list(GTK_WIDGET(page.get())))
    return "a bare machine's step offers " + debug_repr(stage.install_caption()) + ", its status " +
           debug_repr(status);
  write_probe_line("onboarding-button", "one Install all, sized");

  // The periodic re-check reads the machine too. With no re-check under
  // way and its timer started over, a read that comes before the timer
  // can first fire comes from the window's activation.
  std::shared_ptr<SetupWizard> wizard = stage.wizard.lock();
  // `stage.wizard` is a weak pointer, so it has to be locked and tested before use. The strong
  // reference is dropped again before the focus moves, so that the stage does not keep the wizard
  // alive.
  if (!wizard)
    return "regaining focus on the component step did not re-read the machine";
  // A re-check already under way could raise the read counter after the snapshot below and pass
  // for the read on activation, so it has to finish first.
  iterate_until([&] { return !wizard->recheck_running(); });
  const auto timer_restarted = std::chrono::steady_clock::now();
  const std::chrono::milliseconds interval = stage.delays.recheck_interval;
  // The clock was read just before this restart, so the computed deadline can only be early, never
  // late. The read counter is saved after the restart and before the focus moves, which leaves
  // only reads from that span to be counted.
  wizard->restart_recheck_delay();
  wizard.reset();
  const std::uint64_t reads = inventory->backend_reads;
  // With the activation handlers gone, the only reader left is the timer, whose first shot lies
  // beyond the wait below. The check after that wait should then report the missing read.
  if (onboarding_fault("refocus-reread"))
    ignore_activation(stage);
  refocus(stage);
  // A timer armed again at once fires `interval` after the restart at the
  // earliest.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      timer_restarted + interval - std::chrono::steady_clock::now());
  // The wait lasts only for what is left of the interval. If moving the focus took 1.5 s of the 10
  // s, 8.5 s remain; if it took 12 s, the difference is -2 s and is raised to 0, as a negative
  // limit makes no sense.
  iterate_until([&] { return inventory->backend_reads > reads; },
                std::max(left, std::chrono::milliseconds(0)));
  if (inventory->backend_reads == reads)
    return "regaining focus on the component step did not re-read the machine";
  write_probe_line("onboarding-refresh", "re-read on focus");
  // The result of the wait is ignored on purpose: the text is read afresh below and decides. The
  // prefix is 25 characters long, which is the size tested here.
  iterate_until([&] {
    const std::optional<std::string> text = stage.plain_status_text();
    return text && text->size() >= 25 && text->starts_with("Setup status unavailable.");
  });
  const std::optional<std::string> unreadable = stage.plain_status_text();
  if (!unreadable || !unreadable->starts_with("Setup status unavailable."))
    return "the component step hid that it cannot read the machine: " +
           debug_repr(std::string(gtk_label_get_text(get_components_status_label(page))));
  write_probe_line("onboarding-unreadable", "said why");
  // Stages that pass close their window before the next one opens. `finish_stage` later demands
  // that the application has no window left, so one forgotten here would make that last check
  // fail.
  stage.close();
  return std::nullopt;
}

// ---- Automatic set-up ---------------------------------------------------------

// Opens a stage of the automatic set-up on a bare machine and moves it to
// the components step.
OnboardingStage open_automatic_stage(GtkApplication* application, Kind desktop, WizardTimers timers,
                                     std::uint64_t restart_failures = 0) {
  // The stage comes back after Next on the welcome step, with the machine still bare. Callers then
  // set their flags on `stage.machine` and clear `nothing_installed` last, which sets the
  // automatic run going. `restart_failures` is set before the wizard opens, so the first restart
  // already meets it.
  StageFixture fixture;
  fixture.machine = bare_machine();
  fixture.machine->restart_failures = restart_failures;
  fixture.desktop = desktop;
  fixture.facts = FactSet::Bare;
  fixture.timers = timers;
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  stage.wait_until_window_active();
  stage.next();
  settle_within(probe_pump_limit);
  return stage;
}

std::string download_prefix() {
  // In English the template becomes "Downloading {name}: " after the cut and "Downloading
  // vesk-parakeet: " after the replacement, where 6 is the length of "{name}". Starting from the
  // translated template keeps the expected prefix in step with the wizard's language. A template
  // without "{done}" would be kept whole, since `substr` accepts `npos` as a length.
  std::string text = _("Downloading {name}: {done} of {total}");
  text = text.substr(0, text.find("{done}"));
  if (std::size_t at = text.find("{name}"); at != std::string::npos)
    text.replace(at, 6, "vesk-parakeet");
  return text;
}

ProbeFailure poll_and_wait_stage(GtkApplication* application) {
  // Follows one automatic run from start to end: components appear, drupd is still busy, the
  // status names the download, the footer reads installed, and the wizard moves on by itself.
  // Nothing presses the install button or changes the focus.
  OnboardingStage stage = open_automatic_stage(application, Kind::Active, quick_timers(300ms));
  ProbeMachine& machine = *stage.machine;
  // The machine is told to hold and to report a running change before the components appear. No
  // main loop iteration runs between these lines, so the wizard cannot find the components first
  // and restart the daemon before the wait is in place.
  machine.hold = true;
  machine.report_running_change = true;
  machine.nothing_installed = false;

  stage.wait_for_busy_status();
  if (!stage.busy_status_text() || stage.tag() != "components")
    return "components installed while the step showed set nothing up";
  write_probe_line("onboarding-poll", "found without focus");

  // One further read could belong to a check that was already on its way. Two more than the saved
  // count show that the wizard keeps asking, and `restarts` has to stay 0 for as long as the
  // change is reported as running.
  const std::uint64_t reads = machine.change_list_reads;
  wait_for_counter_growth(machine.change_list_reads, reads);
  if (machine.change_list_reads < reads + 2 || machine.restarts != 0 || !stage.busy_status_text())
    return "setup restarted Vesk while drupd was still installing the model";
  const std::string busy = stage.busy_status_text().value_or("");
  // `g_format_size` counts in powers of 1000, so 734003200 bytes come out as about 734.0 MB in the
  // locale's form. The status must end with that text. The English prefix is 27 characters long
  // (12 + 13 + 2), hence the size test.
  GCharPtr total(g_format_size(734003200));
  if (busy.size() < 27 || !busy.starts_with(download_prefix()) || !busy.ends_with(total.str()))
    return "the step did not say what setup waits on: " + debug_repr(busy);
  write_probe_line("onboarding-status", "the download shown");
  machine.report_running_change = false;
  write_probe_line("onboarding-drupd", "waits for the install to finish");

  // Next is pressed while the run is still held, and only then is the machine released. The
  // journal check below wants a single restart, so this press must not start a second run beside
  // the automatic one.
  stage.next();
  machine.hold = false;
  stage.wait_for_installed_footer();
  if (!stage.footer_installed() || stage.busy_status_text() || stage.tag() != "components")
    return "the footer did not say everything is installed before moving on";
  write_probe_line("onboarding-auto", "status before advancing");
  // No press comes after the installed footer was seen, so this move has to come from the wizard.
  if (!stage.wait_for_page_tag("shortcut"))
    return "the wizard did not move on after setting dictation up";
  if (!stage.journal_is_one_restart())
    return "automatic setup did not run once: " + debug_journal(machine.journal_entries());
  write_probe_line("onboarding-auto", "set up once and advanced");
  // Polling goes on only through the wizard's re-check delay: once none is
  // armed and what the last one started has run, no read can follow.
  const std::uint64_t backend_reads = machine.backend_reads;
  stage.wait_until_no_delay_armed();
  if (machine.backend_reads != backend_reads)
    return "the wizard kept polling after leaving the component step";
  write_probe_line("onboarding-poll", "stopped once found");
  stage.close();
  return std::nullopt;
}

ProbeFailure close_stage(GtkApplication* application) {
  // Closes the window in the middle of the wait for drupd and shows that no part of the set-up
  // outlives it.
  OnboardingStage stage = open_automatic_stage(application, Kind::Active, quick_timers());
  ProbeMachine& machine = *stage.machine;
  machine.report_running_change = true;
  machine.nothing_installed = false;
  // The window may only close once the set-up has really begun to read the change list; before
  // that there would be nothing to stop.
  wait_until_counter_set(machine.change_list_reads);
  gtk_window_close(GTK_WINDOW(stage.window.get()));
  // The change ends only after the close. A set-up that had survived would now see a finished
  // install and restart the daemon, which the check on `restarts` would notice.
  machine.report_running_change = false;
  const std::uint64_t reads = machine.change_list_reads;
  // The wizard's tasks end with it; once it is gone and the context has run
  // what was ready, nothing is left that could read the machine again.
  const bool gone = iterate_until([&] { return stage.wizard.expired(); });
  settle_within(probe_pump_limit);
  // `reads == 0` counts as a failure because the other conditions would also hold if the set-up
  // had never started.
  if (!gone || reads == 0 || machine.change_list_reads != reads || machine.restarts != 0)
    return "setup went on after the wizard closed";
  write_probe_line("onboarding-close", "setup stopped with the wizard");
  return std::nullopt;
}

ProbeFailure next_in_pause_stage(GtkApplication* application) {
  // With 60 s in place of the short times of the other stages, a move to the shortcut step within
  // the settling time comes from the press and not from a delay running out.
  OnboardingStage stage = open_automatic_stage(application, Kind::Active, quick_timers(60s));
  ProbeMachine& machine = *stage.machine;
  machine.nothing_installed = false;
  // All three have to hold before the press: the footer reads installed, the one restart is in the
  // journal, and the button accepts a press again. The journal must still have one entry
  // afterwards, so Next moves on without setting up again.
  iterate_until([&] {
    return stage.footer_installed() && machine.journal_entries().size() == 1 &&
           stage.forward_sensitive();
  });
  stage.next();
  settle_within(probe_pump_limit);
  if (stage.tag() != "shortcut" || machine.journal_entries().size() != 1)
    return "Next after automatic setup reached " + stage.tag() + " having applied " +
           debug_journal(machine.journal_entries());
  write_probe_line("onboarding-auto", "Next skips the pause");
  stage.close();
  return std::nullopt;
}

ProbeFailure optional_surface_stage(GtkApplication* application) {
  // The desktop kind is `NotInstalled` for the whole stage. The required components alone must be
  // enough for the automatic run, and the step must read installed without a leftover status when
  // it is visited again.
  OnboardingStage stage = open_automatic_stage(application, Kind::NotInstalled, quick_timers(50ms));
  ProbeMachine& machine = *stage.machine;
  machine.nothing_installed = false;
  if (!stage.wait_for_page_tag("shortcut") || !stage.journal_is_one_restart())
    return "the required components alone reached " + stage.tag() + " having applied " +
           debug_journal(machine.journal_entries());
  if (!stage.go_back())
    return "the shortcut step could not go back";
  settle_within(probe_pump_limit);
  if (!stage.footer_installed() || stage.plain_status_text())
    return "without the extension the step does not read installed";
  write_probe_line("onboarding-optional",
                   "found elsewhere, an unavailable extension holds nothing");
  stage.close();
  return std::nullopt;
}

ProbeFailure failed_automatic_run_stage(GtkApplication* application) {
  // The last argument makes one restart fail. The automatic run uses it up, so the same machine
  // lets the retry by Next succeed.
  OnboardingStage stage = open_automatic_stage(application, Kind::Active, quick_timers(), 1);
  ProbeMachine& machine = *stage.machine;
  machine.nothing_installed = false;
  stage.wait_for_setup_failure_toast();
  // The failure has to appear as a toast only, and the step has to be usable again: no dialog, no
  // spinner, and a sensitive Next, without which there would be no retry.
  if (!stage.set_up_failure_toast_shown() || stage.shows_dialog() || stage.tag() != "components" ||
      stage.busy_status_text() || !stage.forward_sensitive())
    return "a failed automatic setup showed toasts " + debug_repr(stage.toast_texts()) +
           " and a dialog " + probe_truth(stage.shows_dialog()) + ", not Next";
  write_probe_line("onboarding-auto-failure", "reported");
  if (!stage.set_up_failure_status_shown() || !stage.footer_installed())
    return "after a failed setup the step read installed " + probe_truth(stage.footer_installed()) +
           ", not set up " + probe_truth(stage.set_up_failure_status_shown());
  write_probe_line("onboarding-auto-failure", "the step says so");
  const std::optional<std::string> details = stage.open_toast_details();
  // Both parts are wanted in the details: the message of the failed job and the command that was
  // run. The null test comes first because the details are optional.
  if (!details || details->find("Job for drup.vesk.vesk.service failed") == std::string::npos ||
      details->find("systemctl") == std::string::npos)
    return "the failed setup's Details read " + debug_repr(details);
  write_probe_line("onboarding-auto-failure", "Details name the cause");
  stage.next();
  // After one failed attempt and one retry the journal must still read as a single restart.
  if (!stage.wait_for_page_tag("shortcut") || !stage.journal_is_one_restart())
    return "Next did not retry setup: " + debug_journal(machine.journal_entries());
  write_probe_line("onboarding-auto-failure", "Next retries");
  stage.close();
  return std::nullopt;
}

// ---- The set-up run, the last step and Done ---------------------------------------

ProbeFailure failing_run_stage(GtkApplication* application) {
  // Here the failure comes from a press of Next on the component step, where
  // `failed_automatic_run_stage` gets it from the automatic run. The toast must appear and the
  // step must not change.
  StageFixture fixture;
  fixture.machine = bare_machine();
  fixture.runner = std::make_shared<FakeCommandRunner>(probe_new_recorder());
  fixture.configurator = new_probe_machine();
  fixture.facts = FactSet::CompleteSurfaceMissing;
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  stage.wait_until_window_active();
  stage.next();
  stage.wait_for_components_and_next();
  stage.next();
  stage.wait_for_setup_failure_toast();
  if (!stage.set_up_failure_toast_shown() || stage.tag() != "components")
    return "a failed setup did not report itself on the component step";
  write_probe_line("onboarding-setup-failure", "reported");
  stage.close();
  return std::nullopt;
}

ProbeFailure connection_stage(GtkApplication* application) {
  // Three presses of Next on one wizard meet a dismissed prompt, a refusal and a success in turn.
  // `switch_plans` counts the attempts and has to read 1, 2 and 3, so each press asks exactly once
  // and neither failure blocks the next try.
  StageFixture fixture;
  fixture.machine = new_probe_machine();
  fixture.machine->clear_connected_providers();
  fixture.machine->cancel_switch = true;
  fixture.facts = FactSet::Complete;
  OnboardingStage stage = open_onboarding_stage(application, fixture);
  ProbeMachine& machine = *stage.machine;
  stage.wait_until_window_active();
  stage.next();
  settle_within(probe_pump_limit);
  stage.next();

  // The count alone would be reached while the run is still going. The forward button becoming
  // sensitive again is what shows that it has ended.
  iterate_until([&] { return machine.switch_plans == 1 && stage.forward_sensitive(); });
  // A toast, a dialog or a move would come from the ended run or from a
  // delay it armed: none is left once every delay has run out.
  stage.wait_until_no_delay_armed();
  if (machine.switch_plans != 1 || !stage.toast_texts().empty() || stage.shows_dialog() ||
      stage.tag() != "components" || stage.busy_status_text() || !stage.forward_sensitive())
    return "a dismissed connection prompt left step " + stage.tag() + " after " +
           std::to_string(machine.switch_plans) + " switches, toasts " +
           debug_repr(stage.toast_texts()) + ", a dialog " + probe_truth(stage.shows_dialog());
  write_probe_line("onboarding-connect", "a dismissed prompt stays silently");

  // One flag is cleared as the other is set, so the second press meets a refusal and no dismissal.
  // Unlike a dismissal, a refusal has to be reported with a toast.
  machine.cancel_switch = false;
  machine.refuse_switch = true;
  stage.next();
  stage.wait_for_setup_failure_toast();
  if (!stage.set_up_failure_toast_shown() || machine.switch_plans != 2 ||
      stage.tag() != "components")
    return "a refused connection left step " + stage.tag() + " after " +
           std::to_string(machine.switch_plans) + " switches, toasts " +
           debug_repr(stage.toast_texts());
  write_probe_line("onboarding-connect", "a refusal is reported");

  machine.refuse_switch = false;
  stage.next();
  if (!stage.wait_for_page_tag("shortcut") || machine.switch_plans != 3)
    return "Next did not connect the model on the third try: " +
           std::to_string(machine.switch_plans);
  write_probe_line("onboarding-connect", "Next connects the model");
  stage.close();
  return std::nullopt;
}

ProbeFailure installed_stage(GtkApplication* application, OnboardingStage& stage) {
  // On success the stage is left open on its last step and handed back through `stage`, because
  // `finish_stage` still has to press its Done. It must therefore not be closed here.
  StageFixture fixture;
  fixture.machine = new_probe_machine();
  fixture.facts = FactSet::Complete;
  // The assignment comes before `machine` and `forward` are taken, since both refer to what the
  // newly opened stage holds.
  stage = open_onboarding_stage(application, fixture);
  ProbeMachine& machine = *stage.machine;
  GtkWidget* forward = GTK_WIDGET(stage.forward().get());
  settle_within(probe_pump_limit);
  stage.next();
  settle_within(probe_pump_limit);
  if (!gtk_widget_get_sensitive(forward) || !button_has_plain_style(forward, true))
    return "the component step refused to advance with everything installed";
  if (!stage.footer_installed() || stage.plain_status_text())
    return "the step's button does not say every component is installed";
  if (!stage.components_step_headed())
    return "the component step is not headed as the design once installed";
  write_probe_line("onboarding-installed", "the button says so");

  // Holding the machine keeps the run unfinished, so its phases can be looked at one by one: at
  // first the back arrow stays and no spinner shows, then the spinner comes and the step can no
  // longer be left.
  machine.hold = true;
  stage.next();
  if (!stage.page_can_go_back())
    return "the back arrow went a moment into setting up";
  write_probe_line("onboarding-setup", "back stays for a moment");
  // What the press made ready runs, and no more: the busy delay is still
  // ahead however slowly this process runs.
  drain();
  // The button turns insensitive at once although no spinner shows yet, so a second press in that
  // moment cannot start another run.
  if (stage.busy_status_text() || !stage.footer_installed() || gtk_widget_get_sensitive(forward))
    return "a moment into setting up the step showed a spinner: " +
           probe_truth(stage.busy_status_text().has_value()) +
           ", installed: " + probe_truth(stage.footer_installed());
  write_probe_line("onboarding-setup", "no spinner for a moment");
  stage.wait_for_busy_status();
  if (!stage.busy_status_text() || !stage.footer_installed())
    return "setting up showed no spinner under the installed button";
  write_probe_line("onboarding-setup", "spinner while setting up");
  if (stage.page_can_go_back())
    return "the component step could be left while its spinner showed";
  write_probe_line("onboarding-setup", "no leaving past the moment");
  machine.hold = false;
  if (!stage.wait_for_page_tag("shortcut"))
    return "the component step did not reach the shortcut step";
  if (!stage.journal_is_one_restart())
    return "leaving the component step did not restart the daemon: " +
           debug_journal(machine.journal_entries());
  write_probe_line("onboarding-setup", "restarted the daemon");

  const bool back = stage.go_back();
  settle_within(probe_pump_limit);
  if (!back || stage.tag() != "components")
    return "going back did not return to the component step";
  // Back is pressed right after Next, in the moment when leaving is still allowed, and the machine
  // is released only after the step was left. The run thus ends with nobody on its step.
  machine.hold = true;
  stage.next();
  const bool went = stage.go_back();
  settle_within(probe_pump_limit);
  machine.hold = false;
  // The journal has one entry from the first pass, so 2 means that the abandoned run still
  // finished its restart. What leaving the step cancels is the advance: the wizard must stay on
  // the welcome step.
  iterate_until([&] { return machine.journal_entries().size() == 2; });
  // The run ended after the step was left: any advance it would arm has run
  // out once no delay is armed.
  stage.wait_until_no_delay_armed();
  if (!went || machine.journal_entries().size() != 2 || stage.tag() != "welcome")
    return "back during setup: popped " + probe_truth(went) + ", restarts " +
           debug_journal(machine.journal_entries()) + ", on " + stage.tag();
  write_probe_line("onboarding-setup", "back stays back");

  stage.next();
  if (!stage.wait_for_page_tag("components"))
    return "Next on the welcome step did not return to the components";
  stage.next();
  if (!stage.wait_for_page_tag("shortcut"))
    return "returning to the component step stranded the flow there";
  write_probe_line("onboarding-walk", "reached the last step");
  if (!stage.shortcut_step_headed())
    return "the shortcut step is not headed as the design";
  write_probe_line("onboarding-shortcut", "headed as the design");
  if (!stage.texts_fit_one_line({"How to dictate"}))
    return "the shortcut step wraps its title";
  write_probe_line("onboarding-wrap", "shortcut title on one line");

  std::shared_ptr<SetupWizard> wizard = stage.wizard.lock();
  if (!wizard)
    return "the shortcut step offered to bind a key with no daemon to bind it";
  // The button is held by a reference of its own, so the strong pointer to the wizard can be given
  // up here while the button is still examined below.
  Ref<GtkButton> shortcut_button = wizard->shortcut_button();
  wizard.reset();
  if (stage.busy_status_text())
    return "the setup status stayed on the last step";
  if (gtk_widget_get_sensitive(GTK_WIDGET(shortcut_button.get())))
    return "the shortcut step offered to bind a key with no daemon to bind it";
  write_probe_line("onboarding-shortcut", "waits for the daemon");
  if (!button_has_plain_style(GTK_WIDGET(shortcut_button.get()), false))
    return "the shortcut step's button is not a plain Adwaita button";
  write_probe_line("onboarding-shortcut", "button plain");
  // `forward` is the widget fetched at the start of the stage: the footer keeps one button through
  // the steps and changes its label, so here it has to read Done.
  const char* label = gtk_button_get_label(GTK_BUTTON(forward));
  if (!label || std::string_view(label) != _("Done") || !button_has_plain_style(forward, true))
    return "the last step does not finish with a suggested Done";
  if (stage.header_chrome() != OnboardingStage::Chrome::WithBack)
    return "the shortcut step's header is not an untitled bar with a back arrow";
  write_probe_line("onboarding-chrome", "shortcut untitled, back");
  return std::nullopt;
}

ProbeFailure finish_stage(GtkApplication* application, OnboardingStage& first) {
  // A plain window plays the part of Settings. It has to be given to the application, because the
  // checks below go by the application's window list.
  GtkWidget* settings = gtk_window_new();
  gtk_window_set_application(GTK_WINDOW(settings), application);
  gtk_window_present(GTK_WINDOW(settings));

  StageFixture fixture;
  fixture.machine = first.machine;
  fixture.facts = FactSet::Complete;
  fixture.parent = GTK_WINDOW(settings);
  OnboardingStage over = open_onboarding_stage(application, fixture);
  settle_within(probe_pump_limit);
  // Going straight to the last step by its tag avoids a set-up run on the machine shared with
  // `first`. The next press is then Done.
  navigation_view_push_by_tag(get_onboarding_navigation(over.window), "shortcut");
  settle_within(probe_pump_limit);
  over.next();
  settle_within(probe_pump_limit);

  // The windows are collected after Done has taken effect. `holds` compares addresses only, so it
  // can ask about the wizard that has just closed.
  const std::vector<Ref<GtkWindow>> windows =
      collect_object_list<GtkWindow>(gtk_application_get_windows(application));
  const auto holds = [&](GtkWidget* window) {
    for (const Ref<GtkWindow>& each : windows)
      if (GTK_WIDGET(each.get()) == window)
        return true;
    return false;
  };
  // A wizard opened with a parent may close itself alone: the parent and the other wizard both
  // have to be in the list still.
  if (holds(over.window_widget()) || !holds(settings) || !holds(first.window_widget()))
    return "Done over the settings window left " + std::to_string(windows.size()) + " windows open";
  write_probe_line("onboarding-finish", "Done over Settings keeps Settings");

  // `first` was opened without a parent, so its Done has to close the Settings window as well. An
  // empty window list is a null pointer, for which `g_list_length` returns 0.
  first.next();
  settle_within(probe_pump_limit);
  const std::size_t left = g_list_length(gtk_application_get_windows(application));
  if (left != 0)
    return "Done left " + std::to_string(left) + " windows open";
  write_probe_line("onboarding-finish", "Done closes Vesk Settings");
  return std::nullopt;
}

ProbeFailure run_stages(GtkApplication* application) {
  // A `ProbeFailure` holds a message on failure and is empty on success, so each test reads as "if
  // it failed". The first failure ends the probe and the stages after it do not run.
  if (ProbeFailure failed = first_run_stage(application))
    return failed;
  for (ProbeFailure (*group)(GtkApplication*) :
       {run_onboarding_install_scenarios, run_onboarding_extension_scenarios,
        run_onboarding_language_scenarios, poll_and_wait_stage, close_stage, next_in_pause_stage,
        optional_surface_stage, failed_automatic_run_stage, failing_run_stage, connection_stage})
    if (ProbeFailure failed = group(application))
      return failed;
  // Declared out here so that the wizard outlives `installed_stage`. `finish_stage` has to come
  // last, as it expects that closing its own windows leaves the application with none.
  OnboardingStage installed;
  if (ProbeFailure failed = installed_stage(application, installed))
    return failed;
  return finish_stage(application, installed);
}

} // namespace

int run_onboarding_probe() {
  ensure_ui_resources();
  // This check returns false when there is no display, so the probe can report it. It has to
  // precede `adw_init`, which would otherwise initialise GTK itself and end the process on
  // failure.
  if (!gtk_init_check())
    return fail_probe(probe_gtk_failure(onboarding_probe_name, probe_display_error()));
  adw_init();
  Ref<AdwApplication> application = build_probe_application();
  if (ProbeFailure failed = run_stages(GTK_APPLICATION(application.get())))
    return fail_probe(*failed);
  return 0;
}

} // namespace vesk
