// A helper mode of the privileged test program: a privileged run whose
// pkexec may not be killed, cancelled from a process that lacks the
// capability to kill it.
#pragma once

namespace vesk::test {

// The environment variable that selects a helper mode, and this mode's name.
inline constexpr const char* helper_mode_variable = "VESK_TEST_HELPER_MODE";
inline constexpr const char* refused_kill_mode = "refused-pkexec-kill";

// Runs a one-operation plan through a fake pkexec that turns itself into
// user 65534 before it runs the built vesk-config, whose fake drup waits
// for a gate. Cancels the run while drup waits, then opens the gate. Prints
// whether this process may kill other users' processes, the outcome and
// whether the token reads cancelled; returns 0 when it got that far.
int run_refused_kill_helper();

} // namespace vesk::test
