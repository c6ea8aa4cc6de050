// The environment the user gave this process, for the programs it starts.
// Start-up may change a variable of the process's own environment for the
// process alone (the shared keyfile's protection sets GSETTINGS_BACKEND to
// "null", so that this process's own GSettings writes nothing): a program
// the process starts (a browser, systemd-run, pkexec) must not inherit
// that change, or its own settings turn read-only for as long as it runs.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace vesk {

// What a started program's environment gets on top of this process's own.
struct StartedEnvironment {
  std::map<std::string, std::string> set;
  std::set<std::string> removed;

  bool operator==(const StartedEnvironment&) const = default;
};

// Records that every program this process starts from now on gets `value`
// for `name` (none: the variable unset), whatever the process's own
// environment holds. Called with the user's value before the process changes
// the variable for itself; a name recorded again keeps its first value, the
// user's. Any thread.
void keep_for_started_programs(const std::string& name, std::optional<std::string> value);

// Everything keep_for_started_programs recorded: applied after the process's
// own environment is copied and before what one run asks for itself. Any
// thread.
StartedEnvironment started_program_environment();

} // namespace vesk
