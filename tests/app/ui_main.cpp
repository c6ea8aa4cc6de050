// The main of the application's UI tests: accessible properties readable.
#include "ui_test_support.hpp"

#include <glib.h>

int main(int argc, char** argv) {
  // GTK's test backend keeps the accessible properties, so that a test can
  // read the names a screen reader would announce.
  g_setenv("GTK_A11Y", "test", TRUE);
  return vesk::test::run_ui_tests(argc, argv);
}
