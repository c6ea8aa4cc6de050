// The nine built-in self-checks that a probe variable runs instead of the
// application. Each takes no argument and returns the exit status: 0 when
// every check passed, 1 at the first failure. Main thread, before any
// application runs.
#pragma once

#include "app/application.hpp"

#include <span>

namespace vesk {

// The nine probe variables and their probes, in the order they are examined.
std::span<const ProbeEntry> probe_entries();

int run_template_probe();
int run_accessibility_probe();
int run_typing_probe();
int run_vocabulary_probe();
int run_onboarding_probe();
int run_onboarding_control_probe();
int run_shortcut_probe();
int run_unsupported_shortcut_probe();
int run_backends_probe();

} // namespace vesk
