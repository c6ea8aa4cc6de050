// The privileged side of a plan: the run of `vesk-config --apply-plan` or `--set-up` under pkexec.
#pragma once

#include "plans/plan_records.hpp"
#include "plans/plan_validation.hpp"

#include <string_view>

namespace vesk {

// Starts the operation's program with its arguments (no shell; a name
// without "/" is looked up in PATH, or without a PATH in the system
// directories of fallback_program_path, never the working directory; its
// argument vector begins with the name as given), standard input on
// /dev/null, the environment and working directory inherited, and blocks
// until it ends (no time-out), capturing both output streams and decoding
// them lossily as UTF-8. The program's end ends the wait: what a descendant
// still holding its output writes later is not waited for. A program that
// cannot start gives a result without exit status whose standard error
// reads "cannot run {executable}: {error}". Never fails otherwise; call it
// from one thread at a time.
PlanResult run_plan_operation(const PlanOperation& operation);

// The whole privileged run: reads and validates the plan (a refusal runs
// nothing, writes "vesk-config: invalid apply plan: {reason}" on standard
// error and gives 2), runs the operations in order until one fails, repeats
// once an install that the store refused with a temporary HTTP status
// (telling so on standard error), and writes the results as one JSON line on
// standard output. Gives 0 when every operation succeeded, 1 after a failed
// one and 2 when nothing could be answered. SIGPIPE stays ignored afterwards.
// Needs no display, bus or main loop; blocking, single-threaded.
int run_plan_command(PlanMode mode, std::string_view plan_text);

} // namespace vesk
