// The command line of vesk-config: at most one option, then help, version, a plan or the app.
#pragma once

#include "platform-core/expected.hpp"

#include <span>
#include <string>
#include <string_view>

namespace vesk {

// What the command line asks for.
struct LaunchMode {
  enum class Kind { Run, Help, Version, ApplyPlan, SetUp };
  Kind kind = Kind::Run;
  std::string plan; // the argument after "--apply-plan" or "--set-up", verbatim

  bool operator==(const LaunchMode&) const = default;
};

// A command line that names no mode.
struct UsageError {
  enum class Kind {
    UnknownOption,     // `argument` is not an option
    MissingPlan,       // `argument` is the plan option that ends the line
    MoreThanOneOption, // a second option
    NotUtf8,           // `argument` is not valid UTF-8
  };
  Kind kind;
  std::string argument;

  bool operator==(const UsageError&) const = default;

  // The text written on standard error (before its final line feed).
  std::string message() const;
};

// Six lines without a final line feed.
extern const std::string_view usage_text;
// "vesk-config 0.3.3" and a line feed.
std::string version_text();

// Reads the arguments after the program name, left to right. Options are
// whole arguments compared byte for byte; the plan options take the next
// argument whatever it looks like. Pure.
vesk::expected<LaunchMode, UsageError> read_launch_mode(std::span<const std::string> arguments);

// The body of main: sets up translation, reads the command line and acts on
// it; `run_application` runs when no option is given. Help, version and the
// plan modes initialise no toolkit and need no display or bus. Returns the
// process exit status.
int run_entry_point(int argc, char** argv, int (*run_application)());

} // namespace vesk
