// The fixture the screen reader's tests share: an application of the
// test's own over a probe machine, its main window opened as the program
// opens it, and Orca started beside a window.
#pragma once

#include "app/application.hpp"
#include "app/main_window.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/probe_machine.hpp"
#include "screen_reader.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_window.hpp"
#include "ui_test_support.hpp"

#include <memory>
#include <optional>

namespace vesk::test {

// The widget that has the keyboard focus in `window` (borrowed), or null.
GtkWidget* focus_of(GtkWidget* window);

// The set-up wizard shown on its shortcut step, with the dictation daemon's
// name owned on the test's bus and Orca started beside the window. The
// members are released in the reverse of their order: Orca first, the
// daemon's name and the bus last.
struct ShortcutStepUnderReader {
  Ref<GDBusConnection> bus;
  bool owned = false;
  std::unique_ptr<guint, void (*)(guint*)> unown{nullptr, [](guint*) {}};
  // The desktop's shortcuts: "<Super>j" is the action's chord.
  std::shared_ptr<FakeDesktopShortcuts> port;
  SetupWizardPorts ports;
  Ref<OnboardingWindow> onboarding;
  Ref<OnboardingShortcut> step;
  GtkWidget* window = nullptr; // the onboarding window's
  std::unique_ptr<ScreenReader> reader;
  // "Change shortcut", sensitive and with the focus, and the step's
  // "Cancel".
  GtkWidget* change = nullptr;
  GtkWidget* cancel = nullptr;
};

class ScreenReaderFixture : public UiTest {
protected:
  // `program` names the test program in the application's id ("Reader",
  // "Walk"), beside the test's name and the process id, so that no two
  // tests' applications share one on the bus.
  explicit ScreenReaderFixture(const char* program);

  // Skips the test where no screen reader can start.
  void SetUp() override;

  GtkApplication* app() const { return GTK_APPLICATION(application_.get()); }

  // Orca, started once the window shows, with the window active; null (and
  // the test failed) when it did not start.
  std::unique_ptr<ScreenReader> start_reader(GtkWindow* window);

  // The main window as the program shows it, once the Model tab shows the
  // connected model's page (`services` default to the program's own).
  MainWindow* open_main_window(std::optional<MainWindowServices> services = std::nullopt);

  // Opens "Install more models" from the main window; the dialog, once
  // mapped, and FunASR's Install button in it (both borrowed). Fails the
  // test (fatally) where either is not found.
  void open_install_dialog_at_funasr(GtkWidget*& dialog, GtkWidget*& button);

  // Fills `out` (fresh) with the wizard on its shortcut step, the chord
  // "<Super>l" taken by `super_l`. Fails the test (fatally) where the step
  // or its controls do not show.
  void open_shortcut_step(const Conflict& super_l, ShortcutStepUnderReader& out);

  std::shared_ptr<ProbeMachine> machine = new_probe_machine();

private:
  Ref<AdwApplication> application_;
};

} // namespace vesk::test
