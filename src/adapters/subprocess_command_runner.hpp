// The command runner that starts real child processes with GSubprocess on
// the main loop.
#pragma once

#include "commands/command_runner.hpp"

#include <cstddef>
#include <string_view>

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

// Ends with SIGKILL every child that a SubprocessCommandRunner of this
// process started as `program` (a bare name or a path: its last part
// counts), whose run still waits for it and that still runs as that
// program; a child that has since
// become another program (as pkexec becomes the one it runs) is left alone,
// and so is one the system will not let this process signal. Gives how
// many were ended. For a forced end of the process; main thread.
std::size_t end_children_still_running(std::string_view program);

} // namespace vesk
