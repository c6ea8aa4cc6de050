// The main of the GTK-free test programs: GoogleTest with the log checks.
#include "log_checks.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vesk::test::install_log_checks();
  vesk::test::pin_report_names();
  return vesk::test::finish_log_checks(RUN_ALL_TESTS());
}
