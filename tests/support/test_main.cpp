// The main of the GTK-free test programs: GoogleTest with the log checks.
#include "log_checks.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vesk::test::install_log_checks();
  return vesk::test::finish_log_checks(RUN_ALL_TESTS());
}
