// The scripted daemon of the diagnostics tests: fake_daemon_properties.py,
// started on the harness's session bus by test::ScriptedService.
#pragma once

#include "test_support.hpp"

#include <string>
#include <vector>

namespace vesk::test {

inline std::vector<std::string> fake_daemon_argv() {
  return python_script_argv("tests/diagnostics/fake_daemon_properties.py");
}

} // namespace vesk::test
