// The privileged-change test program: runs the tests, or one helper mode
// that a test started in a child process of its own.
#include "refused_kill_helper.hpp"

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
  return RUN_ALL_TESTS();
}
