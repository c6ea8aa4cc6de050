// The main of the GTK-free test programs: GoogleTest with the log checks.
#include "log_checks.hpp"
#include "test_support.hpp"

#include "adapters/settings_file_backend.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program does, before anything uses GSettings.
  vesk::use_settings_file_backend();
  vesk::test::install_log_checks();
  vesk::test::pin_report_names();
  return vesk::test::finish_log_checks(RUN_ALL_TESTS());
}
