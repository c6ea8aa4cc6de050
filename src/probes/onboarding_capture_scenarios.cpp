// The onboarding control probe's capture scenarios: capturing a new
// shortcut in place on the wizard's last step.
#include "platform-core/debug_format.hpp"
#include "platform/platform.hpp"
#include "probes/onboarding_control.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "ui/alert_dialog.hpp"
#include "ui/navigation_view.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <cmath>
#include <cstdio>

namespace vesk {
namespace {

using Caps = std::vector<std::string>;

constexpr guint escape = 0xff1b;
constexpr guint key_f8 = 0xffc5;
constexpr GdkModifierType super = GDK_SUPER_MASK;
constexpr GdkModifierType control_alt =
    static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK);
constexpr GdkModifierType no_modifiers = static_cast<GdkModifierType>(0);

// Spells a bool for the failure sentences below.
std::string flag(bool value) {
  return value ? "true" : "false";
}

// A position as None or Some(number), the number in floating-point form.
std::string position_text(const std::optional<double>& position) {
  // A whole number keeps one decimal, so 12 gives "Some(12.0)" and 12.5 gives "Some(12.5)". Other
  // values get 17 significant digits, enough to tell any two doubles apart, so a "moved from … to
  // …" message cannot print two different positions alike.
  if (!position)
    return "None";
  char text[64];
  if (std::floor(*position) == *position)
    std::snprintf(text, sizeof text, "%.1f", *position);
  else
    std::snprintf(text, sizeof text, "%.17g", *position);
  return std::string("Some(") + text + ")";
}

// The window, button and controller are borrowed and must outlive the run; the port is shared. The
// small helpers read the live widgets and the port again on each call and cache nothing, so a
// check sees the state left by the last click, key or wait.
struct Scenarios {
  OnboardingWindow* window;
  GtkButton* button;
  ShortcutController& controller;
  std::shared_ptr<DesktopShortcuts> port;
  GtkWidget* stack = nullptr;

  GtkWidget* root() const { return GTK_WIDGET(window); }
  std::optional<std::string> binding() const { return read_bound_shortcut_text(*port); }
  Caps caps() const { return collect_mapped_keycaps(root()); }
  GtkWidget* forward() const { return GTK_WIDGET(get_onboarding_forward_button(window).get()); }
  std::string tag() const { return onboarding_visible_page_tag(window); }

  // The y coordinate of the widget's top left corner, measured in the window. None when there is
  // no widget or GTK can relate the two by no transform. Callers compare positions exactly, so a
  // shift of a fraction of a pixel counts as movement.
  std::optional<double> position(GtkWidget* widget) const {
    if (!widget)
      return std::nullopt;
    graphene_point_t point;
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    if (!gtk_widget_compute_point(widget, root(), &origin, &point))
      return std::nullopt;
    return point.y;
  }
  // Compares with the translated label, so the button is found in whatever language the probe
  // runs. Unmapped buttons are passed over; the result is null while no such button is on screen.
  Ref<GtkWidget> cancel() const {
    const std::string label = _("Cancel");
    return retain(find_widget(root(), [&](GtkWidget* widget) {
      return GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
             gtk_button_get_label(GTK_BUTTON(widget)) &&
             label == gtk_button_get_label(GTK_BUTTON(widget));
    }));
  }
  // Found by its style class rather than its text, since the text changes between waiting and
  // refusing.
  Ref<GtkWidget> prompt() const {
    return retain(find_widget(root(), [](GtkWidget* widget) {
      return gtk_widget_get_mapped(widget) && gtk_widget_has_css_class(widget, "shortcut-capture");
    }));
  }
  // Looks for a part of a label's text, so a fragment of a longer sentence is enough. Labels that
  // are not mapped, such as those on a hidden stack page, do not count.
  bool shown(const std::string& text) const {
    return static_cast<bool>(find_widget(root(), [&](GtkWidget* widget) {
      return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) &&
             std::string(gtk_label_get_text(GTK_LABEL(widget))).find(text) != std::string::npos;
    }));
  }
  // False for a null widget, so a wait on focused(cancel().get()) simply goes on while Cancel is
  // not there yet.
  bool focused(GtkWidget* widget) const {
    return widget && gtk_root_get_focus(GTK_ROOT(window)) == widget;
  }
  bool dialog_shown() const { return static_cast<bool>(window_visible_dialog(GTK_WINDOW(window))); }
  std::string button_label() const {
    const char* label = gtk_button_get_label(button);
    return label ? label : "";
  }

  // Emits the signal directly, with no pointer event, so the handlers run even if the button is
  // hidden or insensitive. A step that cares about either has to check it itself.
  void click() const {
    g_signal_emit_by_name(button, "clicked");
    settle_within(probe_pump_limit);
  }
  // Hands the key straight to the controller instead of sending a key event. Chords that a desktop
  // would keep for itself, such as Super+L, arrive all the same, and the result does not depend on
  // where the focus is.
  void feed(guint key, GdkModifierType mods) const {
    controller.handle_captured_shortcut(key, mods);
    settle_within(probe_pump_limit);
  }
  // Does not settle the window, unlike click and feed: the callers wait for the state they expect.
  void pop() const { navigation_view_pop(get_onboarding_navigation(window).get()); }

  std::optional<std::string> swap(const char* response) const;
  std::optional<std::string> run();
};

// Presses Super+L and answers the question it raises with `response`, the id of one of the
// dialog's responses. A capture must already be running. Returns nothing once the dialog has been
// answered, else the failure sentence; whether the answer had the right effect is left to the
// caller.
std::optional<std::string> Scenarios::swap(const char* response) const {
  feed('l', super);
  Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window));
  if (!dialog || !ADW_IS_MESSAGE_DIALOG(dialog.get()))
    return "taking Lock screen's key asked nothing";
  // The id is turned into its label because the dialog's buttons are searched by the text they
  // show.
  const char* label =
      adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(dialog.get()), response);
  const std::string wanted = label ? label : "";
  std::vector<Ref<GtkWidget>> buttons =
      retain_all(find_widgets(GTK_WIDGET(dialog.get()), [&](GtkWidget* widget) {
        const char* text =
            GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
        return text && wanted == text;
      }));
  if (buttons.empty())
    return std::string("the alert has no ") + response + " button";
  g_signal_emit_by_name(buttons.front().get(), "clicked");
  // Drops this function's own reference before waiting, so that it is not what keeps the dialog
  // alive.
  dialog.reset();
  iterate_until([&] { return !dialog_shown(); });
  settle_within(probe_pump_limit);
  return std::nullopt;
}

// The steps form one chain: each starts from the state the one before left, so they cannot be
// reordered or run alone. The chain expects Super+K to be bound at the start and leaves F8 bound
// at the end. The first failure returns its sentence at once; nothing returned means all steps
// passed.
std::optional<std::string> Scenarios::run() {
  // 1. The stack that swaps the button for the capture field.
  stack = gtk_widget_get_ancestor(GTK_WIDGET(button), GTK_TYPE_STACK);
  if (!stack)
    return "the step's button is in no stack";
  // Taken before the first click, as the reference for steps 2 and 3: neither starting nor
  // cancelling a capture may shift the page.
  const std::optional<double> at_rest = position(stack);

  // 2. Change waits in place, with Done held.
  click();
  // Looked up once, so that the condition and the message report the same answer.
  const bool has_cancel = static_cast<bool>(cancel());
  if (!controller.capturing() || dialog_shown() || gtk_widget_get_mapped(GTK_WIDGET(button)) ||
      !has_cancel || !shown("Press the new shortcut") || !shown("Press Escape to cancel") ||
      !caps().empty() || gtk_widget_get_sensitive(forward()))
    return "Change did not capture in place: capturing " + flag(controller.capturing()) +
           ", dialog " + flag(dialog_shown()) + ", Cancel " + flag(has_cancel) + ", caps " +
           debug_repr(caps()) + ", Done sensitive " + flag(gtk_widget_get_sensitive(forward()));
  if (position(stack) != at_rest)
    return "capturing moved the page from " + position_text(at_rest) + " to " +
           position_text(position(stack));
  // Focus may arrive after the window has settled, hence the wait. Its result is dropped, so the
  // check that follows is what tells success from a passed deadline; the later focus waits work
  // the same way.
  iterate_until([&] { return focused(cancel().get()); });
  if (!focused(cancel().get()))
    return std::string("the capture's Cancel did not take focus");
  write_probe_line("onboarding-capture", "Change waits in place, Done held");

  // 3. Escape keeps the key.
  feed(escape, no_modifiers);
  // The caps were empty during the capture, so seeing Super and K again shows that the old key is
  // back on display and not merely left there.
  if (caps() != Caps{"Super", "K"} || button_label() != _("Change shortcut") ||
      !gtk_widget_get_sensitive(forward()) || position(stack) != at_rest ||
      !focused(GTK_WIDGET(button)))
    return "Escape left capturing " + flag(controller.capturing()) + ", caps " +
           debug_repr(caps()) + ", button " + debug_repr(button_label()) + ", page at " +
           position_text(position(stack)) + ", focused " + flag(focused(GTK_WIDGET(button)));
  write_probe_line("onboarding-capture", "Escape keeps the key");

  // 4. A bare letter and a reserved key are refused in place.
  click();
  feed('a', no_modifiers);
  if (!controller.capturing())
    return std::string("a bare letter ended the capture");
  // Measured after the bare letter and before the reserved key, so the comparison below covers
  // what the Super+O refusal does to the layout.
  const std::optional<double> cancel_at = position(cancel().get());
  feed('o', super);
  if (!controller.capturing() || !shown("Super + O is reserved for") ||
      !shown("Toggle automatic screen orientation") || !shown("Press the new shortcut"))
    return std::string("a reserved key was not refused in place, named as the row names keys");
  // A refusal is marked by the class "refused" alone; "error" on the same widget would colour it
  // as a failure.
  Ref<GtkWidget> refused = prompt();
  if (!refused || !gtk_widget_has_css_class(refused, "refused") ||
      gtk_widget_has_css_class(refused, "error"))
    return std::string("the refused prompt is not outlined, or is coloured as an error");
  if (position(cancel().get()) != cancel_at)
    return "the refusal moved Cancel from " + position_text(cancel_at) + " to " +
           position_text(position(cancel().get()));
  write_probe_line("onboarding-capture", "reserved key refused in place");

  // 5. A new key is taken.
  feed('d', control_alt);
  // One chord in two forms: the port gives the accelerator text "<Control><Alt>d", the window
  // shows the caps Ctrl, Alt and D. The last condition makes sure that step 4's refusal text went
  // away with the capture.
  if (controller.capturing() || binding() != std::optional<std::string>("<Control><Alt>d") ||
      caps() != Caps{"Ctrl", "Alt", "D"} || shown("Toggle automatic screen orientation"))
    return "the captured key left capturing " + flag(controller.capturing()) + ", binding " +
           debug_repr(binding()) + ", caps " + debug_repr(caps());
  write_probe_line("onboarding-capture", "new key taken");

  // 6. The chosen key survives Back and Next.
  pop();
  // Waits for the previous page as well as the end of any capture before going forward, so that
  // Next is pressed on "components" and not during the change of page.
  iterate_until([&] { return tag() == "components" && !controller.capturing(); });
  g_signal_emit_by_name(forward(), "clicked");
  iterate_until(
      [&] { return tag() == "shortcut" && gtk_widget_get_sensitive(GTK_WIDGET(button)); });
  settle_within(probe_pump_limit);
  // Checks the stored binding and the displayed caps separately, since either could be lost while
  // the other survives the round trip.
  if (tag() != "shortcut" || binding() != std::optional<std::string>("<Control><Alt>d") ||
      caps() != Caps{"Ctrl", "Alt", "D"})
    return "Back then Next left step " + debug_repr(tag()) + ", binding " + debug_repr(binding()) +
           ", caps " + debug_repr(caps());
  write_probe_line("onboarding-capture", "a chosen key survives Back and Next");

  // 7. Taking the lock screen's key asks first.
  click();
  // Refused first on purpose: it puts a refusal on screen, which the check after the declined swap
  // needs in order to show that the text is cleared.
  feed('o', super);
  if (auto failed = swap("cancel"))
    return failed;
  // Declining must leave the capture running with the old binding. The second swap relies on this,
  // as it presses Super+L again without another click.
  if (!controller.capturing() || binding() != std::optional<std::string>("<Control><Alt>d"))
    return "declining the swap left capturing " + flag(controller.capturing()) + ", binding " +
           debug_repr(binding());
  if (shown("Toggle automatic screen orientation"))
    return std::string("a declined swap left the earlier refusal on screen");
  iterate_until([&] { return focused(cancel().get()); });
  if (!focused(cancel().get()))
    return std::string("declining the swap did not hand focus back to Cancel");
  if (auto failed = swap("replace"))
    return failed;
  // Replacing has to do both halves: Super+L becomes the program's key, and the port no longer
  // finds a holder of the lock screen's key.
  if (controller.capturing() || binding() != std::optional<std::string>("<Super>l") ||
      find_lock_screen_key_holder(*port))
    return "replacing left capturing " + flag(controller.capturing()) + ", binding " +
           debug_repr(binding());
  iterate_until([&] { return focused(GTK_WIDGET(button)); });
  if (!focused(GTK_WIDGET(button)))
    return std::string("after Replace the focus did not return to Change shortcut");
  write_probe_line("onboarding-capture", "swap asked, declining keeps waiting");

  // 8. With nothing bound, F8 is captured as a key cap; leaving ends a capture.
  set_probe_binding(*port, _("Dictation"), probe_toggle_command, "");
  iterate_until([&] { return button_label() == _("Set up shortcut"); });
  // Measured again because the step is now laid out without a key; the position from step 1
  // belongs to the layout with caps.
  const std::optional<double> unbound_at = position(stack);
  click();
  if (!controller.capturing() || binding() || !shown("Press a shortcut"))
    return "Set up left capturing " + flag(controller.capturing()) + ", binding " +
           debug_repr(binding());
  if (position(stack) != unbound_at)
    return "capturing with no key moved the page from " + position_text(unbound_at) + " to " +
           position_text(position(stack));
  // Sent without modifiers like the letter in step 4, but expected to be accepted: a function key
  // may stand alone.
  feed(key_f8, no_modifiers);
  if (controller.capturing() || binding() != std::optional<std::string>("F8") ||
      caps() != Caps{"F8"})
    return "F8 left capturing " + flag(controller.capturing()) + ", binding " +
           debug_repr(binding()) + ", caps " + debug_repr(caps());
  // Starts one more capture just to abandon it by leaving the page. Only the controller is checked
  // afterwards, as the step is no longer the visible one.
  click();
  pop();
  iterate_until([&] { return !controller.capturing(); });
  if (controller.capturing())
    return std::string("leaving the step kept capturing");
  write_probe_line("onboarding-capture", "Set up captures F8 as a cap, leaving ends it");
  return std::nullopt;
}

} // namespace

std::optional<std::string> run_onboarding_capture_scenarios(OnboardingWindow* window,
                                                            GtkButton* shortcut_button,
                                                            ShortcutController& controller) {
  // Without a port there is no binding to read or write, so this fails before any step touches the
  // window.
  std::shared_ptr<DesktopShortcuts> port = current_platform()->shortcuts();
  if (!port)
    return std::string("no desktop shortcut settings");
  Scenarios scenarios{window, shortcut_button, controller, std::move(port)};
  return scenarios.run();
}

} // namespace vesk
