// The shared state behind one dictation-shortcut row or step: the status it
// shows, the daemon watch, the repair of a bound command, the default
// binding, key caps and capturing a new chord from the keyboard.
#pragma once

#include "ui/command_box.hpp"
#include "ui/toast_overlay.hpp"
#include "adapters/settings_file_backend.hpp"
#include "failures/failure_report.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/subscription.hpp"
#include "platform/desktop_ports.hpp"

#include <adwaita.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// What the shortcut row shows.
struct ShortcutStatus {
  enum class Kind {
    Unsupported,      // no shortcut port: the toggle command is bound by hand
    DaemonNotRunning, // nobody owns the daemon's name, or its proxy is not made yet
    NotSetUp,         // the daemon runs and nothing (or only blanks) is bound
    Bound,            // the daemon runs and `accelerator` is bound
  };
  Kind kind = Kind::DaemonNotRunning;
  std::string accelerator; // Bound only: the port's text, untrimmed

  static ShortcutStatus unsupported() { return {Kind::Unsupported, {}}; }
  static ShortcutStatus daemon_not_running() { return {Kind::DaemonNotRunning, {}}; }
  static ShortcutStatus not_set_up() { return {Kind::NotSetUp, {}}; }
  static ShortcutStatus bound(std::string accelerator) {
    return {Kind::Bound, std::move(accelerator)};
  }
  bool operator==(const ShortcutStatus&) const = default;
};

// Who owns the daemon's bus name, as the controller's proxy sees it.
struct DaemonNameOwner {
  enum class Kind { NoProxy, Unowned, Owner };
  Kind kind = Kind::NoProxy;
  std::string owner; // Owner only: the unique name

  bool operator==(const DaemonNameOwner&) const = default;
};

// The capture widgets of a row or step (borrowed; the controller keeps weak
// references). `stack` has the pages "idle" and "capture"; `field` shows the
// capture prompt; `cancel` leaves capture. `room` (a stack whose first child
// is a hint) and `refusal_label` (inside `room`) come as a pair or not at all.
struct ShortcutCaptureWidgets {
  GtkStack* stack = nullptr;
  GtkLabel* field = nullptr;
  GtkButton* cancel = nullptr;
  GtkStack* room = nullptr;
  GtkLabel* refusal_label = nullptr;
};

// Runs at the start of every render with the status and the refusal text of
// the last refused chord (none while there is none). It must not start a
// render of the same controller or change its handler.
using ShortcutRenderHook =
    std::function<void(const ShortcutStatus& status, const std::optional<std::string>& refusal)>;

class ShortcutController;

// The name of the key controller that capture adds to the window.
inline constexpr const char* shortcut_capture_controller_name = "shortcut-capture";

// A controller over the widgets, with this thread's shortcut port
// (current_platform). `keys_box` shows the key caps, `button` is the main
// button ("Set up" / "Change"), failure toasts go to `toast_overlay`, whose
// root window also receives the capture's key controller and parents the
// replace dialog. `compact` is true for the General tab's row. The
// controller renders once, starts watching the desktop and the daemon, and
// keeps itself alive through the main button's "clicked" handler: the
// caller need not keep the handle. Main thread.
std::shared_ptr<ShortcutController> new_shortcut_controller(GtkBox* keys_box, GtkButton* button,
                                                            VeskToastOverlay* toast_overlay,
                                                            bool compact,
                                                            const ShortcutCaptureWidgets& capture,
                                                            ShortcutRenderHook on_render);

// Where a controller learns whether the daemon runs: the owner of its name
// on the session bus, or nowhere, so that it never counts as running (as on
// a session without a bus) and no outside daemon reaches a self-check's
// windows.
enum class DaemonWatch { SessionBus, None };

// The same over `shortcuts` (null: no port) instead of the thread's one.
std::shared_ptr<ShortcutController> new_shortcut_controller_for_port(
    std::shared_ptr<DesktopShortcuts> shortcuts, GtkBox* keys_box, GtkButton* button,
    VeskToastOverlay* toast_overlay, bool compact, const ShortcutCaptureWidgets& capture,
    ShortcutRenderHook on_render, DaemonWatch daemon_watch = DaemonWatch::SessionBus);

// The desktop a shortcut row or step works on: its shortcut port (unset:
// this thread's platform's; null: a desktop without shortcuts) and where it
// learns whether the daemon runs. The self-checks give one of their own, so
// that their windows neither read nor write the session's shortcuts.
struct ShortcutDesktop {
  std::optional<std::shared_ptr<DesktopShortcuts>> shortcuts;
  DaemonWatch daemon_watch = DaemonWatch::SessionBus;
};

// new_shortcut_controller_for_port over `desktop`'s port and daemon watch.
std::shared_ptr<ShortcutController>
new_shortcut_controller_on(const ShortcutDesktop& desktop, GtkBox* keys_box, GtkButton* button,
                           VeskToastOverlay* toast_overlay, bool compact,
                           const ShortcutCaptureWidgets& capture, ShortcutRenderHook on_render);

// Main thread only; shared by reference counting without locks. Its signal
// handlers, the port's watch and the daemon watch reach it weakly, except the
// main button's "clicked" handler, which holds it.
class ShortcutController : public std::enable_shared_from_this<ShortcutController> {
public:
  ShortcutController(const ShortcutController&) = delete;
  ShortcutController& operator=(const ShortcutController&) = delete;
  ~ShortcutController();

  // Re-reads the daemon and the desktop, shows the new status, and keeps a
  // bound command in step with the daemon or binds the armed default.
  void refresh_shortcut_state();
  // Binds "<Super>j" at the first refresh that finds the daemon running and
  // nothing set up, unless another binding holds it; then refreshes.
  void arm_default_shortcut();
  // Replaces the callback run at the end of every render (none: no callback).
  void set_shortcut_changed_handler(std::function<void()> handler);
  DaemonNameOwner daemon_name_owner() const;

  // Capture mode. The main button starts it (and stops it while capturing);
  // `cancel` stops it with the focus moved to the main button when clicked,
  // without when unmapped.
  void start_shortcut_capture();
  void stop_shortcut_capture(bool move_focus);
  // One key press while capturing; gives whether it was consumed (a key that
  // is not reaches the focused widget).
  bool handle_captured_shortcut(guint keyval, GdkModifierType state);
  // While capturing and no dialog of the capture is up, the capture's
  // window holds the desktop's chords (on X11, a keyboard grab); a dialog
  // it opens needs the keyboard, and the window takes it back once active.
  void hold_system_shortcuts();
  void release_system_shortcuts();

  const ShortcutStatus& status() const { return status_; }
  bool capturing() const { return capture_.has_value(); }
  bool busy() const { return busy_; }
  const std::optional<std::string>& refusal() const { return refusal_; }
  bool default_pending() const { return default_pending_; }

  // What the replace dialog's handlers share (capture's own).
  struct ReplaceDialogState;

private:
  friend std::shared_ptr<ShortcutController>
  new_shortcut_controller_for_port(std::shared_ptr<DesktopShortcuts>, GtkBox*, GtkButton*,
                                   VeskToastOverlay*, bool, const ShortcutCaptureWidgets&,
                                   ShortcutRenderHook, DaemonWatch);

  ShortcutController(std::shared_ptr<DesktopShortcuts> shortcuts, GtkBox* keys_box,
                     GtkButton* button, VeskToastOverlay* toast_overlay, bool compact,
                     const ShortcutCaptureWidgets& capture, ShortcutRenderHook on_render);

  void watch_dictation_daemon();
  static void on_daemon_proxy_ready(GObject*, GAsyncResult* result, gpointer data);
  void render_shortcut_controls();
  void repair_bound_command(const std::string& accelerator);
  void bind_default_shortcut();
  vesk::expected<void, ActivationError> bind_dictation_shortcut(const std::string& accelerator,
                                                                const std::string& command);
  std::vector<Conflict> find_shortcut_conflicts(const std::string& accelerator);
  void show_shortcut_failure_toast(const FailureReport& report);
  // What a change asked of a controller without a port fails with (the
  // controls offer none then).
  static ActivationError no_shortcut_port();

  bool bind_captured_shortcut(const std::string& accelerator);
  void finish_captured_chord(bool bound);
  void show_replace_dialog(const Conflict& conflict, const std::string& accelerator);
  static void on_replace_response(ReplaceDialogState& state, const char* response);
  static void on_replace_destroyed(ReplaceDialogState& state);
  static void settle_replace_dialog(ReplaceDialogState& state);

  struct Capture {
    WeakRef<GtkWindow> window;
    Ref<GtkEventController> keys;
    gulong on_active = 0; // the window's notify::is-active handler
  };
  // The repair last tried; not tried again while the command reads back
  // wrong for the same accelerator and expected command.
  struct RepairAttempt {
    std::string accelerator;
    std::string command;
    bool operator==(const RepairAttempt&) const = default;
  };

  Subscription watch_guard_;
  ShortcutStatus status_ = ShortcutStatus::daemon_not_running();
  std::optional<std::string> refusal_;
  Ref<GDBusProxy> daemon_proxy_;
  Ref<GCancellable> proxy_cancellable_;
  std::shared_ptr<DesktopShortcuts> shortcuts_;
  ShortcutRenderHook on_render_;
  std::optional<Capture> capture_;
  std::shared_ptr<std::function<void()>> changed_handler_;
  WeakRef<GtkStack> stack_;
  WeakRef<GtkLabel> field_;
  WeakRef<GtkButton> cancel_;
  WeakRef<GtkStack> room_;
  WeakRef<GtkLabel> refusal_label_;
  bool has_room_ = false;
  Ref<GtkWidget> keys_box_;
  WeakRef<GtkButton> button_;
  WeakRef<VeskToastOverlay> toast_overlay_;
  bool daemon_running_ = false;
  bool daemon_has_shortcut_property_ = false;
  bool busy_ = false;
  bool failure_shown_ = false;
  bool default_pending_ = false;
  bool compact_ = false;
  // Nonzero while a bind or release of this controller runs: GSettings (and
  // any port whose watch reports inside the write) refreshes from there, and
  // such a refresh must neither repair nor bind, or it would start the same
  // write again before the first one has finished.
  int own_write_depth_ = 0;
  // Why the settings file did not take the last bind or release of this
  // controller, when that is why it failed (SettingsFileBackend).
  std::optional<SettingsFileError> unstored_;
  std::optional<RepairAttempt> last_repair_;
  // The description the render last gave Cancel.
  std::string cancel_description_;
};

// The General tab row's render hook: sets `row`'s subtitle to the refusal
// text when there is one, else to format_shortcut_subtitle of the status
// (markup-escaped), and shows the command to bind by hand as
// show_manual_command does. Holds the widgets weakly.
ShortcutRenderHook show_shortcut_subtitle(AdwActionRow* row, GtkWidget* command_row,
                                          CommandBox* command);
// Shows `shown` (the command's row or box; none: nothing to show) exactly
// for Unsupported, with `command` holding manual_binding_command then and
// nothing otherwise; its command is described by manual_binding_sentence
// then, for a screen reader.
void show_manual_command(GtkWidget* shown, CommandBox* command, const ShortcutStatus& status);

// The row's subtitle for a status: the sentence that asks to bind the
// command by hand (the command itself shown apart), "Vesk is not running",
// "Not set up", or the empty text when bound. Translated.
std::string format_shortcut_subtitle(const ShortcutStatus& status);
// The wizard's description for a status, the same sentence for
// Unsupported. Translated.
std::string format_shortcut_description(const ShortcutStatus& status);
// The command a desktop without a shortcut service binds by hand: the D-Bus
// form, whatever the daemon offers.
std::string manual_binding_command();

// What a failed binding of `accelerator` tells the user, in the failure
// toast every failed change has: the heading "Could not set up the
// shortcut", a summary naming the keys (and the binding they were to be
// taken from, `released`, when freeing them failed), and the desktop's
// reason as the details. When the desktop's settings file could not take
// the write (`unstored`), the summary says so and why in plain words.
// Translated.
FailureReport shortcut_failure_report(std::string_view accelerator, const ActivationError& error,
                                      const Conflict* released = nullptr,
                                      const std::optional<SettingsFileError>& unstored = {});

// The toolkit's labels of an accelerator's modifiers and key, in order
// ("<Super>j": the Super label, then "J"); none for a text that does not
// parse or whose label does not end with the key's.
std::optional<std::vector<std::string>> key_cap_labels(std::string_view accelerator);
// Appends the key caps of `accelerator` to `box`: a "keycap" label per key
// ("compact" too when `compact`) with "+" labels between them, or one label
// with the unchanged text when it has no key caps ("dim-label" when compact).
void append_keycaps(GtkBox* box, std::string_view accelerator, bool compact);
// The key labels joined with " + ", or the unchanged text.
std::string join_key_labels(std::string_view accelerator);

// The accelerator that `handle_captured_shortcut` takes for a key press
// (already lower-cased and masked): the toolkit's name, with "XF86" put back
// in front of a vendor key's name that lacks it, and xkbcommon's name for a
// vendor key the toolkit can only number.
std::string captured_accelerator_name(guint key, GdkModifierType mods);

} // namespace vesk
