// The main of the shortcut tests: GTK's test accessibility backend, so that
// the tests can read accessible descriptions and relations back.
#include "ui_test_support.hpp"

int main(int argc, char** argv) {
  g_setenv("GTK_A11Y", "test", TRUE);
  return vesk::test::run_ui_tests(argc, argv);
}
