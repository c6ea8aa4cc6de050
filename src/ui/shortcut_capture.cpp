// Capturing a new chord for the shortcut controller: entering and leaving
// capture mode, the key presses that count, refusing reserved chords, the
// replace dialog and what follows a binding.
#include "ui/shortcut_controller.hpp"

#include "platform-core/signal_connect.hpp"
#include "platform-core/text.hpp"
#include "platform/toggle_command.hpp"
#include "ui/accessible_announce.hpp"
#include "ui/alert_dialog.hpp"

#include <glib/gi18n-lib.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace vesk {

namespace {

constexpr guint first_function_key = 0xffbe; // F1
constexpr guint last_function_key = 0xffe0;  // F35
// The X11 vendor keysym block: every key value whose bits above the lowest
// eight are this.
constexpr guint vendor_key_block = 0x1008ff;
constexpr std::string_view vendor_prefix = "XF86";
// How GTK names a key value its table lacks: "0x" and the number in hex.
constexpr std::string_view keysym_number_prefix = "0x";

// Control, Alt and Super make any key a chord.
constexpr auto chord_modifiers =
    static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);

bool is_function_key(guint key) {
  return key >= first_function_key && key <= last_function_key;
}

bool is_vendor_key(guint key) {
  return (key >> 8) == vendor_key_block;
}

std::string replace_placeholders(std::string text, std::string_view keys, std::string_view action) {
  return replace_placeholder(replace_placeholder(std::move(text), "{keys}", keys), "{action}",
                             action);
}

GdkToplevel* toplevel_of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

} // namespace

std::string captured_accelerator_name(guint key, GdkModifierType mods) {
  GCharPtr named(gtk_accelerator_name(key, mods));
  std::string accelerator = named.str();
  if (!is_vendor_key(key))
    return accelerator;
  const char* key_name = gdk_keyval_name(key);
  if (!key_name)
    return accelerator;
  const std::string_view name = key_name;
  if (name.starts_with(vendor_prefix) || !std::string_view(accelerator).ends_with(name))
    return accelerator;
  if (name.starts_with(keysym_number_prefix)) {
    // A key newer than GTK 4.8's table (XF86RFKill) is named by its number,
    // which no desktop's settings read; xkbcommon, which the desktops use,
    // has its name.
    char xkb_name[64];
    if (xkb_keysym_get_name(key, xkb_name, sizeof xkb_name) <= 0 ||
        !std::string_view(xkb_name).starts_with(vendor_prefix))
      return accelerator;
    accelerator.replace(accelerator.size() - name.size(), name.size(), xkb_name);
    return accelerator;
  }
  // GTK 4 names vendor keys without their X11 prefix ("Calculator"), which
  // the desktops' own settings spell "XF86Calculator".
  accelerator.insert(accelerator.size() - name.size(), vendor_prefix);
  return accelerator;
}

// ---- Entering and leaving capture ----------------------------------------------

void ShortcutController::start_shortcut_capture() {
  if (capture_) {
    stop_shortcut_capture(true);
    return;
  }
  if (status_.kind != ShortcutStatus::Kind::NotSetUp && status_.kind != ShortcutStatus::Kind::Bound)
    return;
  Ref<VeskToastOverlay> overlay = toast_overlay_.get();
  GtkRoot* root = overlay ? gtk_widget_get_root(GTK_WIDGET(overlay.get())) : nullptr;
  if (!root || !GTK_IS_WINDOW(root))
    return;
  GtkWindow* window = GTK_WINDOW(root);

  Ref<GtkEventController> keys = adopt(gtk_event_controller_key_new());
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  gtk_event_controller_set_name(keys, shortcut_capture_controller_name);
  connect_weak(keys.get(), "key-pressed", weak_from_this(),
               [](ShortcutController& controller, GtkEventControllerKey*, guint keyval, guint,
                  GdkModifierType state) -> gboolean {
                 return controller.handle_captured_shortcut(keyval, state);
               });
  // The window takes a reference of its own.
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(g_object_ref(keys.get())));
  // A window that gets the focus back (from the replace dialog) takes the
  // desktop's chords again; one that loses it leaves the keyboard to the
  // window that has it.
  const gulong on_active =
      connect_weak(window, "notify::is-active", weak_from_this(),
                   [](ShortcutController& controller, GtkWindow* window, GParamSpec*) {
                     if (gtk_window_is_active(window))
                       controller.hold_system_shortcuts();
                   });

  capture_ = Capture{WeakRef<GtkWindow>(window), std::move(keys), on_active};
  refusal_.reset();
  busy_ = false;
  hold_system_shortcuts();
  render_shortcut_controls();

  // The prompt is in Cancel's description (the render put it there); a
  // refusal of an earlier capture no longer describes it.
  if (Ref<GtkButton> cancel = cancel_.get()) {
    accessible_announce(GTK_WIDGET(cancel.get()), {});
    gtk_widget_grab_focus(GTK_WIDGET(cancel.get()));
  }
}

void ShortcutController::stop_shortcut_capture(bool move_focus) {
  if (!capture_)
    return;
  Capture capture = std::move(*capture_);
  // Cleared before the render, whose page switch unmaps `cancel` and so
  // calls this again.
  capture_.reset();
  if (Ref<GtkWindow> window = capture.window.get()) {
    gtk_widget_remove_controller(GTK_WIDGET(window.get()), capture.keys);
    g_signal_handler_disconnect(window.get(), capture.on_active);
    if (GdkToplevel* toplevel = toplevel_of(window))
      gdk_toplevel_restore_system_shortcuts(toplevel);
  }
  refusal_.reset();
  busy_ = false;
  render_shortcut_controls();
  if (move_focus)
    if (Ref<GtkButton> button = button_.get())
      gtk_widget_grab_focus(GTK_WIDGET(button.get()));
}

void ShortcutController::hold_system_shortcuts() {
  if (!capture_ || busy_)
    return;
  Ref<GtkWindow> window = capture_->window.get();
  // So that chords the desktop would act on reach the window. GDK ignores
  // a second call while it holds them, and may refuse a window without the
  // focus: that one takes them as it becomes active.
  if (window)
    if (GdkToplevel* toplevel = toplevel_of(window))
      gdk_toplevel_inhibit_system_shortcuts(toplevel, nullptr);
}

void ShortcutController::release_system_shortcuts() {
  if (!capture_)
    return;
  if (Ref<GtkWindow> window = capture_->window.get())
    if (GdkToplevel* toplevel = toplevel_of(window))
      gdk_toplevel_restore_system_shortcuts(toplevel);
}

// ---- Key presses ---------------------------------------------------------------

bool ShortcutController::handle_captured_shortcut(guint keyval, GdkModifierType state) {
  if (!capture_ || busy_)
    return false;
  std::shared_ptr<ShortcutController> self = shared_from_this();
  const auto mods = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  if (keyval == GDK_KEY_Escape && mods == 0) {
    stop_shortcut_capture(true);
    return true;
  }
  const guint key = gdk_keyval_to_lower(keyval);
  if ((mods & chord_modifiers) == 0 && !is_function_key(key) && !is_vendor_key(key))
    return false;
  if (!gtk_accelerator_valid(key, mods))
    return false;
  const std::string accelerator = captured_accelerator_name(key, mods);

  if (shortcuts_) {
    std::vector<Conflict> conflicts = find_shortcut_conflicts(accelerator);
    if (!conflicts.empty() && conflicts.front().reserved) {
      refusal_ = replace_placeholders(_("{keys} is reserved for “{action}”. Press a different "
                                        "shortcut."),
                                      join_key_labels(accelerator), conflicts.front().action);
      render_shortcut_controls();
      // The shown refusal describes Cancel, where the focus waits; Orca
      // leaves that relation unsaid beside Cancel's own description, so it
      // is also said with the focus, again at each refused press.
      if (Ref<GtkButton> cancel = cancel_.get()) {
        accessible_announce(GTK_WIDGET(cancel.get()), *refusal_);
        if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(cancel.get()));
            root && GTK_IS_WINDOW(root))
          announce_with_focus(GTK_WINDOW(root), *refusal_);
      }
      return true;
    }
  }

  refusal_.reset();
  render_shortcut_controls();
  busy_ = true;
  failure_shown_ = false;

  if (shortcuts_) {
    std::vector<Conflict> conflicts = find_shortcut_conflicts(accelerator);
    if (!conflicts.empty()) {
      show_replace_dialog(conflicts.front(), accelerator);
      return true;
    }
  }
  finish_captured_chord(bind_captured_shortcut(accelerator));
  return true;
}

bool ShortcutController::bind_captured_shortcut(const std::string& accelerator) {
  const auto bound =
      bind_dictation_shortcut(accelerator, build_toggle_command(daemon_has_shortcut_property_));
  if (bound) {
    refresh_shortcut_state();
    return true;
  }
  show_shortcut_failure_toast(
      shortcut_failure_report(accelerator, bound.error(), nullptr, unstored_));
  refresh_shortcut_state();
  return false;
}

void ShortcutController::finish_captured_chord(bool bound) {
  busy_ = false;
  if (bound) {
    stop_shortcut_capture(true);
  } else if (failure_shown_) {
    failure_shown_ = false;
    stop_shortcut_capture(true);
  } else if (capture_) {
    // Capture goes on: the user presses another chord.
    hold_system_shortcuts();
    if (Ref<GtkButton> cancel = cancel_.get())
      gtk_widget_grab_focus(GTK_WIDGET(cancel.get()));
  }
}

// ---- The replace dialog ----------------------------------------------------------

// Shared by the dialog's two handlers.
struct ShortcutController::ReplaceDialogState {
  Conflict conflict;
  std::string accelerator;
  std::weak_ptr<ShortcutController> controller;
  std::optional<bool> outcome; // bound or not, once the response is known
  bool closed = false;
  bool finished = false;
};

void ShortcutController::show_replace_dialog(const Conflict& conflict,
                                             const std::string& accelerator) {
  const std::string keys = join_key_labels(accelerator);
  AlertDialog* dialog = alert_dialog_new(
      _("Replace Shortcut?"),
      replace_placeholders(_("{keys} is already used for “{action}”. Replacing it removes it "
                             "from there."),
                           keys, conflict.action));
  alert_dialog_add_response(dialog, "cancel", _("Cancel"));
  alert_dialog_add_response(dialog, "replace", _("Replace"));
  adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), "replace",
                                             ADW_RESPONSE_DESTRUCTIVE);
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "cancel");

  auto state = std::make_shared<ReplaceDialogState>(
      ReplaceDialogState{conflict, accelerator, weak_from_this(), std::nullopt, false, false});
  connect(dialog, "response", [state](AdwMessageDialog*, const char* response) {
    on_replace_response(*state, response);
  });
  connect(dialog, "destroy", [state](GtkWidget*) { on_replace_destroyed(*state); });

  // The dialog needs the keyboard: under the capture's hold (a keyboard
  // grab on X11) the window manager's focus would not count, and every key
  // would still go to the capture's window.
  release_system_shortcuts();
  Ref<VeskToastOverlay> overlay = toast_overlay_.get();
  alert_dialog_present(dialog, overlay ? GTK_WIDGET(overlay.get()) : nullptr);
}

void ShortcutController::on_replace_response(ReplaceDialogState& state, const char* response) {
  if (state.outcome)
    return;
  bool bound = false;
  std::shared_ptr<ShortcutController> controller = state.controller.lock();
  if (controller && g_strcmp0(response, "replace") == 0) {
    vesk::expected<void, ActivationError> released = vesk::unexpected(no_shortcut_port());
    if (controller->shortcuts_) {
      std::shared_ptr<DesktopShortcuts> port = controller->shortcuts_;
      ++controller->own_write_depth_;
      const SettingsFileWrites writes;
      released = port->release(state.conflict);
      controller->unstored_ = writes.failure();
      --controller->own_write_depth_;
    }
    if (released)
      bound = controller->bind_captured_shortcut(state.accelerator);
    else
      controller->show_shortcut_failure_toast(shortcut_failure_report(
          state.accelerator, released.error(), &state.conflict, controller->unstored_));
  }
  state.outcome = bound;
  settle_replace_dialog(state);
}

void ShortcutController::on_replace_destroyed(ReplaceDialogState& state) {
  state.closed = true;
  // Destroying the dialog (force-closing it, or its window going) gives no
  // response: that counts as the close response, or capture would stay busy
  // and take no further key.
  if (!state.outcome)
    state.outcome = false;
  settle_replace_dialog(state);
}

void ShortcutController::settle_replace_dialog(ReplaceDialogState& state) {
  if (!state.outcome || !state.closed || state.finished)
    return;
  state.finished = true;
  if (std::shared_ptr<ShortcutController> controller = state.controller.lock())
    controller->finish_captured_chord(*state.outcome);
}

} // namespace vesk
