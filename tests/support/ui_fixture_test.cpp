// The UI fixture's finalization check: a destroyed window that something
// still holds fails the test; closed, open and released windows do not.
#include "ui_test_support.hpp"

#include <gtest/gtest-spi.h>

namespace vesk::test {
namespace {

class UiFixtureTest : public UiTest {};

TEST_F(UiFixtureTest, ADestroyedWindowHeldStronglyIsALeak) {
  GtkWindow* open = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(present_and_wait(open));
  GtkWindow* closed = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(present_and_wait(closed));
  gtk_window_destroy(closed);
  GtkWindow* held = GTK_WINDOW(gtk_window_new());
  Ref<GtkWindow> strong = retain(held);
  gtk_window_destroy(held);

  EXPECT_NONFATAL_FAILURE(expect_destroyed_windows_finalized(std::chrono::milliseconds(100)),
                          "a window the test created (GtkWindow) is destroyed but still alive");
  // Once let go, the window is finalized and TearDown finds nothing; the
  // open window is no leak either, it is destroyed there.
  strong.reset();
}

} // namespace
} // namespace vesk::test
