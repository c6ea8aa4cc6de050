// Tasks owned by a real window: they never run past an await once the
// window is closed, and work handed to the application's scope outlives it.
#include "async/task.hpp"
#include "ui_test_support.hpp"

#include <string>

namespace vesk::test {
namespace {

struct DropFlag {
  bool* dropped;
  ~DropFlag() { *dropped = true; }
};

// What a window's task saw, and what became of the window.
struct Seen {
  bool dropped = false;
  bool after_await = false;
  bool finalized = false;
  bool finalized_before_await = false;
  std::string title_after_close;
};

// A presented window whose finalization sets `seen->finalized`.
GtkWindow* watched_window(Seen* seen) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "Tasks");
  g_object_set_data_full(G_OBJECT(window), "finalized", &seen->finalized,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });
  EXPECT_TRUE(present_and_wait(window));
  return window;
}

class WindowTasksTest : public UiTest {};

TEST_F(WindowTasksTest, ATaskThatClosesItsWindowRunsNoFurtherThanItsNextAwait) {
  Seen seen;
  GtkWindow* window = watched_window(&seen);
  TaskGate gate;
  object_tasks(window).spawn([](GtkWindow* self, TaskGate g, Seen* out) -> Task<void> {
    DropFlag guard{&out->dropped};
    gtk_window_destroy(self);
    // The task holds its window until it suspends: reading it is sound.
    out->finalized_before_await = out->finalized;
    out->title_after_close = gtk_window_get_title(self);
    co_await g.pass();
    // Never reached: the window is gone by now.
    out->after_await = true;
    gtk_window_set_title(self, "resumed");
  }(window, gate, &seen));
  ASSERT_TRUE(iterate_until([&] { return seen.finalized; }));
  EXPECT_FALSE(seen.finalized_before_await);
  EXPECT_EQ(seen.title_after_close, "Tasks");
  EXPECT_TRUE(seen.dropped);
  gate.open();
  drain();
  EXPECT_FALSE(seen.after_await);
}

TEST_F(WindowTasksTest, ClosingAWindowCancelsTheTasksWaitingInIt) {
  Seen seen;
  GtkWindow* window = watched_window(&seen);
  TaskGate gate;
  object_tasks(window).spawn([](GtkWindow* self, TaskGate g, Seen* out) -> Task<void> {
    DropFlag guard{&out->dropped};
    co_await g.pass();
    out->after_await = true;
    gtk_window_set_title(self, "resumed");
  }(window, gate, &seen));
  ASSERT_TRUE(iterate_until([&] { return gate.waiting() == 1; }));
  gtk_window_close(window); // as the user closes it
  ASSERT_TRUE(iterate_until([&] { return seen.finalized; }));
  EXPECT_TRUE(seen.dropped);
  gate.open();
  drain();
  EXPECT_FALSE(seen.after_await);
}

TEST_F(WindowTasksTest, WorkInTheApplicationsScopeOutlivesTheWindowUntilTheApplicationGoes) {
  GApplication* application = g_application_new("com.example.VeskTasks", G_APPLICATION_NON_UNIQUE);
  g_application_set_default(application);
  Seen seen;
  GtkWindow* window = watched_window(&seen);
  TaskGate switched, never;
  bool switch_done = false, leftover_dropped = false;
  // The window's task hands the long part of its work to the application,
  // with what it needs (not the window), and closes the window.
  object_tasks(window).spawn([](GtkWindow* self, TaskGate s, bool* done) -> Task<void> {
    application_tasks().spawn([](TaskGate g, bool* d) -> Task<void> {
      co_await g.pass();
      *d = true;
    }(s, done));
    gtk_window_destroy(self);
    co_return;
  }(window, switched, &switch_done));
  application_tasks().spawn([](TaskGate g, bool* d) -> Task<void> {
    DropFlag guard{d};
    co_await g.pass();
  }(never, &leftover_dropped));
  ASSERT_TRUE(iterate_until([&] { return seen.finalized && switched.waiting() == 1; }));
  switched.open();
  EXPECT_TRUE(iterate_until([&] { return switch_done; }));

  // The application's end cancels what is still waiting in its scope.
  EXPECT_FALSE(leftover_dropped);
  g_object_unref(application);
  EXPECT_TRUE(leftover_dropped);
  EXPECT_EQ(g_application_get_default(), nullptr);
}

} // namespace
} // namespace vesk::test
