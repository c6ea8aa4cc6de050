// The settings application's run: what vesk-config does when it is given no option.
#pragma once

namespace vesk {

// Runs the application on the main thread and returns the exit status.
int run_application();

} // namespace vesk
