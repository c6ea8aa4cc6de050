// A real screen reader beside the test's windows: Debian's Orca, started on
// the test's display and its accessibility bus (the harness's private
// session bus, with the registry the program's main starts there), with
// preferences of the test's own and its debug log in the test's directory.
// What Orca hands to speech is read from that log: it writes each
// utterance there as a line "SPEECH OUTPUT: '…'" before it would pass it on,
// so no speech server and no sound device take part (its preferences name
// none). Keys reach the windows as a user's do, through the X server
// (XTEST), where the registry's key watch hears them too.
#pragma once

#include "async/timer.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

class ScreenReader {
public:
  // Why a screen reader cannot start here, or empty when it can: Orca is
  // not installed, or the program was not started by its main (no
  // accessibility bus).
  static std::string missing();

  // Starts Orca and waits until it has said that it is on; null when it
  // did not start or did not say so before the deadline (`why` says which).
  // Main thread: the default main context turns meanwhile, where this
  // process's windows answer Orca.
  static std::unique_ptr<ScreenReader>
  start(std::string& why, std::chrono::milliseconds deadline = std::chrono::seconds(90));
  // Stops Orca (SIGTERM, then SIGKILL) and waits for it.
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Every utterance so far, in order.
  std::vector<std::string> spoken() const;
  // How many utterances there are so far: a mark for `spoken_since`.
  std::size_t mark() const;
  std::vector<std::string> spoken_since(std::size_t mark) const;
  // Turns the default main context until some utterance after `mark`
  // satisfies `match`; false at the deadline, or once Orca has ended.
  bool wait_for(std::size_t mark, const std::function<bool(const std::string&)>& match,
                std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
  // The same for an utterance that contains `text`.
  bool wait_for_text(std::size_t mark, const std::string& text,
                     std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
  // Presses a key as `press_key` does, then turns the default main context
  // until Orca has heard it and presented what it did (its event queue
  // empty and its log unchanged for a moment), as a user listening waits
  // before the next key: keys pressed faster than Orca can present them
  // flood its queue, and then it skips or delays what it would say. False
  // when the key could not be pressed, Orca did not catch up by the
  // deadline, or it has ended.
  bool press(GtkWidget* window, guint keyval, GdkModifierType modifiers = GdkModifierType(0),
             std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Whether Orca is still running; why it ended (its exit status or
  // signal), or empty while it runs. The waits above end when it ends, and
  // `transcript` then says why and how its log ends.
  bool running() const;
  std::string why_ended() const;
  // Whether Orca has handled every event it has heard of, its log unchanged
  // for a moment.
  bool caught_up() const;
  // The log so far, for failure messages (its last `lines` lines).
  std::string log_tail(std::size_t lines = 200) const;
  // The utterances, one a line, for failure messages.
  std::string transcript() const;
  const std::filesystem::path& log_path() const { return log_; }

private:
  struct Process;
  struct Log;
  ScreenReader(std::filesystem::path log, std::unique_ptr<Process> process);
  std::filesystem::path log_;
  std::unique_ptr<Process> process_;
  std::unique_ptr<Log> read_; // read as Orca writes; const reads advance it
};

// A window's timer that ends each wait only once the screen reader has
// caught up (when one is given): what a window does on its own after a
// pause (a wizard moving on to its next step) then reaches a reader that is
// slow to follow (beside an instrumented build on a loaded machine) in the
// order it was done, as it reaches a user's. Main context only.
class ListeningTimer final : public Timer {
public:
  explicit ListeningTimer(std::shared_ptr<Timer> inner);
  void listen_to(const ScreenReader* reader) { reader_ = reader; }
  Task<void> sleep(std::chrono::nanoseconds duration) override;
  Task<void> sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                    CancellationToken token) override;

private:
  Task<void> wait_for_reader();
  std::shared_ptr<Timer> inner_;
  const ScreenReader* reader_ = nullptr;
};

// Openbox on the test's display, for as long as it lives: a window manager
// gives the focus to a window as it opens and back to the window under a
// dialog as the dialog closes, which Xvfb alone never does. Its output goes
// to a file in the test's directory, and it ends with the test's process.
class WindowManager {
public:
  // Starts openbox and waits until it manages the windows that open; null when it
  // is missing, ended first or did not take the display by the deadline
  // (`why` says which, with its output). Main thread.
  static std::unique_ptr<WindowManager>
  start(std::string& why, std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Stops openbox (SIGTERM, then SIGKILL) and waits for it, turning the
  // default main context meanwhile. A failure of the running test, with
  // openbox's output, when it had already ended.
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether openbox is still running; how it ended and what it wrote, or
  // empty while it runs.
  bool running() const;
  std::string why_ended() const;

private:
  struct Process;
  explicit WindowManager(std::unique_ptr<Process> process);
  std::unique_ptr<Process> process_;
};

// Presses and releases a key as a keyboard does, through the X server
// (XTEST), with the modifiers held around it (GDK_SHIFT_MASK,
// GDK_CONTROL_MASK, GDK_ALT_MASK, GDK_SUPER_MASK); the key goes to the window that has the
// X input focus. `window` gives the display. Then turns the context until
// the window has handled what the server sent back. False when the display
// has no XTEST.
bool press_key(GtkWidget* window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

// Whether a client holds the keyboard (an active X grab), so that no key
// reaches the window with the input focus; `window` gives the display.
bool keyboard_grabbed(GtkWidget* window);

// Gives `window` the X input focus (where no window manager does) once the
// server shows it, and waits until GTK reports it active. A failure at the
// deadline says whether the window never showed or never became active.
::testing::AssertionResult
focus_window(GtkWindow* window, std::chrono::milliseconds deadline = std::chrono::seconds(20));

} // namespace vesk::test
