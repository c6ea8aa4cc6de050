// The scripted daemon of the diagnostics tests: fake_daemon_properties.py,
// started on the harness's session bus by test::ScriptedService.
#pragma once

#include <glib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::test {

inline std::vector<std::string> fake_daemon_argv() {
  const char* source = g_getenv("VESK_TEST_SOURCE_DIR");
  if (!source)
    throw std::runtime_error("VESK_TEST_SOURCE_DIR is not set");
  return {"/usr/bin/python3", std::string(source) + "/tests/diagnostics/fake_daemon_properties.py"};
}

} // namespace vesk::test
