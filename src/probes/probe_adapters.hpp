// The adapters of a window over a ProbeMachine, as the start-up task and the
// main window build them over the real system, and the in-memory desktop of
// a probe's shortcut rows and steps.
#pragma once

#include "app/startup_adapters.hpp"
#include "probes/probe_machine.hpp"
#include "ui/shortcut_controller.hpp"

#include <memory>

namespace vesk {

// The machine as the command runner and the system configurator, a
// DrupBackend over it with an empty app cache, no drupd client, and
// `components` (none: a ProbeDesktopComponents whose extension is Active).
// Main thread.
StartupAdapters probe_machine_adapters(const std::shared_ptr<ProbeMachine>& machine,
                                       std::shared_ptr<DesktopComponents> components = {});

// The desktop of a probe's windows that have no business with the session's:
// a new ProbeDesktopShortcuts (nothing bound) and no daemon watch, so that no
// daemon of the session makes a row or step repair or bind, and every
// session shows them alike. Windows of one run that share a desktop share
// one. Main thread.
ShortcutDesktop probe_shortcut_desktop();

} // namespace vesk
