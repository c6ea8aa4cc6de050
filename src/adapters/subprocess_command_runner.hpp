// The command runner that starts real child processes with GSubprocess on
// the main loop.
#pragma once

#include "commands/command_runner.hpp"

namespace vesk {

// Runs each request as a child with both output streams piped and standard
// input on /dev/null, in the environment the user gave this process
// (started_program_environment over the process's own), with the request's
// own removals and settings last. Cancelling the token kills the child with SIGKILL;
// a child that may not be signalled (it runs as another user) is let finish
// and the token is cleared again. The result comes as soon as the kill is
// sent: a killed child is never waited for. Destroying the task stops the
// reading and leaves the child alone. Stateless; main thread only.
class SubprocessCommandRunner final : public CommandRunner {
public:
  Task<CommandResult> run_command(CommandRequest request, CancellationToken token) override;
};

} // namespace vesk
