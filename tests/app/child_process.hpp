// Runs a built program as a real child process and collects what it wrote and how it ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

struct ChildRun {
  std::optional<int> exit_status; // none when a signal ended the child
  std::string out;
  std::string err;
};

struct ChildOptions {
  // Changes to the test's own environment: a value sets, none unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Both output streams go to a pipe whose reading end is already closed,
  // as when the parent went away; `out` and `err` then stay empty.
  bool closed_output = false;
  // Where the child starts; none: the test's own working directory.
  std::optional<std::filesystem::path> working_directory;
  // A child still running then (a second launch that waits for an instance
  // that never answers) is killed with everything it started, and the test
  // fails with what it wrote so far. Far above any run on a loaded machine.
  std::chrono::milliseconds deadline = std::chrono::seconds(120);
};

// Session variables removed for a child that must need no display and no bus.
std::vector<std::pair<std::string, std::optional<std::string>>> without_session();

// Starts argv[0] (a path) with the rest as its arguments, in a process group
// of its own; its standard input is an open pipe that nobody writes to.
// Blocks until the child ends or its deadline passes. Any thread.
ChildRun run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

} // namespace vesk::test
