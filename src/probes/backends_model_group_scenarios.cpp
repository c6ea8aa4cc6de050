// The backends probe's checks of the General tab's model group: discovery
// of the fixture's providers, the radio rows, and switches dismissed at the
// prompt, held pending, completed both ways and refused with a report.
#include "probes/backends_probe.hpp"

#include "model_views/model_refresh.hpp"
#include "probes/probe_report.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <chrono>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// Formats pairs for failure messages: two pairs come out as [(a, b), (c, d)] with each text
// quoted, and an empty list as [].
std::string pair_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i)
      out += ", ";
    out += "(" + BackendsRun::quote_text(pairs[i].first) + ", " +
           BackendsRun::quote_text(pairs[i].second) + ")";
  }
  return out + "]";
}

// Counts the providers whose inspection has arrived; those that are listed but not yet inspected
// are left out, so the number grows as inspections finish.
std::size_t inspected_providers(const BackendController& controller) {
  std::size_t count = 0;
  for (const ProviderEntryView& entry : provider_entries(controller))
    if (entry.inspection)
      ++count;
  return count;
}

} // namespace

std::optional<int> BackendsRun::discovery() {
  // The General tab inspects nothing: once the providers are listed and no
  // refresh runs, the probe inspects each of them itself.
  iterate_until([&] {
    // The list must be non-empty as well as settled, or the loop below would have nothing to
    // inspect. The wait's result is not tested here: a timeout with no providers shows up as a
    // count of 0 further down.
    return !state->controller->refreshing() && !state->controller->refresh_pending() &&
           !provider_entries(*state->controller).empty();
  });
  for (const ProviderEntryView& entry : provider_entries(*state->controller))
    start_provider_inspection(state->controller, entry.slot.package, inspections);
  // The count must be exactly 2, one inspection for each fixture backend, so a third inspected
  // provider would fail this as well as a missing one.
  if (!iterate_until([&] { return inspected_providers(*state->controller) == 2; }))
    return fail_probe("discovery never listed the fixture backends (" +
                      std::to_string(inspected_providers(*state->controller)) + " backends)");
  write_probe_line("backends-discovered", "2");
  return std::nullopt;
}

// Rows and choice must both match in the same pass. The later switch scenarios build on this
// state, with Parakeet chosen and Whisper listed.
std::optional<int> BackendsRun::model_list() {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Parakeet", _("Fastest and most accurate in its 25 languages")},
      {"Whisper", _("Most languages, with uneven accuracy")}};
  if (!iterate_until([&] {
        return row_list() == expected && chosen() == std::vector<std::string>{"Parakeet"};
      }))
    return fail_probe("the General tab's Model group does not list the models as radio rows "
                      "with Parakeet chosen: " +
                      pair_list(row_list()) + ", chosen " + quoted_list(chosen()));
  write_probe_line("model-group", "lists the installed models");
  return std::nullopt;
}

// The asked flag is cleared here and not again in the switch scenarios below, which all test it,
// so a flag set in one of them would fail the next too.
std::optional<int> BackendsRun::dismissed_prompt() {
  asked = false;
  machine->cancel_switch = true;
  if (!activate_row(probe_find_whisper_row(radio_rows())))
    return fail_probe("whisper row");
  // Parakeet is chosen even before the click, so the choice alone would prove nothing. The plan
  // count of 1 shows that the switch was tried, and the idle gate that it has ended.
  const bool settled = iterate_until(watch_for_dialog([&] {
    return machine->switch_plans == 1 && gate_idle() &&
           chosen() == std::vector<std::string>{"Parakeet"};
  }));
  if (!settled || asked)
    return fail_probe("dismissing the prompt left " + quoted_list(chosen()) + " chosen after " +
                      std::to_string(machine->switch_plans.load()) +
                      " switches, asked first: " + probe_truth(asked));
  if (!toasts().empty() || shows_dialog())
    return fail_probe("dismissing the prompt was reported");
  write_probe_line("model-group", "a dismissed prompt reverts silently");
  return std::nullopt;
}

// While a switch runs, the model in use stays chosen and its target spins;
// the rows keep taking the focus, so that a keyboard user stays on the row.
std::optional<int> BackendsRun::pending_switch() {
  // Both flags are set before the row is activated, so that this switch meets no cancelled prompt
  // and cannot finish before its pending state is seen.
  machine->cancel_switch = false;
  machine->hold = true;
  if (!activate_row(probe_find_whisper_row(radio_rows())))
    return fail_probe("whisper row");
  const bool pending = iterate_until(watch_for_dialog([&] {
    // The count runs on across scenarios: the dismissed switch was 1 and this one makes it 2, so
    // the scenarios must run in order.
    return machine->switch_plans == 2 && chosen() == std::vector<std::string>{"Parakeet"} &&
           !rows_insensitive() && spinner_rows() == std::vector<std::string>{"Whisper"};
  }));
  if (!pending || asked) {
    // The sentence is built while the switch is still held; releasing it first could change the
    // rows and spinners being described. On success the hold stays on for completed_switch to
    // release.
    const std::string sentence = "a pending switch shows " + quoted_list(chosen()) +
                                 " chosen, spinners on " + quoted_list(spinner_rows()) +
                                 ", rows insensitive: " + probe_truth(rows_insensitive());
    machine->hold = false;
    return fail_probe(sentence);
  }
  write_probe_line("model-group", "a pending switch spins on its target");
  return std::nullopt;
}

std::optional<int> BackendsRun::completed_switch() {
  // Releasing the hold lets the switch begun by pending_switch run to its end. No row is activated
  // before the first wait, so this scenario cannot stand on its own.
  machine->hold = false;
  const std::string as_you_speak = _("As you speak");
  const std::string when_you_stop = _("When you stop");
  const bool switched = iterate_until(watch_for_dialog([&] {
    // Asks for the recorded connect command, an idle gate and the new choice together, so a row
    // that merely looks chosen does not pass while the work is missing or still running.
    return has_journal_entry({"connect", "vesk:backend", "vesk-whisper:provider"}) && gate_idle() &&
           chosen() == std::vector<std::string>{"Whisper"};
  }));
  if (!switched || asked)
    return fail_probe("choosing Whisper left " + quoted_list(chosen()) +
                      " chosen; the machine ran " + journal_text() +
                      "; asked first: " + probe_truth(asked));
  // Waits separately, since the mode row may follow the new backend a little after the switch
  // itself has ended.
  if (!iterate_until([&] { return mode_text() == when_you_stop; }))
    return fail_probe("with Whisper active the mode shows " + quote_text(mode_text()));
  if (!spinner_rows().empty() || rows_insensitive())
    return fail_probe("a finished switch left spinners on " + quoted_list(spinner_rows()) +
                      ", rows insensitive: " + probe_truth(rows_insensitive()));
  // Switching back is the third switch. It restores Parakeet, which refused_switch expects to find
  // still chosen, and brings the count to the 3 that its check for 4 builds on.
  if (!activate_row(probe_find_parakeet_row(radio_rows())))
    return fail_probe("parakeet row");
  const bool back = iterate_until(watch_for_dialog([&] {
    return has_journal_entry({"connect", "vesk:backend", "vesk-parakeet:provider"}) &&
           gate_idle() && chosen() == std::vector<std::string>{"Parakeet"};
  }));
  if (!back || asked)
    return fail_probe("switching back left " + quoted_list(chosen()) + " chosen");
  // Tested after both directions, so a toast left by either switch fails it.
  if (!toasts().empty())
    return fail_probe("a successful switch was announced");
  wait_for_backend_quiet();
  write_probe_line("model-group", "choosing a model switches to it");
  return std::nullopt;
}

std::optional<int> BackendsRun::refused_switch() {
  // Fills the model's name into the translated sentence; untranslated, it reads "Changing to
  // Whisper failed". The toast and the report's heading are both compared with it.
  const std::string heading =
      replace_placeholder(_("Changing to {model} failed"), "{model}", "Whisper");
  const std::string details = _("Details");
  machine->refuse_switch = true;
  if (!activate_row(probe_find_whisper_row(radio_rows())))
    return fail_probe("whisper row");
  // The toast texts must be exactly the heading and the Details label, in that order, so a second
  // toast or a missing button fails. Plan 4 follows the dismissed switch, the one to Whisper and
  // the one back.
  const bool refused = iterate_until(watch_for_dialog([&] {
    return machine->switch_plans == 4 && gate_idle() &&
           chosen() == std::vector<std::string>{"Parakeet"} &&
           toast_texts() == std::vector<std::string>{heading, details};
  }));
  if (!refused || asked)
    return fail_probe("a refused switch left " + quoted_list(chosen()) + " chosen after " +
                      std::to_string(machine->switch_plans.load()) + " switches and toasts " +
                      quoted_list(toast_texts()) + ", asked first: " + probe_truth(asked));
  machine->refuse_switch = false;
  Ref<GtkWidget> button = retain(find_button_labelled(GTK_WIDGET(overlay), details));
  if (!button)
    return fail_probe("details button");
  g_signal_emit_by_name(button.get(), "clicked");
  // Gives null both when no dialog is visible and when the visible one is of another kind, so the
  // wait below keeps polling until the failure report itself is up.
  const auto report = [&]() -> Ref<GtkWindow> {
    Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window.get()));
    if (!dialog || !VESK_IS_OPERATION_ERROR_DIALOG(dialog.get()))
      return nullptr;
    return dialog;
  };
  // The heading alone would not show that the cause reached the user, so the details must also
  // contain the "access denied" text of the refusal.
  const bool opened = iterate_until([&] {
    Ref<GtkWindow> dialog = report();
    if (!dialog)
      return false;
    const char* shown = adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog.get()));
    return shown && heading == shown &&
           get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog.get()))
                   .find("access denied") != std::string::npos;
  });
  if (!opened)
    return fail_probe("the Details button did not open the failure report");
  // Fetched again because the reference taken inside the wait ended with its lambda; the result
  // can be null if the dialog has gone since.
  Ref<GtkWindow> dialog = report();
  if (!dialog)
    return fail_probe("failure report");
  std::optional<Clock::time_point> last_close;
  // The report is closed before the scenario ends, so that it does not stay over the window for
  // whatever runs next.
  if (!force_close_visible_dialog(GTK_WINDOW(window.get()), dialog, last_close))
    return fail_probe("the failure report did not close");
  wait_for_backend_quiet();
  write_probe_line("model-group", "a refused switch reverts with a toast");
  return std::nullopt;
}

} // namespace vesk
