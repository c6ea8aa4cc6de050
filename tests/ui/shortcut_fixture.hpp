// What the shortcut controller's tests share: a window with a shortcut row
// (or a wizard-style step with its refusal room), the scripted daemon on the
// harness bus, key-cap readings and accessibility checks.
#pragma once

#include "ui/toast_overlay.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "ui/shortcut_controller.hpp"
#include "ui_test_support.hpp"

#include "../platform/bus_fixtures.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::test {

// The widgets of one shortcut row in a plain window: a preferences group
// "Keyboard shortcut" with the row "Press to start and stop", whose suffix
// is the stack of the pages "idle" (key caps and the main button) and
// "capture" (prompt and Cancel). With a room, a stack under the group holds
// a hint label and the refusal label, as the wizard's step has. Under the
// group's list, a hidden command box (`command_row` too) for the command to
// bind by hand.
// All borrowed from the window, which GTK owns until it is destroyed.
struct ShortcutWindow {
  GtkWindow* window = nullptr;
  VeskToastOverlay* overlay = nullptr;
  AdwActionRow* row = nullptr;
  GtkWidget* command_row = nullptr;
  CommandBox* command = nullptr;
  GtkBox* keys = nullptr;
  GtkButton* button = nullptr;
  GtkStack* stack = nullptr;
  GtkLabel* field = nullptr;
  GtkButton* cancel = nullptr;
  GtkStack* room = nullptr;
  GtkLabel* hint = nullptr;
  GtkLabel* refusal = nullptr;

  ShortcutCaptureWidgets capture_widgets() const { return {stack, field, cancel, room, refusal}; }
};

ShortcutWindow make_shortcut_window(bool with_room);

// A controller over the window's widgets and `port` (null: no port): the
// General tab's row (compact, the row's subtitle hook) without a room, the
// wizard's step (not compact, no subtitle hook) with one. The window is
// presented and mapped before the controller is made.
std::shared_ptr<ShortcutController> start_controller(const ShortcutWindow& widgets,
                                                     std::shared_ptr<DesktopShortcuts> port,
                                                     bool compact);

// The key caps of a box read as the probes read them: a "keycap compact"
// label gives its text, a "+" label " + ", a plain label its text between
// brackets, anything else its type name between angle brackets.
std::string key_cap_reading(GtkBox* box);

// The scripted dictation daemon (scripted_daemon.py) on the harness bus. It
// serves its object at once and owns the name only when told.
class ScriptedDaemon {
public:
  explicit ScriptedDaemon(bool with_shortcut = false);
  void own() { send("own"); }
  void release() { send("release"); }
  void add_shortcut() { send("add-shortcut"); }
  void drop_shortcut() { send("drop-shortcut"); }
  // Whether SIGUSR1 (a restart) moves the name to a new connection.
  void restart_moves(bool moves) { send(moves ? "restart-moves" : "restart-keeps"); }
  // The process id, for a systemctl script that restarts it by signal.
  std::string pid() { return service_->command("pid"); }

private:
  void send(const std::string& command);
  std::unique_ptr<ScriptedService> service_;
};

// Waits until the controller's status is `expected`; false after 20 s.
bool wait_for_status(const ShortcutController& controller, const ShortcutStatus& expected);
// Waits until the controller has made its daemon proxy.
bool wait_for_proxy(const ShortcutController& controller);

// The texts of the toasts the overlay shows.
std::vector<std::string> toast_titles(VeskToastOverlay* overlay);

// The failure report a toast's Details open: heading, summary and details.
struct OpenedReport {
  std::string heading;
  std::string summary;
  std::string details;
  bool operator==(const OpenedReport&) const = default;
};
void PrintTo(const OpenedReport& report, std::ostream* out);

// Clicks the first "Details" button under `root` (a toast's) and reads the
// report it opened, which it then destroys; none without such a button or
// report.
std::optional<OpenedReport> open_report_dialog(GtkWidget* root);

// Accessibility checks (the harness's GTK_A11Y=test, set by this program's
// main): whether `widget`'s accessible description is `text`, and whether it
// is described by exactly `label`.
bool has_description(GtkWidget* widget, const char* text);
bool described_by(GtkWidget* widget, GtkWidget* label);

} // namespace vesk::test
