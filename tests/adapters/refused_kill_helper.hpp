// A helper mode of the adapters test program: a run whose child may not be
// killed, driven in a process that lacks the capability to kill it.
#pragma once

namespace vesk::test {

// The environment variable that selects a helper mode, and this mode's name.
inline constexpr const char* helper_mode_variable = "VESK_TEST_HELPER_MODE";
inline constexpr const char* refused_kill_mode = "refused-kill";

// Runs a command whose child runs as user 65534 until a gate opens, cancels
// the run while the child waits, then opens the gate. Prints whether this
// process may kill other users' processes, how the run ended and whether the
// token reads cancelled; returns 0 when it got that far.
int run_refused_kill_helper();

} // namespace vesk::test
