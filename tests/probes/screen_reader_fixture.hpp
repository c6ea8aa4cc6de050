// The fixture the screen reader's tests share: an application of the
// test's own over a probe machine, its main window opened as the program
// opens it, and Orca started beside a window.
#pragma once

#include "app/application.hpp"
#include "app/main_window.hpp"
#include "platform-core/glib_ptr.hpp"
#include "probes/probe_machine.hpp"
#include "screen_reader.hpp"
#include "ui_test_support.hpp"

#include <memory>
#include <optional>

namespace vesk::test {

// The widget that has the keyboard focus in `window` (borrowed), or null.
GtkWidget* focus_of(GtkWidget* window);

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

  std::shared_ptr<ProbeMachine> machine = new_probe_machine();

private:
  Ref<AdwApplication> application_;
};

} // namespace vesk::test
