// The main of the UI test programs.
#include "ui_test_support.hpp"

int main(int argc, char** argv) {
  return vesk::test::run_ui_tests(argc, argv);
}
