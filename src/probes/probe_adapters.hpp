// The adapters of a window over a ProbeMachine, as the start-up task and the
// main window build them over the real system.
#pragma once

#include "app/startup_adapters.hpp"
#include "probes/probe_machine.hpp"

#include <memory>

namespace vesk {

// The machine as the command runner and the system configurator, a
// DrupBackend over it with an empty app cache, no drupd client, and
// `components` (none: a ProbeDesktopComponents whose extension is Active).
// Main thread.
StartupAdapters probe_machine_adapters(const std::shared_ptr<ProbeMachine>& machine,
                                       std::shared_ptr<DesktopComponents> components = {});

} // namespace vesk
