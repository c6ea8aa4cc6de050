// A test that runs once on the harness's session bus and once more where no
// session bus can be reached: the second run is a child process of the test
// program, because this process's shared bus connection would otherwise be
// used.
#pragma once

#include "child_process.hpp"
#include "platform-core/glib_ptr.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vesk::test {

// Whether this process is the run without a bus.
inline bool in_no_bus_child() {
  return std::getenv("VESK_TEST_NO_BUS_CHILD") != nullptr;
}

// Runs the current test again in a child process whose session bus address
// names no socket, and expects it to pass.
inline void expect_test_passes_without_a_bus() {
  const TempDir dir;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string address = "unix:path=" + (dir / "no-bus").string();
  GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
  const ChildRun child =
      run_child({self.str(), filter},
                {.env = {{"VESK_TEST_NO_BUS_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", address}}});
  EXPECT_EQ(child.exit_status, 0) << child.out << child.err;
  EXPECT_THAT(child.out, ::testing::HasSubstr("[  PASSED  ] 1 test"));
}

} // namespace vesk::test
