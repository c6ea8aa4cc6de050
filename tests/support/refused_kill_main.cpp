// The main of a test program with the refused-kill helper mode: runs the
// tests, or the helper mode when a test started this program as its child.
#include "log_checks.hpp"
#include "refused_kill.hpp"
#include "test_support.hpp"

#include "adapters/settings_file_backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (const char* mode = std::getenv(vesk::test::helper_mode_variable)) {
    if (std::string_view(mode) == vesk::test::refused_kill_mode)
      return vesk::test::run_refused_kill_helper();
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  vesk::use_settings_file_backend();
  vesk::test::install_log_checks();
  vesk::test::pin_report_names();
  return vesk::test::finish_log_checks(RUN_ALL_TESTS());
}
